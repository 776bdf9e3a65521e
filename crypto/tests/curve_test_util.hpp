// Hex and test-data helpers of the edwards25519 and ristretto255 tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/bytes.hpp"

namespace velto::crypto::curve_test {

// Accepts digits in either case. A bad digit records a non-fatal test failure and counts as 0, and
// a trailing odd digit is dropped because the output size is s.size() / 2.
inline Bytes unhex(std::string_view s) {
  auto nibble = [](char c) -> std::uint8_t {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    ADD_FAILURE() << "bad hex digit " << c;
    return 0;
  };
  Bytes out(s.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(nibble(s[2 * i]) << 4 | nibble(s[2 * i + 1]));
  }
  return out;
}

// Fixed-size form of unhex: a length other than N records a test failure, extra bytes are cut off
// and missing bytes stay zero.
template <std::size_t N>
ByteArray<N> arr(std::string_view s) {
  const Bytes b = unhex(s);
  EXPECT_EQ(b.size(), N) << s;
  ByteArray<N> out{};
  std::copy_n(b.begin(), std::min(N, b.size()), out.begin());
  return out;
}

// Lowercase, two digits per byte, high nibble first.
inline std::string hex(ByteSpan b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (const auto v : b) {
    s += kDigits[v >> 4];
    s += kDigits[v & 15];
  }
  return s;
}

// Whitespace-separated fields of every non-comment line of a test data file.
inline std::vector<std::vector<std::string>> read_cases(const std::string& name) {
  // A missing file records a failure but still returns an empty list, so callers assert that rows
  // were read.
  std::ifstream in(std::string(VELTO_TESTDATA_DIR) + "/" + name);
  EXPECT_TRUE(in.good()) << name;
  std::vector<std::vector<std::string>> cases;
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines and lines starting with '#' are skipped; the remaining fields are split on any
    // run of whitespace.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::vector<std::string> row;
    for (std::string f; fields >> f;) row.push_back(f);
    cases.push_back(std::move(row));
  }
  return cases;
}

}  // namespace velto::crypto::curve_test
