// Test support for the BIP340 operation tests: reading a share text and
// spoiling a share so that it no longer holds together.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "executor/bindings/velto.h"
#include "executor/records/bip340_share.hpp"
#include "executor/tests/lifecycle_calls.hpp"
#include "sised/party_id.hpp"

namespace velto::executor::testing {

// The BIP340 lifecycle functions as party calls (the importer takes other
// arguments).
inline constexpr LifecycleCalls kBip340Calls{velto_bip340_keygen,
                                             velto_bip340_export_full_private_key,
                                             velto_bip340_refresh,
                                             velto_bip340_reshare_remaining_party,
                                             velto_bip340_reshare_new_party,
                                             velto_bip340_import_private_key_recipient,
                                             nullptr};

// The record of a share text; a text that does not read fails the test.
inline Bip340StorableSecretShare decode_bip340_share(const std::string& text) {
  auto share = bip340_share_decode(text);
  EXPECT_TRUE(share.has_value()) << share.error().display();
  return std::move(share).value();
}

// A share whose own party id is not that of its own map entry (`wrong_id`),
// or whose threshold exceeds its party count: it reads well but must be
// refused before any session.
inline std::string inconsistent_bip340_share(const std::string& share_text, bool wrong_id) {
  auto s = decode_bip340_share(share_text);
  if (wrong_id) {
    s.key_share.party_id = PartyId::unchecked(s.key_share.party_id.value() % 3 + 1);
  } else {
    s.key_share.threshold = 4;
  }
  return bip340_share_encode(s);
}

}  // namespace velto::executor::testing
