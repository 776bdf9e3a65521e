/*
 * The library's function interface, in the platform C calling convention.
 *
 * Records
 * - ConstStr: a borrowed byte text {ptr, len}. Inputs are borrowed for the
 *   duration of the call; the library copies what it keeps. ptr may be null
 *   only when len is 0. Outputs handed to a callback belong to the library and
 *   are valid only until the callback returns; an empty output is {NULL, 0}.
 * - HeapString: a text the library allocated for the receiver, exactly len
 *   bytes, no terminator. The receiver owns it and gives it back with
 *   velto_dealloc_heap_string.
 * - ResultFFI: {message, code}. Success is exactly {{NULL, 0}, 0}; otherwise
 *   code is negative and message is a HeapString owned by the receiver.
 *
 * Codes: -1 room id, -2 host authority, -3 secret share, -4 message (hash),
 * -6 party count or threshold, -8 failure of an accepted operation, -9 keygen
 * secret, -10 keygen id(s), -11 derivation path, -12 xpriv, -13 spriv,
 * -14 API key, -15 private key, -16 tweak, -17 xpub, -18 spub, -19 public key,
 * -20 chain code, -253 null pointer (out-pointer or callback), -254 panic.
 *
 * Sizes: no count or length is trusted. Each array and text argument has a
 * largest count or length, checked before anything is read, copied or
 * allocated; beyond it the call is refused with that argument's code:
 * - arrays of keygen ids and of shares: 8192 elements; derivation paths (u32
 *   indices, and sr25519 junction texts): 255 elements;
 * - room id 32 bytes, keygen secret, private key, message hash, chain code,
 *   tweak and sr25519 public key 64 bytes (a longer text is refused with the
 *   argument's length error);
 * - host 65534 bytes ("uri too long"), API key 65534 bytes, Base58 key texts
 *   (keygen ids, export_to, xpub, xprv, spub, spriv) 16 MiB, a share text
 *   4458512 bytes (the hex of a record that lists every 16-bit party id),
 *   a message 2 * (2^32 - 1) hex digits, an sr25519 junction 2^32 - 1 bytes
 *   (refused as "Received a text of length {len}, but at most {max} bytes are
 *   accepted").
 * Null arrays: a keygen-id array or an offline export's share array with a
 * null pointer reads as none, whatever its count, in every function except
 * velto_ecdsa_keygen (keygen ids, -10) and
 * velto_ecdsa_offline_export_full_private_key (shares, -3); those two, and
 * every derivation path (-11), refuse a null pointer with a non-zero count as
 * "Received a slice with null pointer, but length: {count}". A count of 0 is
 * the empty array whatever the pointer.
 *
 * A secret share (-3) must read as its scheme's record and hold what a key can
 * hold: 1 <= threshold <= number of parties <= 8192, its own party id from 1
 * to the number of parties, party-map ids in the same range, and the own
 * transport key wherever the map lists the own id (sr25519 and BIP340 maps
 * must list it). Every function that takes a share, offline exports
 * included, refuses any other share when it reads it, with one text per
 * record ("Invalid secret share: ..."), before anything else runs.
 *
 * Asynchronous functions check and copy their arguments, start one detached
 * task and return success; the task then calls the callback exactly once,
 * from a library worker thread, possibly before the starting function has
 * returned. A refused call never calls its callback. A null callback is
 * refused with -253. The context pointer is handed back unchanged and never
 * read. On failure the callback gets {NULL, 0} for every output and a
 * negative code (-8, or -254 for a panic) with a message the receiver owns.
 * The output texts are lent for the callback only and wiped after it
 * returns. Any function may be called from any thread, also at the same
 * time; the library's worker threads start at the first asynchronous call
 * and are never stopped.
 *
 * Functions that hand out texts through out-pointers check every out-pointer
 * before storing anything: if one of them is null the call returns -253 and
 * nothing is stored.
 *
 * Trust: every TLS connection to the relay (room creation, the rooms'
 * websockets) verifies the relay's certificate against the public root
 * certificate authorities compiled into the library, never against the
 * operating system's store or anything named in the environment. A relay
 * behind a private CA (a self-hosted relay) needs that CA compiled in as the
 * library's extra root: configure the build with
 * -DVELTO_EXTRA_ROOT_PEM=/path/to/ca.crt (one PEM certificate, read when the
 * library is built). Every program linking the library then trusts it
 * besides the public roots; the Python module takes the same option
 * (pip install -C cmake.define.VELTO_EXTRA_ROOT_PEM=/path/to/ca.crt .).
 * Without it such a relay is refused: the callback reports -8 once the
 * connection attempts are spent.
 */
