/*
 * One party of threshold keys written in C against velto.h alone.
 *
 *     party HOST:PORT [API_KEY [LIMIT_S]]
 *
 * Reads one request per line on stdin and answers one line on stdout, "ok ..."
 * or "error retry|final CODE MESSAGE", like examples/python/party.py:
 *
 *     id                                   -> ok KEYGEN_ID (a new identity each time)
 *     room N                               -> ok ROOM_ID
 *     ecdsa-keygen ROOM N T ID...          -> ok PUBKEY_HEX (65 bytes, uncompressed)
 *     ecdsa-sign ROOM HASH_HEX             -> ok SIGNATURE_HEX (r || s || v || DER)
 *     exportable-sample ROOM N T ID...     -> ok PUBKEY_HEX
 *     bip340-keygen ROOM N T ID...         -> ok PUBKEY_HEX (32 bytes, x only)
 *     bip340-xpub                          -> ok XPUB (the group key's point and chain code)
 *     bip340-sign ROOM MESSAGE_HEX TWEAK INDEX...
 *                                          -> ok SIGNATURE_HEX (R.x || s; TWEAK: 64 hex
 *                                             digits, or "-" for none)
 *     sr25519-keygen ROOM N T ID...        -> ok PUBKEY_HEX
 *     sr25519-sign ROOM MESSAGE_HEX JUNCTION...
 *                                          -> ok SIGNATURE_HEX
 *     quit
 *
 * A failure is answered "error final CODE MESSAGE" when the same request
 * fails again in a new room: every code of the library but -8 (a refused
 * argument), -8 with a context that names an input fault (INPUT_FAULTS), and
 * code 0 for a request this party cannot serve (unknown, with words missing
 * or malformed, or before the identity or share it needs). It is answered
 * "error retry CODE MESSAGE" for any other -8 (the session failed: a peer,
 * the relay, the network, a time limit) and for an operation without a
 * result within LIMIT_S (code 0).
 * Whether the attempt is worth a new room is decided from every party's
 * answer (examples/coordinator.py). The keygen secret and the shares stay in
 * this process.
 */

/* Under -std=c11, glibc declares pthread_condattr_setclock (and, without
 * -pthread, clock_gettime and CLOCK_MONOTONIC) only when a POSIX
 * feature-test macro stands before the first include. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "velto.h"

/* How long this party waits for one operation, in seconds: 120, or the
 * third argument of its command line (party HOST:PORT [API_KEY [LIMIT_S]]).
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

/* A copy of a text the library handed over to us, which is given back (the
 * library wipes it before it frees it). */
