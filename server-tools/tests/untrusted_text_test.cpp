/*
 * Checks escape_untrusted and debug_untrusted, which make text from outside the program printable.
 * Control bytes, invisible or direction-changing characters and invalid UTF-8 become \xNN escapes
 * per byte, and a backslash is doubled. The debug form adds surrounding quotes and escapes '"'.
 * Long input is cut at kUntrustedTextCap bytes of the original and marked with its total length.
 */
#include "server-tools/untrusted_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velto::server_tools {
namespace untrusted_text_test {

TEST(UntrustedText, Escapes) {
  struct Case {
    const char* name;
    std::string text;
    std::string display;
    std::string debug;
  };
  // C1 controls, U+2028 and U+202E are valid UTF-8 yet are escaped byte by byte, and the quote is
  // escaped only in the debug form.
  const std::vector<Case> cases = {
      {"plain text unchanged", "room is full", "room is full", "\"room is full\""},
      {"printable UTF-8 unchanged", "Raum \xc3\xbc \xe2\x82\xac \xf0\x9f\x94\x91", "Raum \xc3\xbc \xe2\x82\xac \xf0\x9f\x94\x91",
       "\"Raum \xc3\xbc \xe2\x82\xac \xf0\x9f\x94\x91\""},
      {"empty", "", "", "\"\""},
      {"control characters", std::string("a\x00\x01\n\r\t\x1b[2J\x7f", 11), "a\\x00\\x01\\x0a\\x0d\\x09\\x1b[2J\\x7f",
       "\"a\\x00\\x01\\x0a\\x0d\\x09\\x1b[2J\\x7f\""},
      {"backslash and quote", "a\\x01\"b", "a\\\\x01\"b", "\"a\\\\x01\\\"b\""},
      {"C1 control", "a\xc2\x85z", "a\\xc2\\x85z", "\"a\\xc2\\x85z\""},
      {"line separator and bidi override", "a\xe2\x80\xa8z\xe2\x80\xae", "a\\xe2\\x80\\xa8z\\xe2\\x80\\xae",
       "\"a\\xe2\\x80\\xa8z\\xe2\\x80\\xae\""},
      {"stray continuation and bad lead", "\x80x\xffy", "\\x80x\\xffy", "\"\\x80x\\xffy\""},
      {"overlong and surrogate", "\xc0\xaf\xed\xa0\x80", "\\xc0\\xaf\\xed\\xa0\\x80", "\"\\xc0\\xaf\\xed\\xa0\\x80\""},
      {"sequence cut short", "ab\xe2\x82", "ab\\xe2\\x82", "\"ab\\xe2\\x82\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escape_untrusted(c.text), c.display);
    EXPECT_EQ(debug_untrusted(c.text), c.debug);
  }
}

TEST(UntrustedText, CapsTheOriginalLength) {
  const std::string at_cap(kUntrustedTextCap, 'a');
  EXPECT_EQ(escape_untrusted(at_cap), at_cap);
  // The 257-byte input is one over the cap, so kUntrustedTextCap is 256, and only the cut input
  // gets the suffix.
  EXPECT_EQ(escape_untrusted(at_cap + "b"), at_cap + "... (cut, 257 bytes in all)");
  EXPECT_EQ(debug_untrusted(at_cap + "b"), "\"" + at_cap + "... (cut, 257 bytes in all)\"");
  // The cap counts bytes of the original: escapes do not shorten what is kept.
  const std::string controls(1000, '\x01');
  std::string shown;
  for (std::size_t i = 0; i < kUntrustedTextCap; ++i) shown += "\\x01";
  // All 256 kept bytes are shown as 4-character escapes, so the output is longer than the cap.
  EXPECT_EQ(escape_untrusted(controls), shown + "... (cut, 1000 bytes in all)");
  // A character across the cap is left out whole, not shown as stray bytes.
  const std::string straddling = std::string(kUntrustedTextCap - 1, 'a') + "\xc3\xbc";
  EXPECT_EQ(escape_untrusted(straddling), std::string(kUntrustedTextCap - 1, 'a') + "... (cut, 257 bytes in all)");
  // A second argument sets a different cap: 3 bytes kept from 6.
  EXPECT_EQ(escape_untrusted("abcdef", 3), "abc... (cut, 6 bytes in all)");
}

}  // namespace untrusted_text_test
}  // namespace velto::server_tools