#ifndef VELTO_H
#define VELTO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ConstStr {
  const uint8_t* ptr;
  uint64_t len;
} ConstStr;

typedef struct HeapString {
  uint8_t* ptr;
  uint64_t len;
} HeapString;

typedef struct ResultFFI {
  HeapString message;
  int32_t code;
} ResultFFI;

/* A borrowed list of texts: count consecutive ConstStr records. */
typedef struct ConstStrArray {
  const ConstStr* ptr;
  uint64_t count;
} ConstStrArray;

/* A borrowed list of unsigned 32-bit integers (a BIP32 derivation path,
 * first index first). */
typedef struct U32Array {
  const uint32_t* ptr;
  uint64_t count;
} U32Array;

/* Completion of an operation with one output text: the room id (room
 * creation), the signature (signing) or the exported key (an export, at the
 * receiver; every other party of an export gets {NULL, 0} and success). */
typedef void (*SingleCallback)(void* context, ConstStr output, ResultFFI result);
/* Completion of an operation with two output texts. Every function that takes
 * a DoubleCallback is a keygen-type operation (key generation, both roles of
 * the exportable key generation, refresh, reshare, import): first is the
 * group public key in hex (its form is given at each family), second is the
 * party's new share text, to be stored by the caller. A key generation's
 * share keeps the keygen secret as its transport key (its export id is the
 * keygen id); refresh, reshare and import give every party a fresh transport
 * key (a new export id). */
typedef void (*DoubleCallback)(void* context, ConstStr first, ConstStr second, ResultFFI result);

/* Gives back a HeapString the library handed out. Does nothing when ptr is
 * null or len is 0. The bytes are wiped before the memory is freed. */
void velto_dealloc_heap_string(uint8_t* ptr, uint64_t len);

/* A fresh transport key pair: the keygen id (Base58 of the X25519 public key)
 * and the keygen secret (64 lowercase hex digits of the private key). */
ResultFFI velto_init_keygen(HeapString* keygen_id_out, HeapString* keygen_secret_out);

/* SHA-256 and Keccak-256 (padding byte 0x01) of input[0..len) into hash32[0..32).
 * input may be null only when len is 0; hash32 must not be null; input[0..len)
 * must lie within the address space (len at most PTRDIFF_MAX). A broken
 * precondition prints its message to stderr and aborts the process. */
void velto_sha256(const uint8_t* input, uint64_t len, uint8_t* hash32);
void velto_keccak256(const uint8_t* input, uint64_t len, uint8_t* hash32);

/* Asks the relay at host (an authority: host and optional port, no scheme)
 * for a room of n parties. Checked in this order: host (-2), n from 1 to 8192
 * (otherwise refused with -8, not -6, and the context "invalid number of
 * parties: {n} (must be between 1..=8192)"), api_key (-14). The callback
 * receives the room id as 32 lowercase hex digits, or code -8 / -254. */
ResultFFI velto_create_room(ConstStr host, uint16_t n, ConstStr api_key, SingleCallback callback, void* context);

/* ---------------------------------------------------------------------------
 * Threshold ECDSA (secp256k1).
 *
 * Keygen-type operations (keygen, refresh, reshare, import) deliver as first
 * output the group public key as 130 lowercase hex digits (uncompressed SEC1
 * 04 || X || Y) and as second the party's new share text. Signing delivers
 * hex of r || s || v (27 + recovery id) || DER; s is always low (at most
 * (n - 1) / 2, n the group order) and the DER part encodes the same r and s.
 * Every signer of a session receives the same signature. The export delivers
 * the xprv text (depth 0, the key's chain code, the key big-endian) at the
 * receiver and no output at every other party; its session must hold exactly
 * the key's threshold of parties, the receiver among them.
 *
 * velto_ecdsa_sign's msg_hash is exactly 64 hex digits of either case: the
 * 32-byte hash that is signed as given, never hashed again (hash the message
 * first, with velto_sha256, velto_keccak256 or a hash of your own). Another
 * length or a character that is no hex digit is refused with -4. A verifier
 * checks the signature against those 32 bytes, under the key that
 * velto_ecdsa_derive_pubkey gives for the same derivation path (the group key
 * for the empty path); a hardened index fails through the callback with -8. */