static char* take_text(HeapString text) {
  char* out = copy_text(text.ptr, text.len);
  velto_dealloc_heap_string(text.ptr, text.len);
  return out;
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
    c->first = take_text(result.message);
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
    c->first = take_text(started.message);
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

static struct Completion* completion_new(void) {
  struct Completion* c = calloc(1, sizeof *c);
  if (c == NULL) abort();
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  /* wait_for's deadline is read from CLOCK_MONOTONIC: with the default clock every wait would end at once. */
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_mutex_init(&c->mutex, NULL);
  pthread_cond_init(&c->done_cond, &attr);
  pthread_condattr_destroy(&attr);
  return c;
}

/* Texts in the context of code -8 that name an input fault: the same request
 * fails again in a new room. The list of examples/python/party.py, text for
 * text (the example tests check that both are the same). A time-out, a
 * handshake that never completed or a closed socket is not among them, yet it
 * is often the echo of an input fault at another party: the coordinator
 * decides from every party's answer. */
static const char* const INPUT_FAULTS[] = {
    "invalid number of parties", "Invalid number of parties: expected",
    "with status 401", "with status 404", "with status 501",
    "End-to-end decryption failed", "Mismatch between the public keys of the server and the ones provided",
    "Global check failed", "Created an invalid signature",
    "participants, but received", "Invalid amount of secret shares for recovery", "Insufficient shares to reconstruct",
    "is greater than the number of parties", "The threshold Is bigger than the number of parties",
    "The derivation path contains an invalid derivation", "doesn't exist in the party list",
    "Insufficient number of remaining parties", "Current party missing in remaining parties",
    "Received an unexpected version", "Another party uses a deprecated version",
    "The secret share is too new for this version", "Duplicate secret shares",
    "The provided serialized key share is invalid", "Public key and chaincode synchronization failed",
    "Received an error from new_full_private_key", "The tweak is invalid",
};

/* Whether a new room may help: only an operation that the library accepted
 * and that then failed (code -8) for another reason than its inputs. */
static int worth_a_retry(const struct Completion* c) {
  if (c->code != -8) return 0;
  for (size_t i = 0; i < sizeof INPUT_FAULTS / sizeof INPUT_FAULTS[0]; ++i)
    if (strstr(c->first, INPUT_FAULTS[i]) != NULL) return 0;
  return 1;
}

/* One line per answer; messages may hold newlines, which become blanks. */
static void answer(const struct Completion* c, const char* ok_text) {
  if (c->code == 0) {
    printf("ok %s\n", ok_text);
  } else {
    printf("error %s %d ", worth_a_retry(c) ? "retry" : "final", (int)c->code);
    for (const char* p = c->first; *p; ++p) putchar(*p == '\n' ? ' ' : *p);
    putchar('\n');
  }
  fflush(stdout);
}

/* The outcome of a local function, with its output in out, into c. */
static void local_outcome(struct Completion* c, ResultFFI result, HeapString out) {
  c->code = result.code;
  c->first = take_text(result.code == 0 ? out : result.message);
}

/* The schemes whose shares the party keeps (SCHEMES: how many). */
enum Scheme { ECDSA, EXPORTABLE, BIP340, SR25519, SCHEMES };

/* The key generations: every one takes the same arguments. */
typedef ResultFFI (*KeygenFunction)(uint16_t n, uint16_t t, ConstStr keygen_secret, ConstStr room_uuid,
                                    ConstStr host_url, ConstStrArray keygen_ids, DoubleCallback callback,
                                    void* context);
static const struct {
  const char* request;
  enum Scheme scheme;
  KeygenFunction start;
} KEYGENS[] = {
    {"ecdsa-keygen", ECDSA, velto_ecdsa_keygen},
    {"exportable-sample", EXPORTABLE, velto_exportable_ed25519_sample_key},
    {"bip340-keygen", BIP340, velto_bip340_keygen},
    {"sr25519-keygen", SR25519, velto_sr25519_keygen},
};

/* The request buffers: words of one request, bytes of one line. */
#define MAX_WORDS 64
#define MAX_LINE 8192

/* Overwrites a secret text; the volatile writes are not optimised away. */
static void wipe(char* s) {
  if (s == NULL) return;
  for (volatile char* p = s; *p; ++p) *p = 0;
}

struct Party {
  const char* host;
  const char* api_key;
  char* keygen_id;
  char* keygen_secret;
  char* shares[SCHEMES]; /* this party's share of each scheme's key, or NULL */
};

/* Borrowed texts of words, e.g. the keygen ids after N and T. */
static ConstStrArray text_array(ConstStr* storage, char** words, int count) {
  for (int i = 0; i < count; ++i) storage[i] = str(words[i]);
  ConstStrArray out = {storage, (uint64_t)count};
  return out;
}

/* Reads a word as a decimal number up to max into *out; 0 when it is none. */
static int number(const char* word, unsigned long max, unsigned long* out) {
  char* end;
  errno = 0;
  *out = strtoul(word, &end, 10);
  return *word >= '0' && *word <= '9' && *end == '\0' && errno == 0 && *out <= max;
}

/* Reads a word as a party count or threshold (the library checks the range
 * it accepts); 0 when it is no number below 2^16. */
static int party_count(const char* word, uint16_t* out) {
  unsigned long value;
  if (!number(word, UINT16_MAX, &value)) return 0;
  *out = (uint16_t)value;
  return 1;
}

/* Reads words as BIP32 indices; 0 when one is no number below 2^32. */
static int index_array(U32Array* out, uint32_t* storage, char** words, int count) {
  for (int i = 0; i < count; ++i) {
    unsigned long value;
    if (!number(words[i], UINT32_MAX, &value)) return 0;
    storage[i] = (uint32_t)value;
  }
  out->ptr = storage;
  out->count = (uint64_t)count;
  return 1;
}

/* A fresh transport identity for the next key generation: the keygen id goes
 * to the other parties, the secret stays here (a key generation's share then
 * holds it as its transport key). Returns 0, or the code with its message in
 * *message. */
static int32_t new_identity(struct Party* p, char** message) {
  HeapString id = {NULL, 0}, secret = {NULL, 0};
  ResultFFI made = velto_init_keygen(&id, &secret);
  if (made.code != 0) {
    *message = take_text(made.message);
    return made.code;
  }
  wipe(p->keygen_secret);
  free(p->keygen_secret);
  free(p->keygen_id);
  p->keygen_id = take_text(id);
  p->keygen_secret = take_text(secret);
  return 0;
}

/* Keeps a key generation's new share of the scheme (c->second). */
static void keep(struct Party* p, enum Scheme scheme, struct Completion* c) {
  wipe(p->shares[scheme]);
  free(p->shares[scheme]);
  p->shares[scheme] = c->second;
  c->second = NULL;
}

static int keygen_of(const char* request) {
  for (int i = 0; i < (int)(sizeof KEYGENS / sizeof KEYGENS[0]); ++i)
    if (strcmp(request, KEYGENS[i].request) == 0) return i;
  return -1;
}

static void handle(struct Party* p, char** w, int nw) {
  struct Completion* c = completion_new();
  ConstStr texts[MAX_WORDS];
  uint32_t indices[MAX_WORDS];
  U32Array path = {NULL, 0};
  uint16_t n = 0, t = 0;
  const int keygen = keygen_of(w[0]);
  char** shares = p->shares;
  int done = 1; /* 0: the wait for the callback timed out */
  if (strcmp(w[0], "id") == 0 && nw == 1) {
    c->code = new_identity(p, &c->first);
    answer(c, p->keygen_id);
  } else if (strcmp(w[0], "room") == 0 && nw == 2 && party_count(w[1], &n)) {
    done = wait_for(c, velto_create_room(str(p->host), n, str(p->api_key), on_single, c));
    if (done) answer(c, c->first);
  } else if (keygen >= 0 && nw >= 4 && p->keygen_secret != NULL && party_count(w[2], &n) && party_count(w[3], &t)) {
    const ConstStrArray keygen_ids = text_array(texts, w + 4, nw - 4);
    done = wait_for(c, KEYGENS[keygen].start(n, t, str(p->keygen_secret), str(w[1]), str(p->host), keygen_ids,
                                             on_double, c));
    /* first: the group public key; second: this party's new share. */
    if (done && c->code == 0) keep(p, KEYGENS[keygen].scheme, c);
    if (done) answer(c, c->first);
  } else if (strcmp(w[0], "ecdsa-sign") == 0 && nw == 3 && shares[ECDSA] != NULL) {
    done = wait_for(c, velto_ecdsa_sign(str(shares[ECDSA]), str(w[2]), str(w[1]), str(p->host), path, on_single, c));
    if (done) answer(c, c->first);
  } else if (strcmp(w[0], "bip340-xpub") == 0 && nw == 1 && shares[BIP340] != NULL) {
    HeapString xpub = {NULL, 0};
    local_outcome(c, velto_bip340_get_xpub(str(shares[BIP340]), &xpub), xpub);
    answer(c, c->first);
  } else if (strcmp(w[0], "bip340-sign") == 0 && nw >= 4 && shares[BIP340] != NULL &&
             index_array(&path, indices, w + 4, nw - 4)) {
    const ConstStr tweak = strcmp(w[3], "-") == 0 ? str("") : str(w[3]);
    done = wait_for(c, velto_bip340_sign(str(shares[BIP340]), str(w[2]), on_single, str(w[1]), str(p->host), path,
                                         tweak, c));
    if (done) answer(c, c->first);
  } else if (strcmp(w[0], "sr25519-sign") == 0 && nw >= 3 && shares[SR25519] != NULL) {
    const ConstStrArray junctions = text_array(texts, w + 3, nw - 3);
    done = wait_for(c, velto_sr25519_sign(str(shares[SR25519]), str(w[2]), str(w[1]), str(p->host), junctions,
                                          on_single, c));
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
  struct Party party = {argv[1], argc >= 3 ? argv[2] : "", NULL, NULL, {NULL}};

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
  free(party.keygen_secret);
  free(party.keygen_id);
  for (int i = 0; i < SCHEMES; ++i) {
    wipe(party.shares[i]);
    free(party.shares[i]);
  }
  return 0;
}
