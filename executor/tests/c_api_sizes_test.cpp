// Every array and text argument of the function interface against counts and
// lengths that no caller's buffer holds: each is refused with the argument's
// own code from the number alone (never -254, nothing read beyond the small
// buffer the pointer names, no callback), and a null pointer with a count
// keeps its meaning (refused, or none where a null array reads as none).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "executor/bindings/velto.h"
#include "executor/records/bip340_share.hpp"
#include "executor/records/sr25519_share.hpp"
#include "executor/testing/ffi_recorder.hpp"
#include "executor/tests/local_fn.hpp"
#include "executor/tests/share_fixtures.hpp"

namespace velto::executor {
namespace c_api_sizes_test {

using testing::CallbackRecorder;
using testing::cstr;
using testing::take;

// 2^40 = 1099511627776 elements or bytes. This is far beyond any buffer in the test, yet it fits
// in 64 bits; the refusal texts in BoundsAndTheirTexts quote exactly this number.
constexpr std::uint64_t k2Pow40 = std::uint64_t{1} << 40;
// 2^64 − 1 = 18446744073709551615, the largest count a 64-bit length field can hold. Being odd, it
// also exercises the hex decoders' parity check.
constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};

// ---------------------------------------------------------------------------
// Valid arguments: with them every function passes its argument checks.

noise::NoiseKeyPair keypair(std::uint8_t start) {
  crypto::ByteArray<32> priv{};
  for (std::size_t i = 0; i < 32; ++i) priv[i] = static_cast<std::uint8_t>(start + i);
  return noise::keypair_from_private(priv).value();
}

// A 2-of-2 sr25519 record for party 1, whose map entry for id 1 is its own transport key.
std::string sr25519_share() {
  const noise::NoiseKeyPair own = keypair(1);
  return sr25519_share_encode(Sr25519StorableSecretShare{
      frost::Sr25519KeyShare{crypto::RistrettoPoint::base_mul(crypto::EdScalar::from_u64(5)),
                             crypto::EdScalar::from_u64(7), PartyId::unchecked(1), 2, 2},
      own,
      {{PartyId::unchecked(1), own.public_key()}, {PartyId::unchecked(2), keypair(40).public_key()}}});
}

// A 2-of-2 BIP340 record for party 1 with an all-zero chain code. The group key is the first k·G
// from k = 5 upward with even y.
std::string bip340_share() {
  std::uint64_t k = 5;
  while (!crypto::Point::base_mul(crypto::Scalar::from_u64(k)).has_even_y()) ++k;
  const noise::NoiseKeyPair own = keypair(1);
  crypto::ByteArray<32> chain{};
  return bip340_share_encode(Bip340StorableSecretShare{
      bip340::Bip340KeyShare{crypto::Scalar::from_u64(7), chain, crypto::Point::base_mul(crypto::Scalar::from_u64(k)),
                             PartyId::unchecked(1), 2, 2},
      own,
      {{PartyId::unchecked(1), own.public_key()}, {PartyId::unchecked(2), keypair(40).public_key()}}});
}

// Searches the ed25519 fixture file for the named entry and returns its "record" field. An unknown
// name records a test failure and returns an empty text, so the remaining checks still run.
std::string ed25519_fixture(const std::string& name) {
  for (const auto& f : test::load_share_fixtures("share_ed25519_records.txt")) {
    if (f.name() == name) return f.at("record");
  }
  ADD_FAILURE() << "no fixture " << name;
  return {};
}

std::string local_output(const std::function<ResultFFI(HeapString*)>& call) {
  return testing::local_fn::ok(testing::local_fn::run(call));
}

struct Valid {
  std::string host = "127.0.0.1:1";
  std::string room = "0123456789abcdef0123456789abcdef";
  std::string keygen_secret = std::string(64, '1');
  // Filled by velto_init_keygen in the constructor, so each keygen-id list holds an id the library
  // itself produced.
  std::string keygen_id;
  std::string msg_hash = std::string(64, 'a');
  std::string message = "abcd";
  std::string private_key = "01" + std::string(62, '0');
  std::string api_key = "key";
  std::string ecdsa = test::share_fixture("latest").at("record");
  std::string ed25519 = ed25519_fixture("ed_latest");
  std::string exportable = ed25519_fixture("exportable");
  std::string sr25519 = sr25519_share();
  std::string bip340 = bip340_share();
  std::string xprv = testing::local_fn::bip32_vector1_master("xprv");
  std::string ecdsa_xpub, bip340_xpub, spub, sr25519_pubkey;
  std::string spriv = "spriv";  // read only after the path
  std::string junction = "7";