/* Unlike every other function with keygen ids, a null keygen-id array with a
 * non-zero count is refused (-10). */
ResultFFI velto_ecdsa_keygen(uint16_t n, uint16_t t, ConstStr keygen_secret, ConstStr room_uuid, ConstStr host_url,
                             ConstStrArray keygen_ids, DoubleCallback callback, void* context);
ResultFFI velto_ecdsa_sign(ConstStr secret_share, ConstStr msg_hash, ConstStr room_uuid, ConstStr host_url,
                           U32Array derivation_path, SingleCallback callback, void* context);
ResultFFI velto_ecdsa_refresh(ConstStr secret_share, DoubleCallback callback, void* context, ConstStr room_uuid,
                              ConstStr host_url);
ResultFFI velto_ecdsa_reshare_new_party(uint16_t new_threshold, ConstStr keygen_secret, ConstStrArray keygen_ids,
                                        ConstStr room_uuid, ConstStr host_url, DoubleCallback callback,
                                        void* context);
ResultFFI velto_ecdsa_reshare_remaining_party(uint16_t new_threshold, ConstStr secret_share,
                                              ConstStrArray keygen_ids, ConstStr room_uuid, ConstStr host_url,
                                              DoubleCallback callback, void* context);
ResultFFI velto_ecdsa_export_full_private_key(ConstStr secret_share, ConstStr export_to, ConstStr room_uuid,
                                              ConstStr host_url, SingleCallback callback, void* context);
ResultFFI velto_ecdsa_import_private_key_recipient(uint16_t threshold, ConstStr keygen_secret,
                                                   ConstStrArray keygen_ids, ConstStr room_uuid, ConstStr host_url,
                                                   DoubleCallback callback, void* context);
/* private_key: 64 hex digits, the secret big-endian (checked from 1 to the
 * secp256k1 group order minus 1 by the operation: -8). chain_code: the empty
 * text (32 zero bytes) or 64 hex digits. The private key is checked after the
 * keygen ids, the chain code last. Importer and recipients alike: keygen_ids name the session's parties
 * (the own id may be left out), the importer included, and every party, the
 * importer too, receives a share of the imported key. */
ResultFFI velto_ecdsa_import_private_key_importer(uint16_t threshold, ConstStr private_key, ConstStr keygen_secret,
                                                  ConstStr room_uuid, ConstStr host_url, ConstStrArray keygen_ids,
                                                  ConstStr chain_code, DoubleCallback callback, void* context);

/* Local ECDSA functions: run on the calling thread; the output goes to *out
 * (checked last; -253 when null, nothing stored). The offline export refuses
 * a null share array with a non-zero count (-3). The outputs:
 * - velto_ecdsa_derive_pubkey, velto_ecdsa_derive_pubkey_from_xpub: the child
 *   key, 130 lowercase hex digits of its uncompressed SEC1 form 04 || X || Y
 *   (the empty path gives the starting key itself). Both derive by standard
 *   BIP32 public derivation (CKDpub), non-hardened indices only (-11).
 * - velto_ecdsa_get_xpub: a standard BIP32 xpub in Base58Check: version
 *   04 88 B2 1E, depth 0, parent fingerprint and child number 0, the key's
 *   chain code and the group key compressed (02 or 03 by the parity of y).
 *   It is the same at every party of the key. A verifier of a signature made
 *   along a derivation path starts from it and derives the child with any
 *   BIP32 library (or velto_ecdsa_derive_pubkey_from_xpub): the same key that
 *   velto_ecdsa_derive_pubkey gives for that path.
 * - velto_ecdsa_get_export_id: the share's export id, Base58 (no checksum) of
 *   its 32-byte X25519 transport public key; the text that export_to names.
 * - velto_ecdsa_offline_export_full_private_key: the xprv text of the whole
 *   key (depth 0, the key's chain code, the key big-endian).
 * - velto_ecdsa_derive_private_key_from_xpriv: the child private key, 64
 *   lowercase hex digits (32 bytes big-endian).
 * The xpub reader takes the key tags 02 and 03 only: a key with the compact
 * tag 05 (x alone, which the BIP340 functions read with even y) is refused
 * with -17. Derive from the xpub exactly as velto_ecdsa_get_xpub gives it:
 * a tag rebuilt from the x coordinate alone names, for a key of odd y, the
 * other point with that x, whose children are another key's. */
