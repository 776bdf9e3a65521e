// The argument checks of the exportable Ed25519 functions, driven as a C
// caller drives them: the order in which each function checks its
// arguments, with the code and text of the first failure, and the local
// functions' refusals. A refused call starts nothing, so no callback may
// follow.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "executor/bindings/velto.h"
#include "executor/records/ed25519_share.hpp"
#include "executor/testing/ffi_recorder.hpp"
#include "noise-kk/keys.hpp"
#include "velto-frost-ed25519/exportable.hpp"

namespace velto::executor {
namespace exportable_ed25519_args_test {

using testing::CallbackRecorder;
using testing::cstr;
using testing::take;

// A one-party exportable share of a fixed seed.
std::string one_party_share() {
  // The seed is the bytes 1 through 32; LocalFunctions rebuilds its hex from the same loop, so the
  // two loops must stay in step.
  crypto::SecretArray<32> seed;
  for (std::size_t i = 0; i < 32; ++i) seed[i] = static_cast<std::uint8_t>(i + 1);
  // EXPECT_TRUE is used rather than ASSERT_TRUE because gtest's ASSERT macros can only return from
  // a function that returns void, and this one returns a string.
  auto key = frost::exportable_mask_preimage(seed);
  EXPECT_TRUE(key.has_value());
  noise::NoiseKeyPair transport = noise::generate_ephemeral();
  // The map holds only party 1, matching the one-party key, and ties that party to the transport
  // key just generated.
  PartyPubkeyMap map{{PartyId::unchecked(1), transport.public_key()}};
  // The encoded share bundles the key share, the transport key pair and the party map; get_pubkey,
  // get_export_id and the offline export read each of these back.
  return exportable_ed25519_share_encode({std::move(*key), transport, map});
}

// Inputs of one call: valid unless a case overrides them.
struct Inputs {
  std::string host = "127.0.0.1:1";
  // A valid room is 32 hex digits, in mixed case here; the failing cases replace it with "xyz".
  std::string room = "0123456789abcdef0123456789ABCDEF";
  // n 3 and t 2 sit inside the 1..=8192 range that the party-count messages below quote.
  std::uint16_t n = 3;
  std::uint16_t t = 2;
  // The padded hex strings are appended rather than added: GCC 12 reports an
  // out-of-bounds copy (a false -Warray-bounds) in a temporary string plus a
  // literal.
  std::string keygen_secret = std::string(62, '0').append("09");
  std::vector<std::string> ids;
  // When set, Args::ids passes a null pointer with a nonzero length instead of the texts.
  bool null_ids = false;
  // Each Inputs builds a fresh share with a new ephemeral transport key, so no case reuses
  // another's share.
  std::string share = one_party_share();
  std::string message = "00ff";
  std::string export_to = testing::new_identity().id;
  std::string private_key = std::string(63, '0').append("1");
  bool null_callback = false;
  bool null_host = false;
};

// Holds the ConstStr views of the ids so that the array passed to the call stays alive until the
// call returns; each lambda keeps its Args local for exactly that span.
struct Args {
  std::vector<ConstStr> id_texts;
  ConstStrArray ids(const Inputs& in) {
    // data() is taken only after every push_back, because a later reallocation would leave an
    // earlier pointer dangling.
    for (const auto& s : in.ids) id_texts.push_back(cstr(s));
    // A null pointer paired with length 3, like the null host's length 5, reaches the check that a
    // non-empty slice has a pointer.
    if (in.null_ids) return ConstStrArray{nullptr, 3};
    return ConstStrArray{id_texts.data(), id_texts.size()};
  }
};

// The length 5 shows up in the expected text "Received a slice with null pointer, but length: 5".
ConstStr host(const Inputs& in) { return in.null_host ? ConstStr{nullptr, 5} : cstr(in.host); }
// The key-producing functions take the double callback; sign and export take the single one.
DoubleCallback dcb(const Inputs& in) { return in.null_callback ? nullptr : &CallbackRecorder::double_cb; }
SingleCallback scb(const Inputs& in) { return in.null_callback ? nullptr : &CallbackRecorder::single_cb; }

using Function = std::function<ResultFFI(const Inputs&, CallbackRecorder&)>;

// Each Function adapts one exported function's own argument order to Inputs, so a case can swap
// the function without changing how it builds its inputs.
const Function kSample = [](const Inputs& in, CallbackRecorder& rec) {
  Args a;
  return velto_exportable_ed25519_sample_key(in.n, in.t, cstr(in.keygen_secret), cstr(in.room), host(in), a.ids(in),
                                             dcb(in), &rec);
};
const Function kReceive = [](const Inputs& in, CallbackRecorder& rec) {
  Args a;
  return velto_exportable_ed25519_receive_key(in.n, in.t, cstr(in.keygen_secret), cstr(in.room), host(in),
                                              a.ids(in), dcb(in), &rec);
};
const Function kSign = [](const Inputs& in, CallbackRecorder& rec) {
  return velto_exportable_ed25519_sign(cstr(in.share), cstr(in.message), cstr(in.room), host(in), scb(in), &rec);
};
const Function kRefresh = [](const Inputs& in, CallbackRecorder& rec) {
  // Refresh takes the callback and its context before the room and host, unlike the others.
  return velto_exportable_ed25519_refresh(cstr(in.share), dcb(in), &rec, cstr(in.room), host(in));
};
const Function kReshareNew = [](const Inputs& in, CallbackRecorder& rec) {
  Args a;
  return velto_exportable_ed25519_reshare_new_party(in.t, cstr(in.keygen_secret), a.ids(in), cstr(in.room),
                                                    host(in), dcb(in), &rec);
};
const Function kReshareRemaining = [](const Inputs& in, CallbackRecorder& rec) {
  Args a;
  return velto_exportable_ed25519_reshare_remaining_party(in.t, cstr(in.share), a.ids(in), cstr(in.room), host(in),
                                                          dcb(in), &rec);
};
const Function kExport = [](const Inputs& in, CallbackRecorder& rec) {
  return velto_exportable_ed25519_export_full_private_key(cstr(in.share), cstr(in.export_to), cstr(in.room),
                                                          host(in), scb(in), &rec);
};
const Function kRecipient = [](const Inputs& in, CallbackRecorder& rec) {
  Args a;
  return velto_exportable_ed25519_import_private_key_recipient(in.t, cstr(in.keygen_secret), a.ids(in),
                                                               cstr(in.room), host(in), dcb(in), &rec);
};
const Function kImporter = [](const Inputs& in, CallbackRecorder& rec) {
  Args a;
  // The private key comes before the keygen secret and ids in this argument list, yet the importer
  // case shows the ids checked first.
  return velto_exportable_ed25519_import_private_key_importer(in.t, cstr(in.private_key), cstr(in.keygen_secret),
                                                              cstr(in.room), host(in), a.ids(in), dcb(in), &rec);
};

// change edits a default Inputs, and code is the result code the first failing check must give.
struct Case {
  const char* name;
  Function fn;
  std::function<void(Inputs&)> change;
  int code;
  std::string message;  // the whole message; empty: only its start is "Error Kind: "
};

const std::string kRoomText = "Error Kind: Invalid UUID";
const std::string kHostText = "Error Kind: Invalid host URL";

TEST(ExportableEd25519Args, ChecksInTheirOrder) {
  // Applied to receive, this yields -1 in the case list, the code the room check returns.
  auto bad_room = [](Inputs& in) { in.room = "xyz"; };
  // With both the host and the room bad, code -2 (the host's) shows that the host is checked
  // before the room.
  auto bad_host_and_room = [](Inputs& in) {
    in.host = "";
    in.room = "xyz";
  };
  // Where a case breaks two arguments, its expected code names the one checked first, which fixes
  // that pair's order.
  const Case cases[] = {
      {"sample: host before room", kSample, bad_host_and_room, -2, ""},
      {"receive: room", kReceive, bad_room, -1, ""},
      {"sample: n 0", kSample, [](Inputs& in) { in.n = 0; }, -6,
       "Error Kind: Invalid number of parties, Context: invalid number of parties: 0 (must be between 1..=8192)"},
      {"sample: n 8193", kSample, [](Inputs& in) { in.n = 8193; }, -6,
       "Error Kind: Invalid number of parties, Context: invalid number of parties: 8193 (must be between 1..=8192)"},
      {"receive: t 0 after n", kReceive, [](Inputs& in) { in.t = 0; }, -6,
       "Error Kind: Invalid number of parties, Context: invalid number of parties: 0 (must be between 1..=8192)"},
      {"sample: keygen secret", kSample, [](Inputs& in) { in.keygen_secret = "zz"; }, -9, ""},
      {"sample: keygen id", kSample, [](Inputs& in) { in.ids = {"not base58 0"}; }, -10, ""},
      {"sign: null host with a length", kSign, [](Inputs& in) { in.null_host = true; }, -2,
       "Error Kind: Invalid host URL, Context: Received a slice with null pointer, but length: 5"},
      {"sign: odd message before the share", kSign,
       [](Inputs& in) {
         // An odd-length message together with an undecodable share gives -4, so the message is
         // checked before the share.
         in.message = "abc";
         in.share = "zz";
       },
       -4, ""},
      {"sign: share", kSign, [](Inputs& in) { in.share = "00"; }, -3, ""},
      {"refresh: share", kRefresh, [](Inputs& in) { in.share = ""; }, -3, ""},
      {"reshare new: threshold", kReshareNew, [](Inputs& in) { in.t = 0; }, -6, ""},
      {"reshare remaining: share before ids", kReshareRemaining,
       [](Inputs& in) {
         // The share fails with -3 before the bad id is reached.
         in.share = "00";
         in.ids = {"bad"};
       },
       -3, ""},
      {"export: share before export_to", kExport,
       [](Inputs& in) {
         // Again -3: the share is checked before export_to.
         in.share = "00";
         in.export_to = "bad";
       },
       -3, ""},
      {"export: export_to", kExport, [](Inputs& in) { in.export_to = ""; }, -10, ""},
      {"recipient: keygen secret", kRecipient, [](Inputs& in) { in.keygen_secret = ""; }, -9, ""},
      {"importer: keygen id before private key", kImporter,
       [](Inputs& in) {
         // The short private key would give -15, as the next case shows, but the bad id's -10
         // comes first.
         in.private_key = "00";
         in.ids = {"bad"};
       },
       -10, ""},
      {"importer: private key last", kImporter, [](Inputs& in) { in.private_key = std::string(62, 'f'); }, -15, ""},
      {"null callback after the arguments", kRefresh, [](Inputs& in) { in.null_callback = true; }, -253, ""},
      {"null callback, a bad argument first", kSign,
       [](Inputs& in) {
         // A bad message together with a null callback gives -4 rather than -253, so every
         // argument is checked before the callback.
         in.null_callback = true;
         in.message = "0";
       },
       -4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Inputs per case keeps one case's changes out of the next.
    Inputs in;
    c.change(in);
    CallbackRecorder rec;
    const auto r = take(c.fn(in, rec));
    EXPECT_EQ(r.code, c.code) << r.message;
    if (c.message.empty()) {
      EXPECT_TRUE(r.message.starts_with("Error Kind: ")) << r.message;
    } else {
      EXPECT_EQ(r.message, c.message);
    }
    // A refused call starts no protocol, so the recorder must hold no calls.
    EXPECT_TRUE(rec.calls().empty());
  }
}

TEST(ExportableEd25519Args, LocalFunctions) {
  const std::string share = one_party_share();
  // The decoded share supplies the expected values for each local function.
  const auto decoded = exportable_ed25519_share_decode(share);
  ASSERT_TRUE(decoded.has_value());

  // out starts null so that the failure checks below can see whether anything was stored.
  HeapString out{nullptr, 0};
  auto r = take(velto_exportable_ed25519_get_pubkey(cstr(share), &out));
  ASSERT_EQ(r.code, 0) << r.message;
  // get_pubkey returns the hex of the share's public key.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.ptr), out.len),
            crypto::hex_encode(decoded->key_share.key_share.public_key.to_bytes()));
  // Each returned string is freed with its pointer and length before out is reused.
  velto_dealloc_heap_string(out.ptr, out.len);

  out = HeapString{nullptr, 0};
  r = take(velto_exportable_ed25519_get_export_id(cstr(share), &out));
  ASSERT_EQ(r.code, 0) << r.message;
  // The export id is the display form of the share's transport public key.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.ptr), out.len),
            decoded->transport_keypair.public_key().display());
  velto_dealloc_heap_string(out.ptr, out.len);

