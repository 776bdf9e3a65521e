/*
 * One party of a threshold key written in C against velto.h alone.
 *
 *     party HOST:PORT [API_KEY [LIMIT_S]]
 *
 * Reads one request per line on stdin and answers one line on stdout, "ok ..."
 * or "error CODE MESSAGE", like examples/python/party.py:
 *
 *     id                                   -> ok KEYGEN_ID (a new identity each time)
 *     room N                               -> ok ROOM_ID
 *     ecdsa-keygen ROOM N T ID...          -> ok PUBKEY_HEX (65 bytes, uncompressed)
 *     ecdsa-sign ROOM HASH_HEX             -> ok SIGNATURE_HEX (r || s || v || DER)
 *     exportable-sample ROOM N T ID...     -> ok PUBKEY_HEX
 *     quit
 *
 * A failure is answered "error retry CODE MESSAGE" for code -8 (an accepted
 * operation that failed: a new room may help) or an operation without a
 * result within LIMIT_S (code 0), and "error final CODE MESSAGE"
 * for every other code (a refused argument: it fails again). That is a first
 * sorting only: some failures with code -8 come from inputs and fail again
 * (docs/user-guide.md, "Code -8"; examples/python/party.py sorts by the
 * context too). The keygen secret and the share stay in this process.
 */
#define _POSIX_C_SOURCE 200809L /* clock_gettime, pthread_condattr_setclock */

#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "velto.h"

#define MAX_WORDS 64
#define MAX_LINE 8192
/* How long this party waits for one operation (LIMIT_S, 120 s unless given).
 * Giving up stops only the wait: the library's side runs on until its own
 * limits end it, and its callback still comes (see struct Completion). Never
 * retry in the same room. */
static long operation_limit_s = 120;

/* Borrowed text of a C string (the library copies what it keeps). */
static ConstStr str(const char* s) {
  ConstStr out = {(const uint8_t*)s, strlen(s)};
  return out;
}

/* A copy of a text the library hands out, with a terminator. */
static char* copy_text(const uint8_t* ptr, uint64_t len) {
  char* out = malloc(len + 1);
  if (out == NULL) abort();
  if (len > 0) memcpy(out, ptr, len);
  out[len] = '\0';
  return out;
}

/* Overwrites a secret text; the volatile writes are not optimised away. */
static void wipe(char* s) {
  if (s == NULL) return;
  for (volatile char* p = s; *p; ++p) *p = 0;
}

/* The outcome of one asynchronous call, the callback's context. The callback
 * runs on a library worker thread, possibly before the starting function has
 * returned, so the caller waits on a condition variable, with a deadline.
 * The callback comes even after the caller has given up, so the completion
 * lives on the heap: whichever of the two comes last frees it. */
struct Completion {
  pthread_mutex_t mutex;
  pthread_cond_t done_cond;
  int done;
  int abandoned; /* the caller gave up waiting: the callback frees it */
  int32_t code;
  char* first;   /* the output, or the error message */
  char* second;  /* the second output of a double callback */
};

static struct Completion* completion_new(void) {
  struct Completion* c = calloc(1, sizeof *c);
  if (c == NULL) abort();
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC); /* deadlines immune to clock changes */
  pthread_mutex_init(&c->mutex, NULL);
  pthread_cond_init(&c->done_cond, &attr);
  pthread_condattr_destroy(&attr);
  return c;
}

static void completion_free(struct Completion* c) {
  free(c->first);
  free(c->second);
  pthread_cond_destroy(&c->done_cond);
  pthread_mutex_destroy(&c->mutex);
  free(c);
}

static void complete(struct Completion* c, ConstStr first, ConstStr second, ResultFFI result) {
  pthread_mutex_lock(&c->mutex);
  if (c->abandoned) {
    /* Nobody waits any more: the outcome is dropped (a new share too). */
    pthread_mutex_unlock(&c->mutex);
    velto_dealloc_heap_string(result.message.ptr, result.message.len);
    completion_free(c);
    return;
  }
  c->code = result.code;
  if (result.code == 0) {
    /* Outputs belong to the library and are valid only during the callback. */
    c->first = copy_text(first.ptr, first.len);
    c->second = copy_text(second.ptr, second.len);
  } else {
    /* The message is ours to give back. */
    c->first = copy_text(result.message.ptr, result.message.len);
    velto_dealloc_heap_string(result.message.ptr, result.message.len);
  }
  c->done = 1;
  pthread_cond_signal(&c->done_cond);
  pthread_mutex_unlock(&c->mutex);
}

static void on_single(void* context, ConstStr output, ResultFFI result) {
  ConstStr none = {NULL, 0};
  complete(context, output, none, result);
}

static void on_double(void* context, ConstStr first, ConstStr second, ResultFFI result) {
  complete(context, first, second, result);
}

/* Waits for the callback of an accepted call, at most operation_limit_s
 * seconds; a refused call (non-zero code) never calls its callback, and its
 * message is reported at once. Returns 1 with the outcome in c, or 0 when
 * the time ran out: c then belongs to the callback, which is still to come. */
static int wait_for(struct Completion* c, ResultFFI started) {
  if (started.code != 0) {
    c->code = started.code;
    c->first = copy_text(started.message.ptr, started.message.len);
    velto_dealloc_heap_string(started.message.ptr, started.message.len);
    return 1;
  }
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += operation_limit_s;
  pthread_mutex_lock(&c->mutex);
  int timed_out = 0;
  while (!c->done && !timed_out)
    timed_out = pthread_cond_timedwait(&c->done_cond, &c->mutex, &deadline) == ETIMEDOUT;
  const int done = c->done;
  c->abandoned = !done;
  pthread_mutex_unlock(&c->mutex);
  return done;
}