ResultFFI velto_ecdsa_derive_pubkey(ConstStr secret_share, U32Array derivation_path, HeapString* out);
ResultFFI velto_ecdsa_get_xpub(ConstStr secret_share, HeapString* out);
ResultFFI velto_ecdsa_derive_pubkey_from_xpub(ConstStr xpub, U32Array derivation_path, HeapString* out);
ResultFFI velto_ecdsa_get_export_id(ConstStr secret_share, HeapString* out);
ResultFFI velto_ecdsa_offline_export_full_private_key(ConstStrArray shares, HeapString* out);
ResultFFI velto_ecdsa_derive_private_key_from_xpriv(ConstStr xpriv, U32Array derivation_path, HeapString* out);

/* ---------------------------------------------------------------------------
 * Threshold Ed25519 (FROST over edwards25519).
 *
 * Keygen-type operations (keygen, refresh, reshare, import) deliver as first
 * output the group public key as 64 lowercase hex digits (the compressed
 * Edwards point) and as second the party's new share text. Signing delivers
 * 128 hex digits of the 64-byte Ed25519 signature R || s of the message bytes
 * under the key derived along derivation_path (non-hardened indices only; a
 * hardened one fails through the callback with -8). Every peer from protocol
 * version v1.1.0 on is served. */

ResultFFI velto_ed25519_keygen(uint16_t n, uint16_t t, ConstStr keygen_secret, ConstStr room_uuid, ConstStr host_url,
                               ConstStrArray keygen_ids, DoubleCallback callback, void* context);
/* message: the message itself in hex digits of either case (an even number,
 * 0 included); it is signed as it stands. */
ResultFFI velto_ed25519_sign(ConstStr secret_share, ConstStr message, ConstStr room_uuid, ConstStr host_url,
                             U32Array derivation_path, SingleCallback callback, void* context);
ResultFFI velto_ed25519_refresh(ConstStr secret_share, DoubleCallback callback, void* context, ConstStr room_uuid,
                                ConstStr host_url);
ResultFFI velto_ed25519_reshare_new_party(uint16_t new_threshold, ConstStr keygen_secret, ConstStrArray keygen_ids,
                                          ConstStr room_uuid, ConstStr host_url, DoubleCallback callback,
                                          void* context);
ResultFFI velto_ed25519_reshare_remaining_party(uint16_t new_threshold, ConstStr secret_share,
                                                ConstStrArray keygen_ids, ConstStr room_uuid, ConstStr host_url,
                                                DoubleCallback callback, void* context);
/* The party named by export_to (an export id) receives the spriv text (depth
 * 0, the key's chain code, the secret scalar little-endian: not a seed, not
 * clamped); every other party receives no output and success. The session
 * must hold exactly the key's threshold of parties, the receiver among them.
 * A sender's success only means that its share was handed to the session for
 * the receiver: it does not tell whether the receiver then rebuilt the key. */
ResultFFI velto_ed25519_export_full_private_key(ConstStr secret_share, ConstStr export_to, ConstStr room_uuid,
                                                ConstStr host_url, SingleCallback callback, void* context);
ResultFFI velto_ed25519_import_private_key_recipient(uint16_t threshold, ConstStr keygen_secret,
                                                     ConstStrArray keygen_ids, ConstStr room_uuid, ConstStr host_url,
                                                     DoubleCallback callback, void* context);
/* private_key: 64 hex digits. is_raw 1: the secret scalar itself (little-
 * endian, non-zero, below the group order); any other value: an RFC 8032
 * seed. The imported key gets a chain code of 32 zero bytes. */
ResultFFI velto_ed25519_import_private_key_importer(uint16_t threshold, ConstStr private_key, ConstStr keygen_secret,
                                                    ConstStr room_uuid, ConstStr host_url, ConstStrArray keygen_ids,
                                                    uint8_t is_raw, DoubleCallback callback, void* context);

