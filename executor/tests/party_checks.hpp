// The checks of tests that drive networked operations as C callers
// (executor/testing/party_calls.hpp): what every party's completion must be,
// and the refusal of a share before any session.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "crypto/bytes.hpp"
#include "crypto/codec.hpp"
#include "executor/testing/ffi_recorder.hpp"
#include "executor/testing/party_calls.hpp"
#include "executor/tests/refusals.hpp"

namespace velto::executor::testing {

// The bytes of a hex text; a text that is not hex fails the test and gives
// no bytes.
inline crypto::Bytes unhex(const std::string& text) {
  auto b = crypto::hex_decode(text);
  EXPECT_TRUE(b.has_value()) << text;
  return b.value_or(crypto::Bytes{});
}

inline void expect_all_succeeded(const std::vector<Completion>& done) {
  for (const auto& c : done) {
    ASSERT_EQ(c.result.code, 0) << c.result.message;
    ASSERT_TRUE(c.first.has_value());
  }
}

// Every party failed with -8, no output, and the context (when given).
inline void expect_all_failed(const std::vector<Completion>& done, const std::optional<std::string>& context = std::nullopt) {
  for (const auto& c : done) {
    EXPECT_EQ(c.result.code, -8) << c.result.message;
    EXPECT_THAT(c.result.message, ::testing::StartsWith(kExecutorError));
    if (context) {
      EXPECT_EQ(c.result.message, kExecutorError + *context);
    }
    EXPECT_FALSE(c.first.has_value());
    EXPECT_FALSE(c.second.has_value());
  }
}

// A call whose share cannot belong to its key is refused when the share is
// read, before any session: -3 with `context`, and no callback.
inline void expect_share_refused(const PartyCall& call, const std::string& context) {
  CallbackRecorder rec;
  const auto r = take(call(refusal_texts::kRoom, refusal_texts::kHost, &rec));
  EXPECT_EQ(r.code, -3);
  EXPECT_EQ(r.message, refusal_texts::kShareErr + context);
  EXPECT_TRUE(rec.calls().empty());
}

}  // namespace velto::executor::testing