/* One line per answer; messages may hold newlines, which become blanks. */
static void answer(const struct Completion* c, const char* ok_text) {
  if (c->code == 0) {
    printf("ok %s\n", ok_text);
  } else {
    printf("error %s %d ", c->code == -8 ? "retry" : "final", (int)c->code);
    for (const char* p = c->first; *p; ++p) putchar(*p == '\n' ? ' ' : *p);
    putchar('\n');
  }
  fflush(stdout);
}

struct Party {
  const char* host;
  const char* api_key;
  char* keygen_id;
  char* keygen_secret;
  char* share;
};

/* keygen_ids: the words after N and T. */
static ConstStrArray id_array(ConstStr* storage, char** words, int count) {
  for (int i = 0; i < count; ++i) storage[i] = str(words[i]);
  ConstStrArray out = {storage, (uint64_t)count};
  return out;
}

/* A fresh transport identity for the next key generation: the keygen id goes
 * to the other parties, the secret stays here (a key generation's share then
 * holds it as its transport key). Returns 0, or the code with its message in
 * *message. */
static int32_t new_identity(struct Party* p, char** message) {
  HeapString id = {NULL, 0}, secret = {NULL, 0};
  ResultFFI made = velto_init_keygen(&id, &secret);
  if (made.code != 0) {
    *message = copy_text(made.message.ptr, made.message.len);
    velto_dealloc_heap_string(made.message.ptr, made.message.len);
    return made.code;
  }
  wipe(p->keygen_secret);
  free(p->keygen_secret);
  free(p->keygen_id);
  p->keygen_id = copy_text(id.ptr, id.len);
  p->keygen_secret = copy_text(secret.ptr, secret.len);
  velto_dealloc_heap_string(id.ptr, id.len);
  velto_dealloc_heap_string(secret.ptr, secret.len); /* wiped before it is freed */
  return 0;
}

static void handle(struct Party* p, char** w, int nw) {
  struct Completion* c = completion_new();
  ConstStr ids[MAX_WORDS];
  int done = 1; /* 0: the wait for the callback timed out */
  if (strcmp(w[0], "id") == 0 && nw == 1) {
    c->code = new_identity(p, &c->first);
    answer(c, p->keygen_id);
  } else if (strcmp(w[0], "room") == 0 && nw == 2) {
    done = wait_for(c, velto_create_room(str(p->host), (uint16_t)atoi(w[1]), str(p->api_key), on_single, c));
    if (done) answer(c, c->first);
  } else if ((strcmp(w[0], "ecdsa-keygen") == 0 || strcmp(w[0], "exportable-sample") == 0) && nw >= 4 &&
             p->keygen_secret != NULL) {
    const uint16_t n = (uint16_t)atoi(w[2]), t = (uint16_t)atoi(w[3]);
    const ConstStrArray keygen_ids = id_array(ids, w + 4, nw - 4);
    const ResultFFI started =
        strcmp(w[0], "ecdsa-keygen") == 0
            ? velto_ecdsa_keygen(n, t, str(p->keygen_secret), str(w[1]), str(p->host), keygen_ids, on_double, c)
            : velto_exportable_ed25519_sample_key(n, t, str(p->keygen_secret), str(w[1]), str(p->host), keygen_ids,
                                                  on_double, c);
    done = wait_for(c, started);
    if (done && c->code == 0) {
      /* first: the group public key; second: this party's new share. */
      wipe(p->share);
      free(p->share);
      p->share = c->second;
      c->second = NULL;
    }
    if (done) answer(c, c->first);
  } else if (strcmp(w[0], "ecdsa-sign") == 0 && nw == 3 && p->share != NULL) {
    const U32Array no_path = {NULL, 0};
    done = wait_for(c, velto_ecdsa_sign(str(p->share), str(w[2]), str(w[1]), str(p->host), no_path, on_single, c));
    if (done) answer(c, c->first);
  } else {
    printf("error final 0 bad request %s\n", w[0]);
    fflush(stdout);
  }
  if (done) {
    completion_free(c);
  } else {
    printf("error retry 0 no result within %ld s\n", operation_limit_s);
    fflush(stdout);
  }
}

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4 || (argc == 4 && (operation_limit_s = atol(argv[3])) <= 0)) {
    fprintf(stderr, "usage: %s HOST:PORT [API_KEY [LIMIT_S]]\n", argv[0]);
    return 2;
  }
  struct Party party = {argv[1], argc >= 3 ? argv[2] : "", NULL, NULL, NULL};

  char line[MAX_LINE];
  while (fgets(line, sizeof line, stdin) != NULL) {
    char* words[MAX_WORDS];
    int nw = 0;
    for (char* tok = strtok(line, " \t\r\n"); tok != NULL && nw < MAX_WORDS; tok = strtok(NULL, " \t\r\n"))
      words[nw++] = tok;
    if (nw == 0 || strcmp(words[0], "quit") == 0) break;
    handle(&party, words, nw);
  }
  /* The secrets are plain heap memory here; wipe them before exit. */
  wipe(party.keygen_secret);
  wipe(party.share);
  free(party.keygen_secret);
  free(party.share);
  free(party.keygen_id);
  return 0;
}