/* Local Ed25519 functions: run on the calling thread; the output goes to *out
 * (checked last; -253 when null, nothing stored). The derived private key is
 * 64 hex digits of the 32-byte little-endian scalar. */
ResultFFI velto_ed25519_derive_pubkey(ConstStr secret_share, U32Array derivation_path, HeapString* out);
ResultFFI velto_ed25519_get_spub(ConstStr secret_share, HeapString* out);
ResultFFI velto_ed25519_derive_pubkey_from_spub(ConstStr spub, U32Array derivation_path, HeapString* out);
ResultFFI velto_ed25519_get_export_id(ConstStr secret_share, HeapString* out);
ResultFFI velto_ed25519_offline_export_full_private_key(ConstStrArray shares, HeapString* out);
ResultFFI velto_ed25519_derive_private_key_from_spriv(ConstStr spriv, U32Array derivation_path, HeapString* out);

/* ---------------------------------------------------------------------------
 * Exportable Ed25519: keys born from a 32-byte seed that can be rebuilt.
 *
 * One party samples the seed (velto_exportable_ed25519_sample_key), every
 * other party of the room receives (velto_exportable_ed25519_receive_key);
 * both take the same arguments. Keygen-type operations (both key-generation
 * roles, refresh, reshare, import) deliver as first output the group public
 * key as 64 lowercase hex digits (compressed Edwards point) and as second the
 * party's new share text. Signing delivers 128 hex digits of an RFC 8032
 * signature of the message bytes (hex of any even length, the empty text
 * included). The export delivers 128 hex digits of seed || public key at the
 * receiver and no output at every other party; its session holds at least
 * the key's threshold of parties, the receiver among them. Counts (n, t, threshold,
 * new_threshold) are accepted from 1 to 8192 each. The importer's private
 * key is a seed, checked last (-15). */

ResultFFI velto_exportable_ed25519_sample_key(uint16_t n, uint16_t t, ConstStr keygen_secret, ConstStr room_uuid,
                                              ConstStr host_url, ConstStrArray keygen_ids, DoubleCallback callback,
                                              void* context);
ResultFFI velto_exportable_ed25519_receive_key(uint16_t n, uint16_t t, ConstStr keygen_secret, ConstStr room_uuid,
                                               ConstStr host_url, ConstStrArray keygen_ids, DoubleCallback callback,
                                               void* context);
ResultFFI velto_exportable_ed25519_sign(ConstStr secret_share, ConstStr message, ConstStr room_uuid,
                                        ConstStr host_url, SingleCallback callback, void* context);
ResultFFI velto_exportable_ed25519_refresh(ConstStr secret_share, DoubleCallback callback, void* context,
                                           ConstStr room_uuid, ConstStr host_url);
ResultFFI velto_exportable_ed25519_reshare_new_party(uint16_t new_threshold, ConstStr keygen_secret,
                                                     ConstStrArray keygen_ids, ConstStr room_uuid,
                                                     ConstStr host_url, DoubleCallback callback, void* context);
ResultFFI velto_exportable_ed25519_reshare_remaining_party(uint16_t new_threshold, ConstStr secret_share,
                                                           ConstStrArray keygen_ids, ConstStr room_uuid,
                                                           ConstStr host_url, DoubleCallback callback,
                                                           void* context);
ResultFFI velto_exportable_ed25519_export_full_private_key(ConstStr secret_share, ConstStr export_to,
                                                           ConstStr room_uuid, ConstStr host_url,
                                                           SingleCallback callback, void* context);
ResultFFI velto_exportable_ed25519_import_private_key_recipient(uint16_t threshold, ConstStr keygen_secret,
                                                                ConstStrArray keygen_ids, ConstStr room_uuid,
                                                                ConstStr host_url, DoubleCallback callback,
                                                                void* context);
ResultFFI velto_exportable_ed25519_import_private_key_importer(uint16_t threshold, ConstStr private_key,
                                                               ConstStr keygen_secret, ConstStr room_uuid,
                                                               ConstStr host_url, ConstStrArray keygen_ids,
                                                               DoubleCallback callback, void* context);

/* Local exportable Ed25519 functions: run on the calling thread; the output
 * goes to *out (checked last; -253 when null, nothing stored). The offline
 * export rebuilds seed || public key from the first t shares (t of the first
 * share); a rebuilt key that is not the shares' key fails with -8. */
