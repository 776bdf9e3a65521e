// Texts chosen by the relay or a peer (a relay error frame's text, an HTTP
// reply's description), made safe to show inside an error text, an exception
// text or a system-log line.
//
// One escape form for all of them: every byte that would not show as itself
// becomes \xNN (two lower-case hex digits): control characters (00-1F, 7F and
// the C1 range U+0080-U+009F), the Unicode line and paragraph separators, the
// bidirectional controls (which reorder the text around them), and every byte
// that is not part of valid UTF-8. A backslash becomes \\ so that an escape
// cannot be forged. Printable UTF-8 stays as it is: "room is full" reads
// unchanged.
//
// Only the first kUntrustedTextCap bytes of the original are shown (cut at a
// character boundary); a longer text ends with the marker
// "... (cut, N bytes in all)".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velto::server_tools {

inline constexpr std::size_t kUntrustedTextCap = 256;

// The display form: the escaped text, unquoted.
std::string escape_untrusted(std::string_view text, std::size_t cap = kUntrustedTextCap);

// The debug form: the same escapes inside double quotes, a quote escaped as \".
std::string debug_untrusted(std::string_view text, std::size_t cap = kUntrustedTextCap);

}  // namespace velto::server_tools