  // A one-party key rebuilds from its one share.
  const ConstStr one[] = {cstr(share)};
  out = HeapString{nullptr, 0};
  r = take(velto_exportable_ed25519_offline_export_full_private_key(ConstStrArray{one, 1}, &out));
  ASSERT_EQ(r.code, 0) << r.message;
  // The seed bytes 1..32 encode one at a time as "01", "02", … "20", and the full private key is
  // that seed hex followed by the public key's hex.
  std::string seed_hex;
  for (std::size_t i = 0; i < 32; ++i) seed_hex += crypto::hex_encode(crypto::Bytes{static_cast<std::uint8_t>(i + 1)});
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.ptr), out.len),
            seed_hex + crypto::hex_encode(decoded->key_share.key_share.public_key.to_bytes()));
  velto_dealloc_heap_string(out.ptr, out.len);

  // The share is checked before the out-pointer; nothing is stored on failure.
  for (auto fn : {&velto_exportable_ed25519_get_pubkey, &velto_exportable_ed25519_get_export_id}) {
    out = HeapString{nullptr, 0};
    // "zz" is not hex, and its -3 rather than -253 shows the share is checked before the null
    // out-pointer.
    EXPECT_EQ(take(fn(cstr("zz"), nullptr)).code, -3);
    // "00" is valid hex but not a share, so it also fails with -3.
    EXPECT_EQ(take(fn(cstr("00"), &out)).code, -3);
    EXPECT_EQ(out.ptr, nullptr);
    // Only with a valid share does the null out-pointer give -253.
    EXPECT_EQ(take(fn(cstr(share), nullptr)).code, -253);
  }
  EXPECT_EQ(take(velto_exportable_ed25519_offline_export_full_private_key(ConstStrArray{one, 1}, nullptr)).code,
            -253);
  const ConstStr bad[] = {cstr(share), cstr("00")};
  // One bad share among two fails the whole offline export with -3.
  EXPECT_EQ(take(velto_exportable_ed25519_offline_export_full_private_key(ConstStrArray{bad, 2}, &out)).code, -3);
}

}  // namespace exportable_ed25519_args_test
}  // namespace velto::executor