ResultFFI velto_exportable_ed25519_get_pubkey(ConstStr secret_share, HeapString* out);
ResultFFI velto_exportable_ed25519_get_export_id(ConstStr secret_share, HeapString* out);
ResultFFI velto_exportable_ed25519_offline_export_full_private_key(ConstStrArray shares, HeapString* out);

#ifdef __cplusplus
}
#endif

#endif /* VELTO_H */

/* ---------------------------------------------------------------------------
 * Threshold sr25519 (FROST over Ristretto255, Schnorrkel signatures).
 *
 * Keygen-type operations (keygen, refresh, reshare, import) deliver as first
 * output the group public key as 64 lowercase hex digits (the compressed
 * Ristretto255 point) and as second the party's new share text. Signing
 * delivers 128 hex digits of the 64-byte sr25519 signature (signing context
 * "substrate") of the message bytes under the key derived along
 * derivation_path. Only peers from protocol version v1.3.0 on are served.
 *
 * A derivation path is an array of junction texts, one soft junction each (a
 * decimal number or any text; one that begins with "/" is a hard junction
 * and fails: through the callback with -8 when signing, with -11 in the
 * local functions). An array with a count of 0 is the empty path (the group
 * key itself); a null array with any other count is refused with -11, as is
 * an element that is null with a length or not UTF-8, a path of more than
 * 255 junctions and a junction longer than 2^32 - 1 bytes (all before any
 * junction is read). */
#ifndef VELTO_H_SR25519
#define VELTO_H_SR25519

#ifdef __cplusplus
extern "C" {
#endif

/* t above n is refused with -6 (after the other arguments). */
ResultFFI velto_sr25519_keygen(uint16_t n, uint16_t t, ConstStr keygen_secret, ConstStr room_uuid, ConstStr host_url,
                               ConstStrArray keygen_ids, DoubleCallback callback, void* context);
/* message: the message itself in hex digits of either case (an even number,
 * 0 included). */
ResultFFI velto_sr25519_sign(ConstStr secret_share, ConstStr message, ConstStr room_uuid, ConstStr host_url,
                             ConstStrArray derivation_path, SingleCallback callback, void* context);
ResultFFI velto_sr25519_refresh(ConstStr secret_share, DoubleCallback callback, void* context, ConstStr room_uuid,
                                ConstStr host_url);
ResultFFI velto_sr25519_reshare_new_party(uint16_t new_threshold, ConstStr keygen_secret, ConstStrArray keygen_ids,
                                          ConstStr room_uuid, ConstStr host_url, DoubleCallback callback,
                                          void* context);
ResultFFI velto_sr25519_reshare_remaining_party(uint16_t new_threshold, ConstStr secret_share,
                                                ConstStrArray keygen_ids, ConstStr room_uuid, ConstStr host_url,
                                                DoubleCallback callback, void* context);
/* The party named by export_to (an export id) receives the secret scalar as
 * 64 hex digits (little-endian); every other party receives no output and
 * success once its share was handed to the session. The session must hold
 * exactly the key's threshold of parties, the receiver among them. An export_to outside the
 * share's parties fails with -8 before any room is joined. */
ResultFFI velto_sr25519_export_full_private_key(ConstStr secret_share, ConstStr export_to, ConstStr room_uuid,
                                                ConstStr host_url, SingleCallback callback, void* context);
ResultFFI velto_sr25519_import_private_key_recipient(uint16_t threshold, ConstStr keygen_secret,
                                                     ConstStrArray keygen_ids, ConstStr room_uuid, ConstStr host_url,
                                                     DoubleCallback callback, void* context);
/* private_key: 64 hex digits. is_raw 1: the secret scalar itself (little-
 * endian, non-zero, below the group order); any other value: a 32-byte seed
 * (mini secret key), expanded. */
ResultFFI velto_sr25519_import_private_key_importer(uint16_t threshold, ConstStr private_key, ConstStr keygen_secret,
                                                    ConstStr room_uuid, ConstStr host_url, ConstStrArray keygen_ids,
                                                    uint8_t is_raw, DoubleCallback callback, void* context);

/* Local sr25519 functions: run on the calling thread; the output goes to *out
 * (checked last; -253 when null, nothing stored). Public keys are 64 hex
 * digits of the compressed point, secret keys 64 hex digits of the
 * little-endian scalar. In the private-key derivation is_raw 1 reads the key
 * as a scalar (-15 when not below the group order) and any other value as a
 * seed; the output is always the derived scalar. The offline export rebuilds
 * the secret from the shares (the first one is the reference for the
 * threshold and the group key). */
ResultFFI velto_sr25519_get_pubkey(ConstStr secret_share, HeapString* out);
ResultFFI velto_sr25519_derive_pubkey(ConstStr secret_share, ConstStrArray derivation_path, HeapString* out);
ResultFFI velto_sr25519_derive_pubkey_from_pubkey(ConstStr public_key, ConstStrArray derivation_path,
                                                  HeapString* out);
ResultFFI velto_sr25519_derive_private_key_from_private_key(ConstStr private_key, uint8_t is_raw,
                                                            ConstStrArray derivation_path, HeapString* out);
ResultFFI velto_sr25519_get_export_id(ConstStr secret_share, HeapString* out);
ResultFFI velto_sr25519_offline_export_full_private_key(ConstStrArray shares, HeapString* out);

#ifdef __cplusplus
}
#endif

