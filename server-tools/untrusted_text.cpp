#include "server-tools/untrusted_text.hpp"

#include <cstdint>

namespace velto::server_tools {

namespace {

// The length of the valid UTF-8 sequence at the start of `s` and its code
// point; 0 when the first byte does not start one (a stray continuation
// byte, an overlong form, a surrogate, a value above U+10FFFF, a sequence
// cut short).
std::size_t utf8_sequence(std::string_view s, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Code points that do not show as themselves: controls, line breaks that are
// not control characters, and the bidirectional controls.
bool hidden(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  if (cp == 0x2028 || cp == 0x2029) return true;
  if (cp == 0x061C || cp == 0x200E || cp == 0x200F) return true;
  if (cp >= 0x202A && cp <= 0x202E) return true;
  return cp >= 0x2066 && cp <= 0x2069;
}

void append_byte_escape(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0x0F];
}

std::string escape(std::string_view text, std::size_t cap, bool quoted) {
  std::string out;
  if (quoted) out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    const std::size_t len = utf8_sequence(text.substr(pos), cp);
    const std::size_t step = len == 0 ? 1 : len;
    // A character that would straddle the cap is left out whole.
    if (pos + step > cap) break;
    const std::string_view seq = text.substr(pos, step);
    if (len == 0 || hidden(cp)) {
      for (const char c : seq) append_byte_escape(out, static_cast<unsigned char>(c));
    } else if (cp == '\\') {
      out += "\\\\";
    } else if (quoted && cp == '"') {
      out += "\\\"";
    } else {
      out += seq;
    }
    pos += step;
  }
  if (pos < text.size()) out += "... (cut, " + std::to_string(text.size()) + " bytes in all)";
  if (quoted) out += '"';
  return out;
}

}  // namespace

std::string escape_untrusted(std::string_view text, std::size_t cap) { return escape(text, cap, false); }

std::string debug_untrusted(std::string_view text, std::size_t cap) { return escape(text, cap, true); }

}  // namespace velto::server_tools