  // Obtains a real keygen id, copying it before both heap strings are released. It then derives
  // each public-key text from the matching share, so the "from_xpub", "from_spub" and
  // "from_pubkey" functions receive keys they accept.
  Valid() {
    HeapString id{nullptr, 0}, secret{nullptr, 0};
    EXPECT_EQ(take(velto_init_keygen(&id, &secret)).code, 0);
    keygen_id.assign(reinterpret_cast<const char*>(id.ptr), id.len);
    velto_dealloc_heap_string(id.ptr, id.len);
    velto_dealloc_heap_string(secret.ptr, secret.len);
    ecdsa_xpub = local_output([&](HeapString* o) { return velto_ecdsa_get_xpub(cstr(ecdsa), o); });
    bip340_xpub = local_output([&](HeapString* o) { return velto_bip340_get_xpub(cstr(bip340), o); });
    spub = local_output([&](HeapString* o) { return velto_ed25519_get_spub(cstr(ed25519), o); });
    sr25519_pubkey = local_output([&](HeapString* o) { return velto_sr25519_get_pubkey(cstr(sr25519), o); });
  }
};

// ---------------------------------------------------------------------------
// The functions as tables of slots: texts, text arrays and u32 arrays in the
// order of the function's parameters of that type.

struct Slots {
  // Text slots in order; the call lambdas map these indices onto each function's own parameter
  // positions.
  std::vector<ConstStr> text;
  std::vector<ConstStrArray> list;
  std::vector<U32Array> path;
};

// Passed as all nulls where a call must stop at its callback check (-253), and as the recorder's
// functions where any later callback must be noticed.
struct Callbacks {
  SingleCallback single;
  DoubleCallback dbl;
  void* ctx;
};

enum class Slot { Text, List, Path };

// One argument under test: which slot and index it occupies, and the code a probe on it must
// produce.
struct Arg {
  Slot slot;
  std::size_t index;
  const char* name;
  // The negative result code of this argument alone; a probe on the argument must produce exactly
  // this code.
  std::int32_t code;
  bool null_is_none = false;  // a null array reads as none, whatever its count
  bool bytes_read_last = false;  // only its length is checked before the later arguments
};

// An asynchronous function takes callbacks and receives a null output pointer; a local one writes
// to the HeapString it is given.
struct Function {
  std::string name;
  bool asynchronous;
  std::function<ResultFFI(const Slots&, const Callbacks&, HeapString*)> call;
  Slots valid;
  std::vector<Arg> args;
};

// A one-element array that outlives the table.
ConstStrArray one(const ConstStr& s) {
  static std::vector<std::unique_ptr<ConstStr>> keep;
  keep.push_back(std::make_unique<ConstStr>(s));
  return ConstStrArray{keep.back().get(), 1};
}

// Builds the whole table. Each entry pairs a call lambda with valid slots and the arguments to
// probe; the lambdas reorder slots into the parameter order, which differs from function to
// function.
std::vector<Function> functions(const Valid& v) {
  const auto S = [](const std::string& s) { return cstr(s); };
  const ConstStrArray ids = one(S(v.keygen_id));
  const ConstStrArray junctions = one(S(v.junction));
  const U32Array no_path{nullptr, 0};
  const ConstStr none{nullptr, 0};
  // host, room and a third text take slots 0, 1 and 2 in every entry, whatever their position in
  // the C signature.
  const Arg host{Slot::Text, 0, "host", -2};
  const Arg room{Slot::Text, 1, "room", -1};
  const Arg secret2{Slot::Text, 2, "keygen_secret", -9};
  const Arg share2{Slot::Text, 2, "secret_share", -3};
  // keygen_ids code -10. A null keygen-id array is read as an empty list wherever this definition
  // is used.
  const Arg ids0{Slot::List, 0, "keygen_ids", -10, true};
  const Arg path0{Slot::Path, 0, "derivation_path", -11};
  // The sr25519 junction list shares code -11 with the u32 derivation path, because both are
  // derivation paths.
  const Arg junctions0{Slot::List, 0, "derivation_path", -11};
  std::vector<Function> out;

  // Only host and api_key are probed here; the numeric argument 3 is not a size under test.
  out.push_back({"create_room", true,
                 [](const Slots& x, const Callbacks& c, HeapString*) {
                   return velto_create_room(x.text[0], 3, x.text[1], c.single, c.ctx);
                 },
                 {{S(v.host), S(v.api_key)}, {}, {}},
                 {host, {Slot::Text, 1, "api_key", -14}}});

  // The functions every family has.
  struct Family {
    // The eight lifecycle and local functions every family has, and the share text its
    // share-taking calls use.
    const char* prefix;
    ResultFFI (*keygen)(uint16_t, uint16_t, ConstStr, ConstStr, ConstStr, ConstStrArray, DoubleCallback, void*);
    ResultFFI (*refresh)(ConstStr, DoubleCallback, void*, ConstStr, ConstStr);
    ResultFFI (*reshare_new)(uint16_t, ConstStr, ConstStrArray, ConstStr, ConstStr, DoubleCallback, void*);
    ResultFFI (*reshare_remaining)(uint16_t, ConstStr, ConstStrArray, ConstStr, ConstStr, DoubleCallback, void*);
    ResultFFI (*export_key)(ConstStr, ConstStr, ConstStr, ConstStr, SingleCallback, void*);
    ResultFFI (*recipient)(uint16_t, ConstStr, ConstStrArray, ConstStr, ConstStr, DoubleCallback, void*);
    ResultFFI (*offline)(ConstStrArray, HeapString*);
    ResultFFI (*export_id)(ConstStr, HeapString*);
    const std::string* share;
    // Only the ecdsa entry sets these to true. For the other families a null keygen-id array, or a
    // null share array in the offline export, reads as none (null_is_none).
    bool null_ids_refused;     // the keygen's keygen ids
    bool null_shares_refused;  // the offline export's shares
  };
  const std::vector<Family> families = {
      {"ecdsa", velto_ecdsa_keygen, velto_ecdsa_refresh, velto_ecdsa_reshare_new_party,
       velto_ecdsa_reshare_remaining_party, velto_ecdsa_export_full_private_key,
       velto_ecdsa_import_private_key_recipient, velto_ecdsa_offline_export_full_private_key,
       velto_ecdsa_get_export_id, &v.ecdsa, true, true},
      {"ed25519", velto_ed25519_keygen, velto_ed25519_refresh, velto_ed25519_reshare_new_party,
       velto_ed25519_reshare_remaining_party, velto_ed25519_export_full_private_key,
       velto_ed25519_import_private_key_recipient, velto_ed25519_offline_export_full_private_key,
       velto_ed25519_get_export_id, &v.ed25519, false, false},
      {"exportable_ed25519", velto_exportable_ed25519_sample_key, velto_exportable_ed25519_refresh,
       velto_exportable_ed25519_reshare_new_party, velto_exportable_ed25519_reshare_remaining_party,
       velto_exportable_ed25519_export_full_private_key, velto_exportable_ed25519_import_private_key_recipient,
       velto_exportable_ed25519_offline_export_full_private_key, velto_exportable_ed25519_get_export_id,
       &v.exportable, false, false},
      {"sr25519", velto_sr25519_keygen, velto_sr25519_refresh, velto_sr25519_reshare_new_party,
       velto_sr25519_reshare_remaining_party, velto_sr25519_export_full_private_key,
       velto_sr25519_import_private_key_recipient, velto_sr25519_offline_export_full_private_key,
       velto_sr25519_get_export_id, &v.sr25519, false, false},
      {"bip340", velto_bip340_keygen, velto_bip340_refresh, velto_bip340_reshare_new_party,
       velto_bip340_reshare_remaining_party, velto_bip340_export_full_private_key,
       velto_bip340_import_private_key_recipient, velto_bip340_offline_export_full_private_key,
       velto_bip340_get_export_id, &v.bip340, false, false},
  };
  // Adds eight entries per family. The refresh, reshare-remaining, export and export-id entries
  // use the family's share; the rest use keygen_secret in slot 2.
  for (const Family& f : families) {
    const std::string p = f.prefix;
    const ConstStr share = S(*f.share);
    out.push_back({p + "_keygen", true,
                   [k = f.keygen](const Slots& x, const Callbacks& c, HeapString*) {
                     // Parameters run secret, room, host, so text[2], text[1], text[0] puts the
                     // slots in place. The same reversal recurs in most lambdas below.
                     return k(3, 2, x.text[2], x.text[1], x.text[0], x.list[0], c.dbl, c.ctx);
                   },
                   {{S(v.host), S(v.room), S(v.keygen_secret)}, {ids}, {}},
                   {host, room, secret2, {Slot::List, 0, "keygen_ids", -10, !f.null_ids_refused}}});
    out.push_back({p + "_refresh", true,
                   [k = f.refresh](const Slots& x, const Callbacks& c, HeapString*) {
                     return k(x.text[2], c.dbl, c.ctx, x.text[1], x.text[0]);
                   },
                   {{S(v.host), S(v.room), share}, {}, {}},
                   {host, room, share2}});
    out.push_back({p + "_reshare_new_party", true,
                   [k = f.reshare_new](const Slots& x, const Callbacks& c, HeapString*) {
                     return k(2, x.text[2], x.list[0], x.text[1], x.text[0], c.dbl, c.ctx);
                   },
                   {{S(v.host), S(v.room), S(v.keygen_secret)}, {ids}, {}},
                   {host, room, secret2, ids0}});
    out.push_back({p + "_reshare_remaining_party", true,
                   [k = f.reshare_remaining](const Slots& x, const Callbacks& c, HeapString*) {
                     return k(2, x.text[2], x.list[0], x.text[1], x.text[0], c.dbl, c.ctx);
                   },
                   {{S(v.host), S(v.room), share}, {ids}, {}},
                   {host, room, share2, ids0}});
    out.push_back({p + "_export_full_private_key", true,
                   [k = f.export_key](const Slots& x, const Callbacks& c, HeapString*) {
                     return k(x.text[2], x.text[3], x.text[1], x.text[0], c.single, c.ctx);
                   },
                   {{S(v.host), S(v.room), share, S(v.keygen_id)}, {}, {}},
                   {host, room, share2, {Slot::Text, 3, "export_to", -10}}});
    out.push_back({p + "_import_private_key_recipient", true,
                   [k = f.recipient](const Slots& x, const Callbacks& c, HeapString*) {
                     return k(2, x.text[2], x.list[0], x.text[1], x.text[0], c.dbl, c.ctx);
                   },
                   {{S(v.host), S(v.room), S(v.keygen_secret)}, {ids}, {}},
                   {host, room, secret2, ids0}});
    // Local, so it returns synchronously into the given output. Its only argument is a one-element
    // share list built with one().
    out.push_back({p + "_offline_export_full_private_key", false,
                   [k = f.offline](const Slots& x, const Callbacks&, HeapString* o) { return k(x.list[0], o); },
                   {{}, {one(share)}, {}},
                   {{Slot::List, 0, "shares", -3, !f.null_shares_refused}}});
    out.push_back({p + "_get_export_id", false,
                   [k = f.export_id](const Slots& x, const Callbacks&, HeapString* o) { return k(x.text[0], o); },
                   {{share}, {}, {}},
                   {{Slot::Text, 0, "secret_share", -3}}});
  }
  // The exportable-ed25519 receiver takes keygen ids like a keygen and is probed the same way.
  out.push_back({"exportable_ed25519_receive_key", true,
                 [](const Slots& x, const Callbacks& c, HeapString*) {
                   return velto_exportable_ed25519_receive_key(3, 2, x.text[2], x.text[1], x.text[0], x.list[0], c.dbl,
                                                               c.ctx);
                 },
                 {{S(v.host), S(v.room), S(v.keygen_secret)}, {ids}, {}},
                 {host, room, secret2, ids0}});

  // Signing.
  out.push_back({"ecdsa_sign", true,
                 [](const Slots& x, const Callbacks& c, HeapString*) {
                   return velto_ecdsa_sign(x.text[2], x.text[3], x.text[1], x.text[0], x.path[0], c.single, c.ctx);
                 },
                 {{S(v.host), S(v.room), S(v.ecdsa), S(v.msg_hash)}, {}, {no_path}},
                 {host, room, share2, {Slot::Text, 3, "msg_hash", -4}, path0}});
  out.push_back({"ed25519_sign", true,
                 [](const Slots& x, const Callbacks& c, HeapString*) {
                   return velto_ed25519_sign(x.text[2], x.text[3], x.text[1], x.text[0], x.path[0], c.single, c.ctx);
                 },
                 {{S(v.host), S(v.room), S(v.ed25519), S(v.message)}, {}, {no_path}},
                 {host, room, share2, {Slot::Text, 3, "message", -4}, path0}});
  out.push_back({"exportable_ed25519_sign", true,
                 [](const Slots& x, const Callbacks& c, HeapString*) {
                   return velto_exportable_ed25519_sign(x.text[2], x.text[3], x.text[1], x.text[0], c.single, c.ctx);
                 },
                 {{S(v.host), S(v.room), S(v.exportable), S(v.message)}, {}, {}},
                 {host, room, share2, {Slot::Text, 3, "message", -4}}});
  out.push_back({"sr25519_sign", true,
                 [](const Slots& x, const Callbacks& c, HeapString*) {
                   return velto_sr25519_sign(x.text[2], x.text[3], x.text[1], x.text[0], x.list[0], c.single, c.ctx);
                 },
                 {{S(v.host), S(v.room), S(v.sr25519), S(v.message)}, {junctions}, {}},
                 {host, room, share2, {Slot::Text, 3, "message", -4}, junctions0}});
  // The tweak slot holds {nullptr, 0}. ValidArgumentsPassEveryCheck requires this call to reach
  // -253, so a null, zero-length tweak is accepted as no tweak.
  out.push_back({"bip340_sign", true,
                 [](const Slots& x, const Callbacks& c, HeapString*) {
                   return velto_bip340_sign(x.text[2], x.text[3], c.single, x.text[1], x.text[0], x.path[0], x.text[4],
                                            c.ctx);
                 },
                 {{S(v.host), S(v.room), S(v.bip340), S(v.message), none}, {}, {no_path}},
                 {host, room, share2, {Slot::Text, 3, "message", -4}, path0, {Slot::Text, 4, "tweak", -16}}});

  // The importers: the private key after the keygen ids, the chain code last.
  const Arg key3{Slot::Text, 3, "private_key", -15};
  // The ecdsa and bip340 importers take a chain code (valid: none); the ed25519 and sr25519 ones
  // get a literal 0 in that position instead.
  const Arg chain4{Slot::Text, 4, "chain_code", -20};
  out.push_back({"ecdsa_import_private_key_importer", true,
                 [](const Slots& x, const Callbacks& c, HeapString*) {
                   return velto_ecdsa_import_private_key_importer(2, x.text[3], x.text[2], x.text[1], x.text[0],
                                                                 x.list[0], x.text[4], c.dbl, c.ctx);
                 },
                 {{S(v.host), S(v.room), S(v.keygen_secret), S(v.private_key), none}, {ids}, {}},
                 {host, room, secret2, ids0, key3, chain4}});
  out.push_back({"bip340_import_private_key_importer", true,
                 [](const Slots& x, const Callbacks& c, HeapString*) {
                   return velto_bip340_import_private_key_importer(2, x.text[3], x.text[2], x.text[1], x.text[0],
                                                                  x.list[0], x.text[4], c.dbl, c.ctx);
                 },
                 {{S(v.host), S(v.room), S(v.keygen_secret), S(v.private_key), none}, {ids}, {}},
                 {host, room, secret2, ids0, key3, chain4}});
  out.push_back({"ed25519_import_private_key_importer", true,
                 [](const Slots& x, const Callbacks& c, HeapString*) {
                   return velto_ed25519_import_private_key_importer(2, x.text[3], x.text[2], x.text[1], x.text[0],
                                                                   x.list[0], 0, c.dbl, c.ctx);
                 },
                 {{S(v.host), S(v.room), S(v.keygen_secret), S(v.private_key)}, {ids}, {}},
                 {host, room, secret2, ids0, key3}});
  out.push_back({"sr25519_import_private_key_importer", true,
                 [](const Slots& x, const Callbacks& c, HeapString*) {
                   return velto_sr25519_import_private_key_importer(2, x.text[3], x.text[2], x.text[1], x.text[0],
                                                                   x.list[0], 0, c.dbl, c.ctx);
                 },
                 {{S(v.host), S(v.room), S(v.keygen_secret), S(v.private_key)}, {ids}, {}},
                 {host, room, secret2, ids0, key3}});
  out.push_back({"exportable_ed25519_import_private_key_importer", true,
                 [](const Slots& x, const Callbacks& c, HeapString*) {
                   return velto_exportable_ed25519_import_private_key_importer(2, x.text[3], x.text[2], x.text[1],
                                                                              x.text[0], x.list[0], c.dbl, c.ctx);
                 },
                 {{S(v.host), S(v.room), S(v.keygen_secret), S(v.private_key)}, {ids}, {}},
                 {host, room, secret2, ids0, key3}});

  // Local functions of a text, or of a text and a u32 path.
  const auto local1 = [&](const char* name, ResultFFI (*fn)(ConstStr, HeapString*), const std::string& text) {
    out.push_back({name, false, [fn](const Slots& x, const Callbacks&, HeapString* o) { return fn(x.text[0], o); },
                   {{S(text)}, {}, {}},
                   {{Slot::Text, 0, "secret_share", -3}}});
  };
  local1("ecdsa_get_xpub", velto_ecdsa_get_xpub, v.ecdsa);
  local1("ed25519_get_spub", velto_ed25519_get_spub, v.ed25519);
  local1("exportable_ed25519_get_pubkey", velto_exportable_ed25519_get_pubkey, v.exportable);
  local1("sr25519_get_pubkey", velto_sr25519_get_pubkey, v.sr25519);
  local1("bip340_get_xpub", velto_bip340_get_xpub, v.bip340);
  // The key's code depends on what the text is: -3 for a share, -17 for an xpub, -12 for an xprv,
  // -18 for an spub, -13 for an spriv.
  const auto local2 = [&](const char* name, ResultFFI (*fn)(ConstStr, U32Array, HeapString*), const std::string& text,
                          std::int32_t code, bool bytes_read_last = false) {
    out.push_back({name, false,
                   [fn](const Slots& x, const Callbacks&, HeapString* o) { return fn(x.text[0], x.path[0], o); },
                   {{S(text)}, {}, {no_path}},
                   {{Slot::Text, 0, "key", code, false, bytes_read_last}, path0}});
  };
  local2("ecdsa_derive_pubkey", velto_ecdsa_derive_pubkey, v.ecdsa, -3);
  local2("ecdsa_derive_pubkey_from_xpub", velto_ecdsa_derive_pubkey_from_xpub, v.ecdsa_xpub, -17);
  local2("ecdsa_derive_private_key_from_xpriv", velto_ecdsa_derive_private_key_from_xpriv, v.xprv, -12);
  local2("ed25519_derive_pubkey", velto_ed25519_derive_pubkey, v.ed25519, -3);
  local2("ed25519_derive_pubkey_from_spub", velto_ed25519_derive_pubkey_from_spub, v.spub, -18);
  local2("ed25519_derive_private_key_from_spriv", velto_ed25519_derive_private_key_from_spriv, v.spriv, -13, true);
  local2("bip340_derive_private_key_from_xpriv", velto_bip340_derive_private_key_from_xpriv, v.xprv, -12);
  // BIP340 derivations taking a key, a u32 path and an optional tweak, valid as none.
  const auto tweaked = [&](const char* name, ResultFFI (*fn)(ConstStr, U32Array, ConstStr, HeapString*),
                           const std::string& text, std::int32_t code) {
    out.push_back({name, false,
                   [fn](const Slots& x, const Callbacks&, HeapString* o) {
                     return fn(x.text[0], x.path[0], x.text[1], o);
                   },
                   {{S(text), none}, {}, {no_path}},
                   {{Slot::Text, 0, "key", code}, path0, {Slot::Text, 1, "tweak", -16}}});
  };
  tweaked("bip340_derive_pubkey_from_xpub", velto_bip340_derive_pubkey_from_xpub, v.bip340_xpub, -17);
  tweaked("bip340_derive_tweak_pubkey", velto_bip340_derive_tweak_pubkey, v.bip340, -3);

  // Local sr25519 functions of a junction path.
  const auto junction_fn = [&](const char* name, std::function<ResultFFI(ConstStr, ConstStrArray, HeapString*)> fn,
                               const std::string& text, std::int32_t code) {
    out.push_back({name, false,
                   [fn](const Slots& x, const Callbacks&, HeapString* o) { return fn(x.text[0], x.list[0], o); },
                   {{S(text)}, {junctions}, {}},
                   {{Slot::Text, 0, "key", code}, junctions0}});
  };
  junction_fn("sr25519_derive_pubkey", velto_sr25519_derive_pubkey, v.sr25519, -3);
  junction_fn("sr25519_derive_pubkey_from_pubkey", velto_sr25519_derive_pubkey_from_pubkey, v.sr25519_pubkey, -19);
  junction_fn("sr25519_derive_private_key_from_private_key",
              [](ConstStr key, ConstStrArray path, HeapString* o) {
                return velto_sr25519_derive_private_key_from_private_key(key, 0, path, o);
              },
              v.private_key, -15);
  return out;
}

// ---------------------------------------------------------------------------
// The probes: a valid pointer to a small heap buffer (a read beyond it is
// caught by the address sanitizer) with an impossible count, and a null
// pointer with a count.

struct Probe {
  const char* name;
  bool null_pointer;
  std::uint64_t count;
  bool element = false;  // the array's one element carries the count
};

// Two impossible counts on a real buffer, one on a null pointer, and two probes where a list's
// single element claims the huge length. substitute applies the element probes to lists only.
const Probe kProbes[] = {
    {"count 2^40", false, k2Pow40},
    {"count 2^64-1", false, kAllOnes},
    {"null, count 2^40", true, k2Pow40},
    {"element length 2^40", false, k2Pow40, true},
    {"element length 2^64-1", false, kAllOnes, true},
};

// Small heap buffers, so the address sanitizer reports any read beyond the 8 bytes, 2 indices or 2
// texts the probed pointer names.
struct Buffers {
  std::unique_ptr<std::uint8_t[]> bytes{new std::uint8_t[8]{'1', '2', '3', '4', '5', '6', '7', '8'}};
  std::unique_ptr<std::uint32_t[]> indices{new std::uint32_t[2]{1, 2}};
  std::unique_ptr<ConstStr[]> texts{new ConstStr[2]};
  std::unique_ptr<ConstStr[]> long_text{new ConstStr[1]};
};

// The slots with one argument replaced by the probe; false when the probe
// does not apply to that argument.
bool substitute(Slots& slots, const Arg& arg, const Probe& p, Buffers& b) {
  // Two valid 8-byte texts, used when a list probe's pointer must name real elements while its
  // count is impossible.
  b.texts[0] = ConstStr{b.bytes.get(), 8};
  b.texts[1] = ConstStr{b.bytes.get(), 8};
  switch (arg.slot) {
    case Slot::Text:
      // A text or a u32 path has no elements that carry a length, so element probes are skipped
      // for them.
      if (p.element) return false;
      slots.text[arg.index] = ConstStr{p.null_pointer ? nullptr : b.bytes.get(), p.count};
      return true;
    case Slot::Path:
      if (p.element) return false;
      slots.path[arg.index] = U32Array{p.null_pointer ? nullptr : b.indices.get(), p.count};
      return true;
    case Slot::List:
      // One element whose own length is impossible, so the list's count stays valid and the
      // element length check is reached.
      if (p.element) {
        b.long_text[0] = ConstStr{b.bytes.get(), p.count};
        slots.list[arg.index] = ConstStrArray{b.long_text.get(), 1};
      } else {
        slots.list[arg.index] = ConstStrArray{p.null_pointer ? nullptr : b.texts.get(), p.count};
      }
      return true;
  }
  return false;
}

// Checks the table itself. An asynchronous call reaching -253 must have passed every argument
// check. A local call failing with one of its arguments' codes would mean the probe test could
// pass by accident.
TEST(CApiSizes, ValidArgumentsPassEveryCheck) {
  // The table's own arguments: with them every asynchronous function gets as
  // far as its callback (a null one: -253, nothing started) and every local
  // one past its argument checks.
  const Valid v;
  for (const Function& f : functions(v)) {
    SCOPED_TRACE(f.name);
    HeapString out{nullptr, 0};
    // Asynchronous functions get a null output pointer, since they report through callbacks and
    // not through an output.
    const auto r = take(f.call(f.valid, Callbacks{nullptr, nullptr, nullptr}, f.asynchronous ? nullptr : &out));
    velto_dealloc_heap_string(out.ptr, out.len);
    if (f.asynchronous) {
      EXPECT_EQ(r.code, -253) << r.message;
    } else {
      for (const Arg& a : f.args) {
        if (!a.bytes_read_last) {
          EXPECT_NE(r.code, a.code) << a.name << ": " << r.message;
        }
      }
    }
  }
}

// For every function, argument and applicable probe, the call must fail with that argument's own
// code. It must never return -254, must store no output, and must make no callback.
TEST(CApiSizes, ImpossibleCountsAreRefusedWithTheArgumentsCode) {
  const Valid v;
  for (const Function& f : functions(v)) {
    for (const Arg& a : f.args) {
      for (const Probe& p : kProbes) {
        Slots slots = f.valid;
        Buffers buffers;
        if (!substitute(slots, a, p, buffers)) continue;
        SCOPED_TRACE(f.name + " " + a.name + ", " + p.name);
        // Only a null pointer on an argument where null reads as none; such a call continues past
        // the argument.
        const bool reads_as_none = a.null_is_none && p.null_pointer;
        CallbackRecorder rec;
        // Where the probe reads as none the call goes on: with a null
        // callback it stops there (-253) and starts nothing.
        const Callbacks cb = reads_as_none ? Callbacks{nullptr, nullptr, nullptr}
                                           : Callbacks{CallbackRecorder::single_cb, CallbackRecorder::double_cb, &rec};
        // The output is preset to a one-byte stack sentinel; the call stores nothing as long as
        // ptr and len stay unchanged.
        std::uint8_t sentinel[1] = {0};
        HeapString out{sentinel, 1};
        const auto r = take(f.call(slots, cb, &out));
        EXPECT_NE(r.code, -254) << r.message;
        if (reads_as_none) {
          EXPECT_NE(r.code, a.code) << r.message;
          // If the call replaced the sentinel, the library's string is released; the sentinel
          // itself is never passed to dealloc.
          if (out.ptr != sentinel) velto_dealloc_heap_string(out.ptr, out.len);
        } else {
          EXPECT_EQ(r.code, a.code) << r.message;
          EXPECT_TRUE(out.ptr == sentinel && out.len == 1) << "an output was stored";
        }
        EXPECT_TRUE(rec.calls().empty()) << "a callback followed";
      }
    }
  }
}

// Where the bounds lie (the most a function accepts still passes) and the
// texts of the refusals.
TEST(CApiSizes, BoundsAndTheirTexts) {
  const Valid v;
  const ConstStr share = cstr(v.sr25519);
  // Builds a list of ConstStr views over strings that live in path, which outlives the call, and
  // derives from the valid sr25519 share.
  const auto derive = [&](const std::vector<std::string>& path) {
    std::vector<ConstStr> texts;
    for (const auto& t : path) texts.push_back(cstr(t));
    HeapString out{nullptr, 0};
    const auto r = take(velto_sr25519_derive_pubkey(share, ConstStrArray{texts.data(), texts.size()}, &out));
    velto_dealloc_heap_string(out.ptr, out.len);
    return r;
  };
  // 255 junctions are derived; 256 are refused before any is read.
  EXPECT_EQ(derive(std::vector<std::string>(255, "1")).code, 0);
  const auto over = derive(std::vector<std::string>(256, "1"));
  EXPECT_EQ(over.code, -11);
  const std::string path_err =
      "Error Kind: Invalid derivation path: elements must be between 0 and ((2^31) - 1), Context: ";
  EXPECT_EQ(over.message, path_err + "Received a slice of length 256, but at most 255 elements are accepted");

  std::unique_ptr<std::uint8_t[]> small(new std::uint8_t[4]{'a', 'b', 'c', 'd'});
  // Claims 2^40 bytes over a 4-byte buffer; any read of its contents would overrun.
  const ConstStr huge{small.get(), k2Pow40};
  HeapString out{nullptr, 0};
  EXPECT_EQ(take(velto_sr25519_derive_pubkey(share, ConstStrArray{&huge, 1}, &out)).message,
            path_err + "Received a text of length 1099511627776, but at most 4294967295 bytes are accepted");
  // Only one ConstStr exists at &huge, so this passes only if the count of 2^64 − 1 is refused
  // before any element is looked at; the slice bound is reported, not the element's length.
  EXPECT_EQ(take(velto_sr25519_derive_pubkey(share, ConstStrArray{&huge, kAllOnes}, &out)).message,
            path_err + "Received a slice of length 18446744073709551615, but at most 255 elements are accepted");

  // Texts of a fixed size are refused by their length with their decoder's
  // own length text; the others with the bound.
  const auto sign = [&](ConstStr room, ConstStr msg_hash, ConstStr host) {
    return take(velto_ecdsa_sign(cstr(v.ecdsa), msg_hash, room, host, U32Array{nullptr, 0},
                                 CallbackRecorder::single_cb, nullptr))
        .message;
  };
  const ConstStr room = cstr(v.room), hash = cstr(v.msg_hash), host = cstr(v.host);
  EXPECT_EQ(sign(huge, hash, host),
            "Error Kind: Invalid UUID, Context: Invalid string length, expected 32 characters, found: 1099511627776");
  // With length 2^64 − 1 the UUID decoder reports the odd digit count rather than the length,
  // unlike the 2^40 case above.
  EXPECT_EQ(sign(ConstStr{small.get(), kAllOnes}, hash, host), "Error Kind: Invalid UUID, Context: Odd number of digits");
  EXPECT_EQ(sign(room, huge, host),
            "Error Kind: Invalid message, Context: Invalid Hex length, expected 64 hex chars, found: 1099511627776");
  EXPECT_EQ(sign(room, hash, huge), "Error Kind: Invalid host URL, Context: Invalid host address: uri too long");
  // A share text has no fixed size, so it is refused by the library's upper bound, and the output
  // pointer stays null.
  EXPECT_EQ(take(velto_ecdsa_get_xpub(huge, &out)).message,
            "Error Kind: Invalid secret Share, Context: Received a text of length 1099511627776, but at most 4458512 "
            "bytes are accepted");
  EXPECT_EQ(out.ptr, nullptr);
}

// The hashes have no result record: a length no buffer can have is a broken
// precondition and stops the process with its message before a byte is read.
TEST(CApiSizesDeathTest, HashesStopOnAnInputPastTheAddressSpace) {
  // The hash functions return no result code, so impossible lengths abort the process with a
  // message before any input byte is read. This covers both a real pointer with length 2^64 − 1
  // and a null pointer with length 2^40.
  std::unique_ptr<std::uint8_t[]> small(new std::uint8_t[4]{});
  std::uint8_t digest[32];
  for (auto* fn : {velto_sha256, velto_keccak256}) {
    EXPECT_DEATH(fn(small.get(), kAllOnes, digest), "len is larger than any input");
    EXPECT_DEATH(fn(nullptr, k2Pow40, digest), "ptr is null but len is not 0");
  }
}

}  // namespace c_api_sizes_test
}  // namespace velto::executor