#endif /* VELTO_H_SR25519 */

/* ---------------------------------------------------------------------------
 * BIP340 local functions: run on the calling thread; the output goes to *out
 * (checked last; -253 when null, nothing stored).
 *
 * Public keys are x-only: 64 lowercase hex digits of the x coordinate. A
 * derivation path is an array of indices below 2^31 (public BIP32
 * derivation; a count of 0 is the empty path, a null array with any other
 * count is refused with -11). A tweak is the empty text (none) or 64 hex
 * digits of a big-endian t below the group order: the derived key is brought
 * to even y and t·G is added (-16 for a badly formed tweak, for t not below
 * the order and for a result at infinity). Xpub and xprv texts are BIP32
 * Base58Check; the derived private key is 64 hex digits (big-endian). The
 * offline export rebuilds the xprv of the group key from the shares (the
 * first one is the reference for the threshold, the group key and the chain
 * code).
 *
 * A verifier of a signature made along a derivation path starts from the
 * xpub (velto_bip340_get_xpub, the same at every party), which holds the
 * group key's full point (tag 02 or 03) and its chain code, and derives the
 * key with velto_bip340_derive_pubkey_from_xpub. It must not start from the
 * x-only group key lifted to even y: for a group key with odd y (about half
 * of all keys) that is another point, whose children are other keys. The
 * xpub reader also takes a key with the compact tag 05, which carries x
 * alone and is read with even y: along a non-empty path such an xpub gives
 * the children of the even-y point, so an xpub given the tag 05 around an
 * x-only key of odd y derives wrong keys, and no error says so. Derive from
 * the xpub exactly as velto_bip340_get_xpub gives it. With the empty path
 * the x-only group key is enough, with or without a tweak. */
#ifndef VELTO_H_BIP340_LOCAL
#define VELTO_H_BIP340_LOCAL

#ifdef __cplusplus
extern "C" {
#endif

ResultFFI velto_bip340_get_xpub(ConstStr secret_share, HeapString* out);
ResultFFI velto_bip340_derive_pubkey_from_xpub(ConstStr xpub, U32Array derivation_path, ConstStr tweak,
                                               HeapString* out);
ResultFFI velto_bip340_derive_private_key_from_xpriv(ConstStr xpriv, U32Array derivation_path, HeapString* out);
ResultFFI velto_bip340_derive_tweak_pubkey(ConstStr secret_share, U32Array derivation_path, ConstStr tweak,
                                           HeapString* out);
ResultFFI velto_bip340_get_export_id(ConstStr secret_share, HeapString* out);
ResultFFI velto_bip340_offline_export_full_private_key(ConstStrArray shares, HeapString* out);

#ifdef __cplusplus
}
#endif

#endif /* VELTO_H_BIP340_LOCAL */

/* ---------------------------------------------------------------------------
 * BIP340 keygen, signing, export.
 *
 * Threshold Schnorr signatures on secp256k1 in BIP340 form. Key shares are
 * made by the ECDSA key machinery of protocol version v1.1.0 and carry a
 * BIP32 chain code; only peers from v1.1.0 on are served. Public keys are
 * the x-only form: 64 lowercase hex digits of the x coordinate, whatever the
 * parity of y (the share keeps the full point). */
