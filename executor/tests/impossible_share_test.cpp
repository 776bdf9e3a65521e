// Stored shares whose party id, threshold, number of parties or party map
// cannot belong to any key. The records read well (their readers take each
// field on its own), so every function that takes a share must refuse them
// when it reads the share: code -3, one text per record whatever the
// function, no callback and no task. Shares that real sessions and the
// committed vectors hold keep passing.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "executor/records/api_type.hpp"
#include "executor/bindings/velto.h"
#include "executor/records/bip340_share.hpp"
#include "executor/records/ed25519_share.hpp"
#include "executor/records/sr25519_share.hpp"
#include "executor/testing/ffi_recorder.hpp"
#include "executor/tests/refusals.hpp"
#include "executor/tests/share_fixtures.hpp"

namespace velto::executor {
namespace impossible_share_test {

using testing::CallbackRecorder;
using testing::cstr;
using testing::take;
using testing::refusal_texts::kHost;
using testing::refusal_texts::kRoom;
using testing::refusal_texts::kShareErr;

const std::string kBincode = "Invalid secret share: error deserializing bincode";
const std::string kCountField = "Invalid secret share: Invalid number of parties";

std::string threshold_text(int t, int n) {
  return "Invalid secret share: threshold " + std::to_string(t) + " is not between 1 and the number of parties " +
         std::to_string(n);
}
std::string parties_text(int n) {
  return "Invalid secret share: number of parties " + std::to_string(n) + " is not between 1 and 8192";
}
std::string party_id_text(int id, int n) {
  return "Invalid secret share: party id " + std::to_string(id) + " is not between 1 and the number of parties " +
         std::to_string(n);
}
std::string map_id_text(int id, int n) {
  return "Invalid secret share: party map holds party id " + std::to_string(id) +
         ", not between 1 and the number of parties " + std::to_string(n);
}
std::string own_entry_text(int id) {
  return "Invalid secret share: party map does not hold the own transport public key under party id " +
         std::to_string(id);
}

noise::NoiseKeyPair keypair(std::uint8_t start) {
  crypto::ByteArray<32> priv{};
  for (std::size_t i = 0; i < 32; ++i) priv[i] = static_cast<std::uint8_t>(start + i);
  return noise::keypair_from_private(priv).value();
}

// ---------------------------------------------------------------------------
// The functions that read a share, each called with one share text and
// otherwise acceptable arguments (the host names a port nobody listens on).

struct ShareFn {
  std::string name;
  // Starts a task, which calls back once, when it accepts its arguments.
  bool async;
  // An asynchronous call given a null context passes no callback: it checks
  // every argument and then refuses the missing callback (-253), starting
  // nothing.
  std::function<ResultFFI(const std::string& share, void* ctx)> call;
};

SingleCallback single_cb(void* ctx) { return ctx != nullptr ? &CallbackRecorder::single_cb : nullptr; }
DoubleCallback double_cb(void* ctx) { return ctx != nullptr ? &CallbackRecorder::double_cb : nullptr; }

const std::string kHash(64, '0');
const std::string kMessage = "00";
const ConstStrArray kNoIds{nullptr, 0};

const std::string& receiver() {
  static const std::string id = testing::new_identity().id;
  return id;
}

// A local function's output is given back; only the result counts here.
ResultFFI local(const std::function<ResultFFI(HeapString*)>& fn) {
  HeapString out{nullptr, 0};
  const ResultFFI r = fn(&out);
  velto_dealloc_heap_string(out.ptr, out.len);
  return r;
}

ShareFn local_fn(std::string name, ResultFFI (*fn)(ConstStr, HeapString*)) {
  return {std::move(name), false,
          [fn](const std::string& s, void*) { return local([&](HeapString* out) { return fn(cstr(s), out); }); }};
}

ShareFn local_path_fn(std::string name, ResultFFI (*fn)(ConstStr, U32Array, HeapString*)) {
  return {std::move(name), false, [fn](const std::string& s, void*) {
            return local([&](HeapString* out) { return fn(cstr(s), U32Array{nullptr, 0}, out); });
          }};
}

// The offline export of one array: the share alone, and the share after a
// good one (the first bad element refuses the call).
void add_offline_export(std::vector<ShareFn>& fns, ResultFFI (*fn)(ConstStrArray, HeapString*),
                        const std::string& good) {
  auto run = [fn](const std::vector<std::string>& texts) {
    std::vector<ConstStr> elements;
    for (const auto& t : texts) elements.push_back(cstr(t));
    return local([&](HeapString* out) { return fn(ConstStrArray{elements.data(), elements.size()}, out); });
  };
  fns.push_back({"offline export", false, [run](const std::string& s, void*) { return run({s}); }});
  fns.push_back({"offline export after a good share", false,
                 [run, good](const std::string& s, void*) { return run({good, s}); }});
}

// Refresh, reshare (remaining party) and export take the same arguments in
// every family.
using RefreshFn = ResultFFI (*)(ConstStr, DoubleCallback, void*, ConstStr, ConstStr);
using ReshareFn = ResultFFI (*)(std::uint16_t, ConstStr, ConstStrArray, ConstStr, ConstStr, DoubleCallback, void*);
using ExportFn = ResultFFI (*)(ConstStr, ConstStr, ConstStr, ConstStr, SingleCallback, void*);

void add_renewals(std::vector<ShareFn>& fns, RefreshFn refresh, ReshareFn reshare, ExportFn export_key) {
  fns.push_back({"refresh", true, [refresh](const std::string& s, void* ctx) {
                   return refresh(cstr(s), double_cb(ctx), ctx, cstr(kRoom), cstr(kHost));
                 }});
  fns.push_back({"reshare remaining party", true, [reshare](const std::string& s, void* ctx) {
                   return reshare(2, cstr(s), kNoIds, cstr(kRoom), cstr(kHost), double_cb(ctx), ctx);
                 }});
  fns.push_back({"export", true, [export_key](const std::string& s, void* ctx) {
                   return export_key(cstr(s), cstr(receiver()), cstr(kRoom), cstr(kHost),
                                     single_cb(ctx), ctx);
                 }});
}

std::vector<ShareFn> ecdsa_fns(const std::string& good) {
  std::vector<ShareFn> fns = {
      {"sign", true,
       [](const std::string& s, void* ctx) {
         return velto_ecdsa_sign(cstr(s), cstr(kHash), cstr(kRoom), cstr(kHost), U32Array{nullptr, 0},
                                 single_cb(ctx), ctx);
       }},
      local_path_fn("derive pubkey", velto_ecdsa_derive_pubkey),
      local_fn("get xpub", velto_ecdsa_get_xpub),
      local_fn("get export id", velto_ecdsa_get_export_id),
  };
  add_renewals(fns, velto_ecdsa_refresh, velto_ecdsa_reshare_remaining_party, velto_ecdsa_export_full_private_key);
  add_offline_export(fns, velto_ecdsa_offline_export_full_private_key, good);
  return fns;
}

std::vector<ShareFn> ed25519_fns(const std::string& good) {
  std::vector<ShareFn> fns = {
      {"sign", true,
       [](const std::string& s, void* ctx) {
         return velto_ed25519_sign(cstr(s), cstr(kMessage), cstr(kRoom), cstr(kHost), U32Array{nullptr, 0},
                                   single_cb(ctx), ctx);
       }},
      local_path_fn("derive pubkey", velto_ed25519_derive_pubkey),
      local_fn("get spub", velto_ed25519_get_spub),
      local_fn("get export id", velto_ed25519_get_export_id),
  };
  add_renewals(fns, velto_ed25519_refresh, velto_ed25519_reshare_remaining_party,
               velto_ed25519_export_full_private_key);
  add_offline_export(fns, velto_ed25519_offline_export_full_private_key, good);
  return fns;
}

std::vector<ShareFn> exportable_fns(const std::string& good) {
  std::vector<ShareFn> fns = {
      {"sign", true,
       [](const std::string& s, void* ctx) {
         return velto_exportable_ed25519_sign(cstr(s), cstr(kMessage), cstr(kRoom), cstr(kHost),
                                              single_cb(ctx), ctx);
       }},
      local_fn("get pubkey", velto_exportable_ed25519_get_pubkey),
      local_fn("get export id", velto_exportable_ed25519_get_export_id),
  };
  add_renewals(fns, velto_exportable_ed25519_refresh, velto_exportable_ed25519_reshare_remaining_party,
               velto_exportable_ed25519_export_full_private_key);
  add_offline_export(fns, velto_exportable_ed25519_offline_export_full_private_key, good);
  return fns;
}

std::vector<ShareFn> sr25519_fns(const std::string& good) {
  std::vector<ShareFn> fns = {
      {"sign", true,
       [](const std::string& s, void* ctx) {
         return velto_sr25519_sign(cstr(s), cstr(kMessage), cstr(kRoom), cstr(kHost), kNoIds,
                                   single_cb(ctx), ctx);
       }},
      local_fn("get pubkey", velto_sr25519_get_pubkey),
      {"derive pubkey", false,
       [](const std::string& s, void*) {
         return local([&](HeapString* out) { return velto_sr25519_derive_pubkey(cstr(s), kNoIds, out); });
       }},
      local_fn("get export id", velto_sr25519_get_export_id),
  };
  add_renewals(fns, velto_sr25519_refresh, velto_sr25519_reshare_remaining_party,
               velto_sr25519_export_full_private_key);
  add_offline_export(fns, velto_sr25519_offline_export_full_private_key, good);
  return fns;
}

std::vector<ShareFn> bip340_fns(const std::string& good) {
  std::vector<ShareFn> fns = {
      {"sign", true,
       [](const std::string& s, void* ctx) {
         return velto_bip340_sign(cstr(s), cstr(kMessage), single_cb(ctx), cstr(kRoom), cstr(kHost),
                                  U32Array{nullptr, 0}, cstr(""), ctx);
       }},
      local_fn("get xpub", velto_bip340_get_xpub),
      {"derive tweak pubkey", false,
       [](const std::string& s, void*) {
         return local([&](HeapString* out) {
           return velto_bip340_derive_tweak_pubkey(cstr(s), U32Array{nullptr, 0}, cstr(""), out);
         });
       }},
      local_fn("get export id", velto_bip340_get_export_id),
  };
  add_renewals(fns, velto_bip340_refresh, velto_bip340_reshare_remaining_party,
               velto_bip340_export_full_private_key);
  add_offline_export(fns, velto_bip340_offline_export_full_private_key, good);
  return fns;
}

// ---------------------------------------------------------------------------
// Records.

struct BadRecord {
  std::string name;
  std::string text;
  // The Context after "Invalid secret Share".
  std::string context;
};

// Every function refuses every record with -3 and the record's one text, and
// never calls back. A call that was accepted is waited for, so that the
// failure is reported rather than left running.
void expect_refused_everywhere(const std::vector<ShareFn>& fns, const std::vector<BadRecord>& records) {
  for (const BadRecord& record : records) {
    for (const ShareFn& fn : fns) {
      SCOPED_TRACE(record.name + " / " + fn.name);
      CallbackRecorder rec;
      const auto r = take(fn.call(record.text, &rec));
      EXPECT_EQ(r.code, -3);
      EXPECT_EQ(r.message, kShareErr + record.context);
      if (r.code == 0 && fn.async) rec.wait_for(1);
      EXPECT_TRUE(rec.calls().empty());
    }
  }
}

// A usable share passes the share argument of every function: a local one
// does not answer -3, an asynchronous one, called without a callback, gets
// past every argument to the missing callback (-253) and starts nothing.
void expect_accepted_everywhere(const std::vector<ShareFn>& fns, const std::string& name, const std::string& text) {
  for (const ShareFn& fn : fns) {
    SCOPED_TRACE(name + " / " + fn.name);
    const auto r = take(fn.call(text, nullptr));
    if (fn.async) {
      EXPECT_EQ(r.code, -253) << r.message;
    } else {
      EXPECT_NE(r.code, -3) << r.message;
    }
  }
}

// The id and counts of any variant of the ECDSA and Ed25519 records.
template <class Share>
void set_counts(Share& share, std::uint16_t id, std::uint16_t t, std::uint16_t n) {
  std::visit(
      [&](auto& key) {
        if constexpr (requires { key.key_pair; }) {
          key.key_pair.party_id = PartyId::unchecked(id);
          key.key_pair.threshold = t;
          key.key_pair.num_parties = n;
        } else {
          key.party_id = PartyId::unchecked(id);
          key.threshold = t;
          key.num_parties = n;
        }
      },
      share.key_share);
}

const test::ShareFixture& ed25519_fixture(const std::string& name) {
  static const std::vector<test::ShareFixture> all = test::load_share_fixtures("share_ed25519_records.txt");
  for (const auto& f : all) {
    if (f.name() == name) return f;
  }
  throw std::runtime_error("no Ed25519 share fixture " + name);
}

// A 2-of-3 record of party 2 whose map lists the others (1 and 3), with each
// impossible id or count, with a map that names a fourth party, and with one
// that names the own id under another party's key. The
// readers of some variants refuse a zero count or one above 8192 already,
// each with its own text (`zero_count`, `large_count`).
template <class Share, class Decode, class Encode>
std::vector<BadRecord> bad_variants(const std::string& label, const std::string& good, Decode decode, Encode encode,
                                    const std::string& zero_count, const std::optional<std::string>& large_count) {
  // `listed`: an id put into the map with a key that is not the own one.
  auto with = [&](std::uint16_t id, std::uint16_t t, std::uint16_t n, std::optional<std::uint16_t> listed) {
    Share share = decode(good).value();
    set_counts(share, id, t, n);
    if (listed) share.partyid_pubkey_map.insert_or_assign(PartyId::unchecked(*listed), keypair(90).public_key());
    return encode(share);
  };
  return {
      {label + " threshold 0", with(2, 0, 3, {}), zero_count},
      {label + " threshold above n", with(2, 4, 3, {}), threshold_text(4, 3)},
      {label + " threshold 9000", with(2, 9000, 3, {}), large_count.value_or(threshold_text(9000, 3))},
      {label + " 9000 parties", with(2, 2, 9000, {}), large_count.value_or(parties_text(9000))},
      {label + " own id above n", with(4, 2, 3, {}), party_id_text(4, 3)},
      {label + " map names a fourth party", with(2, 2, 3, 4), map_id_text(4, 3)},
      {label + " another key under the own id", with(2, 2, 3, 2), own_entry_text(2)},
  };
}

// ---------------------------------------------------------------------------
// ECDSA: tags 0 and 1 (fixed width), 2 (protocol 1.1.0) and 3.

TEST(ImpossibleShares, EcdsaRecordsAreRefusedAlikeEverywhere) {
  const std::string good = test::share_fixture("latest").at("record");
  std::vector<BadRecord> records;
  for (const auto& [fixture, fixed] :
       std::vector<std::pair<std::string, bool>>{{"v1", true}, {"v2", true}, {"v1_1_0", false}, {"latest", false}}) {
    const std::string field = fixed ? kBincode : kCountField;
    auto more = bad_variants<EcdsaStorableSecretShare>(fixture, test::share_fixture(fixture).at("record"),
                                                       ecdsa_share_decode, ecdsa_share_encode, field, field);
    records.insert(records.end(), more.begin(), more.end());
  }
  expect_refused_everywhere(ecdsa_fns(good), records);
}

TEST(ImpossibleShares, UsableEcdsaRecordsPassEverywhere) {
  const auto fns = ecdsa_fns(test::share_fixture("latest").at("record"));
  for (const char* name : {"v1", "v2", "v1_1_0", "v1_1_0_states", "latest", "latest_empty_map", "latest_300_peers"}) {
    expect_accepted_everywhere(fns, name, test::share_fixture(name).at("record"));
  }
}

// ---------------------------------------------------------------------------
// Ed25519: V1 and V2 (fixed width, no upper bound on their counts; V1 is
// upgraded when used) and Latest.

TEST(ImpossibleShares, Ed25519RecordsAreRefusedAlikeEverywhere) {
  const std::string good = ed25519_fixture("ed_latest").at("record");
  std::vector<BadRecord> records;
  for (const char* fixture : {"ed_v1", "ed_v2"}) {
    auto more = bad_variants<Ed25519StorableSecretShare>(fixture, ed25519_fixture(fixture).at("record"),
                                                         ed25519_share_decode, ed25519_share_encode, kBincode,
                                                         std::nullopt);
    records.insert(records.end(), more.begin(), more.end());
  }
  auto latest = bad_variants<Ed25519StorableSecretShare>("ed_latest", good, ed25519_share_decode,
                                                         ed25519_share_encode, kCountField, kCountField);
  records.insert(records.end(), latest.begin(), latest.end());
  expect_refused_everywhere(ed25519_fns(good), records);
}

TEST(ImpossibleShares, UsableEd25519RecordsPassEverywhere) {
  const auto fns = ed25519_fns(ed25519_fixture("ed_latest").at("record"));
  for (const char* name : {"ed_v1", "ed_v2", "ed_latest", "ed_latest_empty_map"}) {
    expect_accepted_everywhere(fns, name, ed25519_fixture(name).at("record"));
  }
}

// ---------------------------------------------------------------------------
// Exportable Ed25519: the FROST half with the map, and the seed-share half on
// its own counts.

TEST(ImpossibleShares, ExportableEd25519RecordsAreRefusedAlikeEverywhere) {
  const std::string good = ed25519_fixture("exportable").at("record");
  using Frost = frost::FrostKeyShare;
  using Seed = frost::PreimageShare;
  auto with = [&](const std::function<void(Frost&, Seed&, PartyPubkeyMap&)>& change) {
    ExportableEd25519StorableSecretShare share = exportable_ed25519_share_decode(good).value();
    change(share.key_share.key_share, share.key_share.preimage_share, share.partyid_pubkey_map);
    return exportable_ed25519_share_encode(share);
  };
  const std::vector<BadRecord> records = {
      {"threshold 0", with([](Frost& k, Seed&, PartyPubkeyMap&) { k.threshold = 0; }), kCountField},
      {"threshold above n", with([](Frost& k, Seed&, PartyPubkeyMap&) { k.threshold = 4; }), threshold_text(4, 3)},
      {"9000 parties", with([](Frost& k, Seed&, PartyPubkeyMap&) { k.num_parties = 9000; }), kCountField},
      {"own id above n", with([](Frost& k, Seed&, PartyPubkeyMap&) { k.party_id = PartyId::unchecked(4); }),
       party_id_text(4, 3)},
      {"map names a fourth party",
       with([](Frost&, Seed&, PartyPubkeyMap& m) { m.emplace(PartyId::unchecked(4), keypair(90).public_key()); }),
       map_id_text(4, 3)},
      {"seed threshold 0", with([](Frost&, Seed& s, PartyPubkeyMap&) { s.threshold = 0; }), kCountField},
      {"seed threshold above n", with([](Frost&, Seed& s, PartyPubkeyMap&) { s.threshold = 4; }),
       "Invalid secret share: seed share threshold 4 is not between 1 and the number of parties 3"},
      {"seed 9000 parties", with([](Frost&, Seed& s, PartyPubkeyMap&) { s.num_parties = 9000; }), kCountField},
      {"seed own id above n", with([](Frost&, Seed& s, PartyPubkeyMap&) { s.party_id = PartyId::unchecked(4); }),
       "Invalid secret share: seed share party id 4 is not between 1 and the number of parties 3"},
  };
  expect_refused_everywhere(exportable_fns(good), records);
}

TEST(ImpossibleShares, UsableExportableEd25519RecordsPassEverywhere) {
  const auto fns = exportable_fns(ed25519_fixture("exportable").at("record"));
  // The two halves of a record need not share the party id.
  for (const char* name : {"exportable", "exportable_ids_differ"}) {
    expect_accepted_everywhere(fns, name, ed25519_fixture(name).at("record"));
  }
}

// ---------------------------------------------------------------------------
// sr25519 and BIP340: their maps list every party, the own one included, so
// the own transport public key must stand under the own id.

Sr25519StorableSecretShare sr25519_share() {
  const noise::NoiseKeyPair own = keypair(1);
  return Sr25519StorableSecretShare{
      frost::Sr25519KeyShare{crypto::RistrettoPoint::base_mul(crypto::EdScalar::from_u64(5)),
                             crypto::EdScalar::from_u64(7), PartyId::unchecked(2), 3, 2},
      own,
      {{PartyId::unchecked(1), keypair(40).public_key()},
       {PartyId::unchecked(2), own.public_key()},
       {PartyId::unchecked(3), keypair(80).public_key()}}};
}

Bip340StorableSecretShare bip340_share() {
  const noise::NoiseKeyPair own = keypair(1);
  return Bip340StorableSecretShare{
      bip340::Bip340KeyShare{crypto::Scalar::from_u64(7), crypto::ByteArray<32>{},
                             crypto::Point::base_mul(crypto::Scalar::from_u64(5)), PartyId::unchecked(2), 2, 3},
      own,
      {{PartyId::unchecked(1), keypair(40).public_key()},
       {PartyId::unchecked(2), own.public_key()},
       {PartyId::unchecked(3), keypair(80).public_key()}}};
}

// The same cases for both records; `key` ties the own id, t and n.
template <class Share, class Key, class Encode>
std::vector<BadRecord> bad_named_records(const Share& good, Key key, Encode encode) {
  auto with = [&](const std::function<void(Share&)>& change) {
    Share share = good;
    change(share);
    return encode(share);
  };
  auto counts = [&](std::uint16_t id, std::uint16_t t, std::uint16_t n) {
    return with([&](Share& s) { key(s) = std::make_tuple(PartyId::unchecked(id), t, n); });
  };
  return {
      {"threshold 0", counts(2, 0, 3), kCountField},
      {"threshold above n", counts(2, 4, 3), threshold_text(4, 3)},
      {"9000 parties", counts(2, 2, 9000), kCountField},
      {"own id above n", counts(4, 2, 3), party_id_text(4, 3)},
      {"map names a fourth party",
       with([](Share& s) { s.partyid_pubkey_map.emplace(PartyId::unchecked(4), keypair(90).public_key()); }),
       map_id_text(4, 3)},
      {"own id missing from the map", with([](Share& s) { s.partyid_pubkey_map.erase(PartyId::unchecked(2)); }),
       own_entry_text(2)},
      {"another key under the own id",
       with([](Share& s) { s.partyid_pubkey_map.at(PartyId::unchecked(2)) = keypair(60).public_key(); }),
       own_entry_text(2)},
  };
}

TEST(ImpossibleShares, Sr25519RecordsAreRefusedAlikeEverywhere) {
  const Sr25519StorableSecretShare good = sr25519_share();
  const auto fns = sr25519_fns(sr25519_share_encode(good));
  auto key = [](Sr25519StorableSecretShare& s) {
    return std::tie(s.key_share.own_id, s.key_share.threshold, s.key_share.num_parties);
  };
  expect_refused_everywhere(fns, bad_named_records(good, key, sr25519_share_encode));
  expect_accepted_everywhere(fns, "usable", sr25519_share_encode(good));
}

TEST(ImpossibleShares, Bip340RecordsAreRefusedAlikeEverywhere) {
  const Bip340StorableSecretShare good = bip340_share();
  const auto fns = bip340_fns(bip340_share_encode(good));
  auto key = [](Bip340StorableSecretShare& s) {
    return std::tie(s.key_share.party_id, s.key_share.threshold, s.key_share.num_parties);
  };
  expect_refused_everywhere(fns, bad_named_records(good, key, bip340_share_encode));
  expect_accepted_everywhere(fns, "usable", bip340_share_encode(good));
}

// ---------------------------------------------------------------------------
// The committed vectors: every record the readers accept holds what a key
// can hold, but the one made to show that the fixed-width reader lets any
// party id through.

TEST(ImpossibleShares, CommittedRecordsPassTheCheck) {
  for (const auto& f : test::share_fixtures()) {
    SCOPED_TRACE(f.name());
    auto share = ecdsa_share_decode(f.at("record"));
    ASSERT_TRUE(share) << share.error().display();
    auto usable = ecdsa_share_check(*share);
    if (f.name() == "v2_largest_counts") {
      ASSERT_FALSE(usable);
      EXPECT_EQ(usable.error().display(), party_id_text(65535, 8192));
    } else {
      EXPECT_TRUE(usable) << usable.error().display();
    }
  }
  for (const auto& f : test::load_share_fixtures("share_ed25519_records.txt")) {
    SCOPED_TRACE(f.name());
    if (f.has("seed_share")) {
      auto share = exportable_ed25519_share_decode_checked(f.at("record"));
      EXPECT_TRUE(share) << share.error().display();
    } else {
      auto share = ed25519_share_decode_checked(f.at("record"));
      EXPECT_TRUE(share) << share.error().display();
    }
  }
}

}  // namespace impossible_share_test
}  // namespace velto::executor
