// A test suite over one local relay and one (2, 3) key that its three
// parties generate once through a family's keygen function. Parties name
// themselves and repeat ids in their lists: neither changes the party set.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "executor/testing/ffi_recorder.hpp"
#include "executor/testing/local_relay.hpp"
#include "executor/tests/lifecycle_calls.hpp"
#include "executor/tests/party_checks.hpp"

namespace velto::executor::testing {

template <const LifecycleCalls* Calls>
class RelayKeySuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    relay_ = new LocalRelay();
    for (int i = 0; i < 3; ++i) ids_.push_back(new_identity());
    keygen_ = run_room(*relay_, {Calls->keygen(ids_[0], {ids_[1].id, ids_[2].id, ids_[0].id}, 3, 2),
                                 Calls->keygen(ids_[1], {ids_[0].id, ids_[2].id}, 3, 2),
                                 Calls->keygen(ids_[2], {ids_[1].id, ids_[0].id, ids_[1].id}, 3, 2)});
  }
  static void TearDownTestSuite() {
    delete relay_;
    relay_ = nullptr;
    ids_.clear();
    keygen_.clear();
  }

  // Whether the suite's key generation succeeded at every party.
  static bool key_ready() {
    if (keygen_.size() != 3) return false;
    for (const auto& c : keygen_) {
      if (c.result.code != 0 || !c.first || !c.second) return false;
    }
    return true;
  }

  void SetUp() override {
    ASSERT_EQ(keygen_.size(), 3u);
    for (const auto& c : keygen_) {
      ASSERT_EQ(c.result.code, 0) << c.result.message;
      ASSERT_TRUE(c.first && c.second);
    }
  }

  // A remaining party of a reshare checks, in this order and before any
  // room: that it is listed, that enough holders of the key remain, then the
  // size of the set; a new party with no ids is not listed either.
  // `stranger` holds no share of the suite's key.
  static void expect_reshare_checks_in_order(const Identity& stranger) {
    const std::string missing = "Current party missing in remaining parties, transport key: `";
    struct Row {
      const char* name;
      PartyCall call;
      std::string context;
    };
    const std::vector<Row> rows = {
        {"remaining party not listed", Calls->reshare_remaining(share(0), {ids_[1].id, ids_[2].id}, 2),
         missing + ids_[0].id + "`"},
        {"too few remaining", Calls->reshare_remaining(share(0), {ids_[0].id, stranger.id}, 2),
         "Insufficient number of remaining parties for reshare: `1`, need at least `2`"},
        {"remaining party, no ids", Calls->reshare_remaining(share(0), {}, 2), missing + ids_[0].id + "`"},
        {"new party, no ids", Calls->reshare_new(stranger, {}, 2), missing + stranger.id + "`"},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      expect_all_failed(run_room(*relay_, {row.call}), row.context);
    }
  }

  static const std::string& share(std::size_t i) { return *keygen_[i].second; }
  static const std::string& group_key() { return *keygen_[0].first; }

  static inline LocalRelay* relay_ = nullptr;
  static inline std::vector<Identity> ids_;
  static inline std::vector<Completion> keygen_;
};

}  // namespace velto::executor::testing