#ifndef VELTO_H_BIP340_OPS
#define VELTO_H_BIP340_OPS

#ifdef __cplusplus
extern "C" {
#endif

/* n and t are checked for their range (1 to 8192) only; t above n fails
 * through the callback with -8. The callback receives the x-only group key
 * (first) and the party's new share text (second). */
ResultFFI velto_bip340_keygen(uint16_t n, uint16_t t, ConstStr keygen_secret, ConstStr room_uuid, ConstStr host_url,
                              ConstStrArray keygen_ids, DoubleCallback callback, void* context);
/* message: the message itself in hex digits of either case (an even number,
 * 0 included). The key is moved along derivation_path by BIP32 public
 * derivation (a hardened index fails through the callback with -8), then,
 * unless tweak is the empty text, tweaked by the 32 big-endian bytes of its
 * 64 hex digits on the even-y form of the key (a tweak not below the group
 * order, or one that takes the key to the identity, fails with -8). The
 * callback receives the 64-byte signature R.x || s in 128 lowercase hex
 * digits; it verifies under the x-only form of the derived, tweaked key,
 * which a verifier computes from the xpub (see the local functions). */
ResultFFI velto_bip340_sign(ConstStr secret_share, ConstStr message, SingleCallback callback, ConstStr room_uuid,
                            ConstStr host_url, U32Array derivation_path, ConstStr tweak, void* context);
/* The party named by export_to (an export id) receives the whole key as an
 * xprv text (depth 0, the key's chain code); every other party receives no
 * output and success once its share was handed to the session. The session
 * must hold exactly the key's threshold of parties, the receiver among them;
 * an export_to outside the share's parties fails with -8 before any room is
 * joined. */
ResultFFI velto_bip340_export_full_private_key(ConstStr secret_share, ConstStr export_to, ConstStr room_uuid,
                                               ConstStr host_url, SingleCallback callback, void* context);

#ifdef __cplusplus
}
#endif

#endif /* VELTO_H_BIP340_OPS */

/* ---------------------------------------------------------------------------
 * BIP340 refresh, reshare, import.
 *
 * Keygen-type operations on BIP340 shares: each delivers as first output the
 * x-only group public key (64 lowercase hex digits of the x coordinate) and
 * as second the party's new share text, with a fresh transport key (so a new
 * keygen id and export id). Only peers from protocol version v1.1.0 on are
 * served. A threshold above the number of parties passes the argument checks
 * and fails in the key generation (-8). */
#ifndef VELTO_H_BIP340_RENEW
#define VELTO_H_BIP340_RENEW

#ifdef __cplusplus
extern "C" {
#endif

ResultFFI velto_bip340_refresh(ConstStr secret_share, DoubleCallback callback, void* context, ConstStr room_uuid,
                               ConstStr host_url);
ResultFFI velto_bip340_reshare_new_party(uint16_t new_threshold, ConstStr keygen_secret, ConstStrArray keygen_ids,
                                         ConstStr room_uuid, ConstStr host_url, DoubleCallback callback,
                                         void* context);
ResultFFI velto_bip340_reshare_remaining_party(uint16_t new_threshold, ConstStr secret_share,
                                               ConstStrArray keygen_ids, ConstStr room_uuid, ConstStr host_url,
                                               DoubleCallback callback, void* context);
ResultFFI velto_bip340_import_private_key_recipient(uint16_t threshold, ConstStr keygen_secret,
                                                    ConstStrArray keygen_ids, ConstStr room_uuid, ConstStr host_url,
                                                    DoubleCallback callback, void* context);
/* private_key: 64 hex digits, the secret big-endian (checked from 1 to the
 * secp256k1 group order minus 1 by the operation: -8). chain_code: the empty
 * text (32 zero bytes) or 64 hex digits. The private key is checked after the
 * keygen ids, the chain code last. */
ResultFFI velto_bip340_import_private_key_importer(uint16_t threshold, ConstStr private_key, ConstStr keygen_secret,
                                                   ConstStr room_uuid, ConstStr host_url, ConstStrArray keygen_ids,
                                                   ConstStr chain_code, DoubleCallback callback, void* context);

#ifdef __cplusplus
}
#endif

#endif /* VELTO_H_BIP340_RENEW */
