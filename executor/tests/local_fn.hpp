// Test support for the local (synchronous) functions of every family, driven
// as a C caller drives them: the outcome of one call with the out-pointer's
// target watched, check-order tables, the message texts those tables share,
// and BIP32 test vectors 1 and 2 (the master key of vector 1 from testdata).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crypto/bytes.hpp"
#include "crypto/codec.hpp"
#include "executor/bindings/velto.h"
#include "executor/testing/ffi_recorder.hpp"

namespace velto::executor::testing::local_fn {

// What a synchronous call left behind.
struct Outcome {
  testing::Result result;
  std::optional<std::string> out;  // the text stored through the out-pointer
  bool out_untouched = false;      // the target still holds the sentinel
};

// Runs `call` with a sentinel-filled target (or a null out-pointer).
inline Outcome run(const std::function<ResultFFI(HeapString*)>& call, bool null_out = false) {
  static std::uint8_t sentinel_bytes[4] = {1, 2, 3, 4};
  const HeapString sentinel{sentinel_bytes, sizeof sentinel_bytes};
  HeapString target = sentinel;
  Outcome o;
  o.result = take(call(null_out ? nullptr : &target));
  o.out_untouched = target.ptr == sentinel.ptr && target.len == sentinel.len;
  if (!o.out_untouched) {
    o.out = std::string(reinterpret_cast<const char*>(target.ptr), target.len);
    velto_dealloc_heap_string(target.ptr, target.len);
  }
  return o;
}

// Expects success and returns the output text.
inline std::string ok(const Outcome& o) {
  EXPECT_EQ(o.result.code, 0) << o.result.message;
  EXPECT_TRUE(o.result.message_null);
  EXPECT_TRUE(o.out.has_value());
  return o.out.value_or("");
}

inline U32Array path_of(const std::vector<std::uint32_t>& p) { return U32Array{p.empty() ? nullptr : p.data(), p.size()}; }

// A function of one text and the out-pointer (the xpub or export id of a
// share).
inline Outcome text_call(ResultFFI (*fn)(ConstStr, HeapString*), const std::string& arg, bool null_out = false) {
  return run([&](HeapString* out) { return fn(cstr(arg), out); }, null_out);
}

// An offline export over the texts (a null array for none).
inline Outcome offline_call(ResultFFI (*fn)(ConstStrArray, HeapString*), const std::vector<std::string>& shares,
                            bool null_out = false) {
  std::vector<ConstStr> texts;
  for (const auto& s : shares) texts.push_back(cstr(s));
  return run(
      [&](HeapString* out) { return fn(ConstStrArray{texts.empty() ? nullptr : texts.data(), texts.size()}, out); },
      null_out);
}

const std::string kNull = "Error Kind: Null pointer";
const std::string kShare = "Error Kind: Invalid secret Share, Context: ";
const std::string kPath = "Error Kind: Invalid derivation path: elements must be between 0 and ((2^31) - 1)";
const std::string kXpub = "Error Kind: Invalid Extended Public Key(xpub) string, Context: ";
const std::string kXpriv = "Error Kind: Invalid Extended Private Key(xpriv) string, Context: ";
const std::string kExec = "Error Kind: Error in MPC Executor, Context: ";
const std::string kUtf8 = "Received a str expected to be UTF8 but invalid: invalid utf-8 sequence of 1 bytes from index 0";
const std::string kDuplicate = "Duplicate secret shares, some of the secret shares provided are the same share.";
const std::string kIncompatible =
    "Executor Failed: `Incompatible secret shares, provided secret shares are not of the same public key, all "
    "provided secret shares must be from the same keygen operation (be shares of the same public key).`";

inline std::string too_few(unsigned t, unsigned found) {
  return "Executor Failed: `Invalid amount of secret shares for recovery, must provide at least " + std::to_string(t) +
         " secret shares, found: " + std::to_string(found) + "`";
}

// BIP32 test vectors 1 and 2: the published texts, and the keys in them
// (uncompressed public key, private key) read out with an independent tool.
struct Node {
  const char* xpub;
  const char* xprv;
  const char* pubkey;
  const char* privkey;
};

const Node kV1_0H{
    "xpub68Gmy5EdvgibQVfPdqkBBCHxA5htiqg55crXYuXoQRKfDBFA1WEjWgP6LHhwBZeNK1VTsfTFUHCdrfp1bgwQ9xv5ski8PX9rL2dZXvgGDnw",
    "xprv9uHRZZhk6KAJC1avXpDAp4MDc3sQKNxDiPvvkX8Br5ngLNv1TxvUxt4cV1rGL5hj6KCesnDYUhd7oWgT11eZG7XnxHrnYeSvkzY7d2bhkJ7",
    "045a784662a4a20a65bf6aab9ae98a6c068a81c52e4b032c0fb5400c706cfccc567f717885be239daadce76b568958305183ad616ff74ed4"
    "dc219a74c26d35f839",
    "edb2e14f9ee77d26dd93b4ecede8d16ed408ce149b6cd80b0715a2d911a0afea"};
const Node kV1_0H_1{
    "xpub6ASuArnXKPbfEwhqN6e3mwBcDTgzisQN1wXN9BJcM47sSikHjJf3UFHKkNAWbWMiGj7Wf5uMash7SyYq527Hqck2AxYysAA7xmALppuCkwQ",
    "xprv9wTYmMFdV23N2TdNG573QoEsfRrWKQgWeibmLntzniatZvR9BmLnvSxqu53Kw1UmYPxLgboyZQaXwTCg8MSY3H2EU4pWcQDnRnrVA1xe8fs",
    "04501e454bf00751f24b1b489aa925215d66af2234e3891c3b21a52bedb3cd711c008794c1df8131b9ad1e1359965b3f3ee2feef0866be69"
    "3729772be14be881ab",
    "3c6cb8d0f6a264c91ea8b5030fadaa8e538b020f0a387421a12de9319dc93368"};
const Node kV1_0H_1_2H{
    "xpub6D4BDPcP2GT577Vvch3R8wDkScZWzQzMMUm3PWbmWvVJrZwQY4VUNgqFJPMM3No2dFDFGTsxxpG5uJh7n7epu4trkrX7x7DogT5Uv6fcLW5",
    "xprv9z4pot5VBttmtdRTWfWQmoH1taj2axGVzFqSb8C9xaxKymcFzXBDptWmT7FwuEzG3ryjH4ktypQSAewRiNMjANTtpgP4mLTj34bhnZX7UiM",
    "0457bfe1e341d01c69fe5654309956cbea516822fba8a601743a012a7896ee8dc24310ef3676384179e713be3115e93f34ac9a3933f6367a"
    "eb3081527ea74027b7",
    "cbce0d719ecf7431d88e6a89fa1483e02e35092af60c042b1df2ff59fa424dca"};
const Node kV1_0H_1_2H_2{
    "xpub6FHa3pjLCk84BayeJxFW2SP4XRrFd1JYnxeLeU8EqN3vDfZmbqBqaGJAyiLjTAwm6ZLRQUMv1ZACTj37sR62cfN7fe5JnJ7dh8zL4fiyLHV",
    "xprvA2JDeKCSNNZky6uBCviVfJSKyQ1mDYahRjijr5idH2WwLsEd4Hsb2Tyh8RfQMuPh7f7RtyzTtdrbdqqsunu5Mm3wDvUAKRHSC34sJ7in334",
    "04e8445082a72f29b75ca48748a914df60622a609cacfce8ed0e35804560741d292728ad8d58a140050c1016e21f285636a580f4d2711b7f"
    "ac3957a594ddf416a0",
    "0f479245fb19a38a1954c5c7c0ebab2f9bdfd96a17563ef28a6a4b1a2a764ef4"};
const Node kV1_0H_1_2H_2_1000000000{
    "xpub6H1LXWLaKsWFhvm6RVpEL9P4KfRZSW7abD2ttkWP3SSQvnyA8FSVqNTEcYFgJS2UaFcxupHiYkro49S8yGasTvXEYBVPamhGW6cFJodrTHy",
    "xprvA41z7zogVVwxVSgdKUHDy1SKmdb533PjDz7J6N6mV6uS3ze1ai8FHa8kmHScGpWmj4WggLyQjgPie1rFSruoUihUZREPSL39UNdE3BBDu76",
    "042a471424da5e657499d1ff51cb43c47481a03b1e77f951fe64cec9f5a48f7011cf31cb47de7ccf6196d3a580d055837de7aa374e28c6c8"
    "a263e7b4512ceee362",
    "471b76e389e528d6de6d816857e012c5455051cad6660850e58372a6c3e6e7c8"};
const Node kV2_m{
    "xpub661MyMwAqRbcFW31YEwpkMuc5THy2PSt5bDMsktWQcFF8syAmRUapSCGu8ED9W6oDMSgv6Zz8idoc4a6mr8BDzTJY47LJhkJ8UB7WEGuduB",
    "xprv9s21ZrQH143K31xYSDQpPDxsXRTUcvj2iNHm5NUtrGiGG5e2DtALGdso3pGz6ssrdK4PFmM8NSpSBHNqPqm55Qn3LqFtT2emdEXVYsCzC2U",
    "04cbcaa9c98c877a26977d00825c956a238e8dddfbd322cce4f74b0b5bd6ace4a77bd3305d363c26f82c1e41c667e4b3561c06c60a2104d2"
    "b548e6dd059056aa51",
    "4b03d6fc340455b363f51020ad3ecca4f0850280cf436c70c727923f6db46c3e"};
const Node kV2_0{
    "xpub69H7F5d8KSRgmmdJg2KhpAK8SR3DjMwAdkxj3ZuxV27CprR9LgpeyGmXUbC6wb7ERfvrnKZjXoUmmDznezpbZb7ap6r1D3tgFxHmwMkQTPH",
    "xprv9vHkqa6EV4sPZHYqZznhT2NPtPCjKuDKGY38FBWLvgaDx45zo9WQRUT3dKYnjwih2yJD9mkrocEZXo1ex8G81dwSM1fwqWpWkeS3v86pgKt",
    "04fc9e5af0ac8d9b3cecfe2a888e2117ba3d089d8585886c9c826b6b22a98d12ea67a50538b6f7d8b5f7a1cc657efd267cde8cc1d8c0451d"
    "1340a0fb3642777544",
    "abe74a98f6c7eabee0428f53798f0ab8aa1bd37873999041703c742f15ac7e1e"};
const Node kV2_0_2147483647H{
    "xpub6ASAVgeehLbnwdqV6UKMHVzgqAG8Gr6riv3Fxxpj8ksbH9ebxaEyBLZ85ySDhKiLDBrQSARLq1uNRts8RuJiHjaDMBU4Zn9h8LZNnBC5y4a",
    "xprv9wSp6B7kry3Vj9m1zSnLvN3xH8RdsPP1Mh7fAaR7aRLcQMKTR2vidYEeEg2mUCTAwCd6vnxVrcjfy2kRgVsFawNzmjuHc2YmYRmagcEPdU9",
    "04c01e7425647bdefa82b12d9bad5e3e6865bee0502694b94ca58b666abc0a5c3b6c8bf5e8fbfc053205b45776963d148187d0aebf9c08bf"
    "2b253dc1cf5860fc19",
    "877c779ad9687164e9c2f4f0f4ff0340814392330693ce95a58fe18fd52e6e93"};
const Node kV2_0_2147483647H_1{
    "xpub6DF8uhdarytz3FWdA8TvFSvvAh8dP3283MY7p2V4SeE2wyWmG5mg5EwVvmdMVCQcoNJxGoWaU9DCWh89LojfZ537wTfunKau47EL2dhHKon",
    "xprv9zFnWC6h2cLgpmSA46vutJzBcfJ8yaJGg8cX1e5StJh45BBciYTRXSd25UEPVuesF9yog62tGAQtHjXajPPdbRCHuWS6T8XA2ECKADdw4Ef",
    "04a7d1d856deb74c508e05031f9895dab54626251b3806e16b4bd12e781a7df5b9105b3150817d235e80ea17914dc9d6f542b1c5f4b16d8d"
    "98fe3c94fc0a67de89",
    "704addf544a06e5ee4bea37098463c23613da32020d604506da8c0518e1da4b7"};
const Node kV2_0_2147483647H_1_2147483646H{
    "xpub6ERApfZwUNrhLCkDtcHTcxd75RbzS1ed54G1LkBUHQVHQKqhMkhgbmJbZRkrgZw4koxb5JaHWkY4ALHY2grBGRjaDMzQLcgJvLJuZZvRcEL",
    "xprvA1RpRA33e1JQ7ifknakTFpgNXPmW2YvmhqLQYMmrj4xJXXWYpDPS3xz7iAxn8L39njGVyuoseXzU6rcxFLJ8HFsTjSyQbLYnMpCqE2VbFWc",
    "04d2b36900396c9282fa14628566582f206a5dd0bcc8d5e892611806cafb0301f0ecb53a1b24eda1117d6864f1dbaf2f92345a1cb52c7003"
    "6e2a424b37c3d829b0",
    "f1c7c871a54a804afe328b4c83a1c33b8e5ff48f5087273f04efa83b247d6a2d"};
const Node kV2_0_2147483647H_1_2147483646H_2{
    "xpub6FnCn6nSzZAw5Tw7cgR9bi15UV96gLZhjDstkXXxvCLsUXBGXPdSnLFbdpq8p9HmGsApME5hQTZ3emM2rnY5agb9rXpVGyy3bdW6EEgAtqt",
    "xprvA2nrNbFZABcdryreWet9Ea4LvTJcGsqrMzxHx98MMrotbir7yrKCEXw7nadnHM8Dq38EGfSh6dqA9QWTyefMLEcBYJUuekgW4BYPJcr9E7j",
    "044d902e1a2fc7a8755ab5b694c575fce742c48d9ff192e63df5193e4c7afe1f9c4597bb130cb16893607c6e7418c46be47b8f4a3ddbe5e6"
    "e71051393b1d673abe",
    "bb7d39bdb83ecf58f2fd82b6d918341cbef428661ef01ab97c28a4842125ac23"};

// Public derivation in vectors 1 and 2: a parent, a path of non-hardened
// indices and the child it reaches.
struct Bip32Case {
  const char* name;
  const Node& parent;
  std::vector<std::uint32_t> path;
  const Node& child;
};

inline const std::vector<Bip32Case>& bip32_derivation_cases() {
  static const std::vector<Bip32Case> cases = {
      {"vector 1: m/0H then 1", kV1_0H, {1}, kV1_0H_1},
      {"vector 1: m/0H/1/2H then 2", kV1_0H_1_2H, {2}, kV1_0H_1_2H_2},
      {"vector 1: m/0H/1/2H then 2/1000000000", kV1_0H_1_2H, {2, 1000000000}, kV1_0H_1_2H_2_1000000000},
      {"vector 2: m then 0", kV2_m, {0}, kV2_0},
      {"vector 2: m/0/2147483647H then 1", kV2_0_2147483647H, {1}, kV2_0_2147483647H_1},
      {"vector 2: m/0/2147483647H/1/2147483646H then 2", kV2_0_2147483647H_1_2147483646H, {2},
       kV2_0_2147483647H_1_2147483646H_2},
      {"vector 2: empty path", kV2_m, {}, kV2_m},
  };
  return cases;
}

// The 78-byte record inside an extended-key text.
inline crypto::Bytes payload_of(const std::string& text) {
  auto p = crypto::base58check_decode(text);
  EXPECT_TRUE(p.has_value() && p->size() == 78);
  return p.value_or(crypto::Bytes(78, 0));
}

// The key bytes of an xpub record as the xpub error lists them.
inline std::string key_list(const crypto::Bytes& payload) {
  std::string out = "[";
  for (std::size_t i = 45; i < 78; ++i) out += (i == 45 ? "" : ", ") + std::to_string(payload[i]);
  return out + "]";
}

// The text of `xpub` with its key byte 45 (the SEC1 tag) replaced.
inline std::string with_key_prefix(const std::string& xpub, std::uint8_t prefix) {
  crypto::Bytes p = payload_of(xpub);
  p[45] = prefix;
  return crypto::base58check_encode(p);
}

// Vector 1's master xpub with its depth byte set to 255 (checksum redone).
const std::string kDepth255Xpub =
    "xpubEMpurUvVw83z56rYBiYN2J8t42v3PuYfYByQh5uhdE2tNfvndqheEYkU8JnXDSuHnZmsyqrDrMAjS8JS3wx273Y88Rcwo3tcfE1YVbwFNu2";
// Vector 1's master xpub record cut to 77 bytes (checksum redone).
const std::string kShortXpub =
    "Deb7pNXSbX7qSvc2eMjkNYTrggh4pBgYa2QMFjEjj6hUy1i6QK7Zm1qdZkHEwqHpT7WeE6V55dTU8PuuzPAiP8JDwAcsuN3v858r83c7mPeYLX";
// From vector 5: an xpub whose key is 02 00..00 07 (not on the curve), and an
// xprv whose key is the group order n.
const std::string kOffCurveXpub =
    "xpub661MyMwAqRbcEYS8w7XLSVeEsBXy79zSzH1J8vCdxAZningWLdN3zgtU6Q5JXayek4PRsn35jii4veMimro1xefsM58PgBMrvdYre8QyULY";
const std::string kOrderXprv =
    "xprv9s21ZrQH143K24Mfq5zL5MhWK9hUhhGbd45hLXo2Pq2oqzMMo63oStZzFAzHGBP2UuGCqWLTAPLcMtD5SDKr24z3aiUvKr9bJpdrcLg1y3G";

const std::string kBadUtf8 = "\xff\xfe";

struct OrderCase {
  const char* name;
  std::function<Outcome()> call;
  std::int32_t code;
  std::string message;
};

// A field of testdata/bip32_vector1_master.txt ("xpub", "xprv"): test
// vector 1's master key.
inline std::string bip32_vector1_master(const std::string& field) {
  std::ifstream in(std::string(VELTO_TESTDATA_DIR) + "/bip32_vector1_master.txt");
  std::string key, value;
  while (in >> key) {
    if (key[0] == '#') {
      std::getline(in, value);
      continue;
    }
    in >> value;
    if (key == field) return value;
  }
  ADD_FAILURE() << "no " << field << " in bip32_vector1_master.txt";
  return "";
}

inline void expect_refusals(const std::vector<OrderCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = c.call();
    EXPECT_EQ(o.result.code, c.code);
    EXPECT_EQ(o.result.message, c.message);
    EXPECT_TRUE(o.out_untouched) << "the out-pointer's target was written";
  }
}

}  // namespace velto::executor::testing::local_fn
