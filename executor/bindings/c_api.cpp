/*
 * Provides the C interface's memory, error and argument plumbing. Outputs travel as malloc'd
 * HeapString buffers that release_heap_string wipes before freeing. Refusals become ResultFFI
 * values whose message is such a buffer, and caught exceptions are turned into panic text.
 * Argument readers test length and null pointers before decoding, so each refusal carries the
 * argument's own error kind. Outputs are written only after every out-pointer is checked, and the
 * second namespace checks the relay host authority character by character.
 */
#include "executor/bindings/c_api.hpp"

#include <cxxabi.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <typeinfo>

#include "crypto/bytes.hpp"
#include "server-tools/uri_chars.hpp"

namespace velto::executor::ffi {

// A zero-length request allocates nothing and yields {nullptr, 0}. An allocation failure aborts
// rather than returning a null buffer with a nonzero length.
HeapString alloc_heap_string(std::size_t n) {
  if (n == 0) return HeapString{nullptr, 0};
  auto* p = static_cast<std::uint8_t*>(std::malloc(n));
  if (p == nullptr) std::abort();
  return HeapString{p, n};
}

// The empty text gives the null buffer, so memcpy is skipped when there is nothing to copy.
HeapString make_heap_string(std::string_view text) {
  HeapString s = alloc_heap_string(text.size());
  if (s.ptr != nullptr) std::memcpy(s.ptr, text.data(), text.size());
  return s;
}

// Wipes the bytes before freeing, so secret text handed out does not stay in freed memory. A null
// or empty buffer, as alloc_heap_string returns for zero, is ignored.
void release_heap_string(HeapString s) noexcept {
  if (s.ptr == nullptr || s.len == 0) return;
  crypto::secure_wipe(s.ptr, s.len);
  std::free(s.ptr);
}

// Code 0 means success and carries no message. Any other code copies the message into a heap
// buffer the caller must release.
ResultFFI to_result_ffi(const FfiResult& r) {
  if (r.code == 0) return success();
  return ResultFFI{make_heap_string(r.message), r.code};
}

ResultFFI refuse(FfiError error) { return to_result_ffi(error_to_result_ffi(std::move(error))); }

// Reports thrown failures as text under the panic code.
ResultFFI panic_result(std::string text) {
  return to_result_ffi(FfiResult{std::move(text), code(FfiErrorKind::PanicError)});
}

namespace {

// The demangled name of the exception being handled.
std::string current_exception_type_name() {
  // This returns null when no exception is being handled, which gives the name "unknown".
  const std::type_info* t = abi::__cxa_current_exception_type();
  if (t == nullptr) return "unknown";
  int status = 0;
  // If demangling fails (status not 0), the raw mangled name is used. unique_ptr frees the
  // demangled buffer either way.
  std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(t->name(), nullptr, nullptr, &status),
                                                        &std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(t->name());
}

}  // namespace

// Rethrows the stored exception so each known type can be matched in turn. Library panics and
// errors give their own text, C strings and std::string pass through, and anything else is named
// by its type.
std::string panic_payload_to_string(const std::exception_ptr& payload) {
  try {
    std::rethrow_exception(payload);
  } catch (const velto::Panic& p) {
    return p.message();
  } catch (const velto::Error& e) {
    return e.display();
  } catch (const BoxedError& e) {
    // A null BoxedError has nothing to display, so it falls back to the type name, like an unknown
    // exception.
    if (e) return e->display();
    return current_exception_type_name() + ", error: Any { .. }";
  } catch (const char* s) {
    return s != nullptr ? std::string(s) : std::string();
  } catch (const std::string& s) {
    return s;
  } catch (...) {
    return current_exception_type_name() + ", error: Any { .. }";
  }
}

// For a 300-byte text against a 256-byte limit this reads "Received a text of length 300, but at
// most 256 bytes are accepted".
std::string TextTooLong::display() const {
  return "Received a text of length " + std::to_string(len_) + ", but at most " + std::to_string(max_) +
         " bytes are accepted";
}

std::string TextTooLong::debug() const {
  return "TextTooLong { len: " + std::to_string(len_) + ", max: " + std::to_string(max_) + " }";
}

// Returns a view into the caller's memory that is valid only during the call; text_arg copies it
// when it must live longer.
std::expected<std::string_view, FfiError> borrow_text(ConstStr s, FfiErrorKind kind, std::uint64_t max) {
  // The limit is tested only for a non-null pointer with a nonzero length, so an overlong text
  // refuses as TextTooLong. A null pointer with a length is left to executor::text_arg's own
  // checks.
  if (s.len != 0 && s.ptr != nullptr && s.len > max) return std::unexpected(FfiError(kind, TextTooLong(s.len, max)));
  auto text = executor::text_arg(reinterpret_cast<const char*>(s.ptr), static_cast<std::size_t>(s.len));
  if (!text) return std::unexpected(FfiError(kind, std::move(text.error())));
  return *text;
}

std::expected<std::string, FfiError> text_arg(ConstStr s, FfiErrorKind kind, std::uint64_t max) {
  auto text = borrow_text(s, kind, max);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::string(*text);
}

namespace {
// 64 hex digits encode 32 bytes.
constexpr std::uint64_t kHex32Length = 64;

FfiArgError hex32_too_long(std::uint64_t len) {
  return FfiArgError::decode(HexLengthError(HexLengthError::Length{static_cast<std::size_t>(len)}));
}
}  // namespace

// Rejects a text longer than 64 before parsing, so the error names the actual length. Texts of up
// to 64 characters are left to parse_hex32_arg.
std::expected<crypto::SecretArray<32>, FfiArgError> hex32_arg(ConstStr s) {
  if (s.ptr != nullptr && s.len > kHex32Length) return std::unexpected(hex32_too_long(s.len));
  return parse_hex32_arg(reinterpret_cast<const char*>(s.ptr), static_cast<std::size_t>(s.len));
}

// Uses the same early length check as hex32_arg. Whether the text means no value or 32 bytes is
// decided by parse_optional_hex32_arg.
std::expected<std::optional<crypto::SecretArray<32>>, FfiArgError> optional_hex32_arg(ConstStr s) {
  if (s.ptr != nullptr && s.len > kHex32Length) return std::unexpected(hex32_too_long(s.len));
  return parse_optional_hex32_arg(reinterpret_cast<const char*>(s.ptr), static_cast<std::size_t>(s.len));
}

// Checks run in this order: an empty array is accepted whatever the pointer, then a null pointer
// with a count is refused, then the count is capped. For example, count 300 with max 255 refuses
// as ArrayTooLong. The values are copied out of caller memory.
std::expected<std::vector<std::uint32_t>, FfiError> u32_array_arg(const std::uint32_t* ptr, std::uint64_t count,
                                                                 FfiErrorKind kind, std::size_t max) {
  if (count == 0) return std::vector<std::uint32_t>{};
  if (ptr == nullptr) {
    return std::unexpected(FfiError(kind, NullPointerNonNullLength(static_cast<std::size_t>(count))));
  }
  if (count > max) return std::unexpected(FfiError(kind, ArrayTooLong(count, max)));
  return std::vector<std::uint32_t>(ptr, ptr + count);
}

// Runs the same checks as u32_array_arg but returns a span over the caller's array without
// copying, so the span is valid only during the call.
std::expected<std::span<const ConstStr>, FfiError> text_array_arg(const ConstStr* ptr, std::uint64_t count,
                                                                 FfiErrorKind kind, std::size_t max) {
  if (count == 0) return std::span<const ConstStr>{};
  if (ptr == nullptr) {
    return std::unexpected(FfiError(kind, NullPointerNonNullLength(static_cast<std::size_t>(count))));
  }
  if (count > max) return std::unexpected(FfiError(kind, ArrayTooLong(count, max)));
  return std::span<const ConstStr>(ptr, static_cast<std::size_t>(count));
}

std::expected<std::span<const ConstStr>, FfiError> optional_text_array_arg(const ConstStr* ptr, std::uint64_t count,
                                                                          FfiErrorKind kind, std::size_t max) {
  // Here a null pointer means no texts whatever the count. text_array_arg, by contrast, refuses a
  // null pointer with a nonzero count.
  if (ptr == nullptr) return std::span<const ConstStr>{};
  return text_array_arg(ptr, count, kind, max);
}

// Writes all outputs or none. Every out-pointer is checked first, so a null one refuses the call
// before any value leaves its OwnedHeapString.
ResultFFI store_outputs(std::span<HeapString* const> outs, std::span<OwnedHeapString> values) {
  // A count mismatch comes from inside the library, not from the caller's arguments, so it panics
  // instead of refusing.
  if (outs.size() != values.size()) panic("store_outputs: one output per out-pointer. Bug!");
  for (HeapString* out : outs) {
    // The values are released by their owners when this returns.
    if (out == nullptr) return refuse(FfiError(FfiErrorKind::NullPointer));
  }
  // release moves each buffer's ownership into the caller's out slot; the caller frees it with
  // velto_dealloc_heap_string.
  for (std::size_t i = 0; i < outs.size(); ++i) *outs[i] = values[i].release();
  return success();
}

// The single-output form of store_outputs. If out is null, value is released and wiped when the
// local array is destroyed.
ResultFFI store_output(HeapString* out, OwnedHeapString value) {
  std::array<OwnedHeapString, 1> values{std::move(value)};
  const std::array<HeapString*, 1> outs{out};
  return store_outputs(outs, values);
}

ResultFFI store_output(HeapString* out, std::string_view text) {
  return store_output(out, OwnedHeapString(make_heap_string(text)));
}

// Copies the text into the heap output, then wipes the string's own buffer so this copy of the
// secret does not outlive the call.
OwnedHeapString secret_text(std::string&& text) {
  OwnedHeapString out(make_heap_string(text));
  crypto::secure_wipe(text.data(), text.size());
  text.clear();
  return out;
}

// Hex-encodes 32 bytes into 64 lowercase digits with no table lookup and no branch on the digit
// values.
OwnedHeapString secret_hex(const crypto::SecretArray<32>& bytes) {
  OwnedHeapString out(alloc_heap_string(64));
  const auto digit = [](unsigned v) {
    // v < 10 ? '0' + v : 'a' + v - 10, without a branch.
    const unsigned letter = static_cast<unsigned>(9 - static_cast<int>(v)) >> 31;  // 1 when v > 9
    // For v = 11, 9 - 11 = -2, whose unsigned top bit is 1, so the digit is '0' + 11 + 39 = 'b'.
    // For v = 3 the bit is 0 and the digit is '3'.
    return static_cast<std::uint8_t>('0' + v + (letter * ('a' - '0' - 10)));
  };
  for (std::size_t i = 0; i < 32; ++i) {
    // The high nibble comes first, so byte 0xa5 becomes 'a' then '5'.
    out.data()[2 * i] = digit(bytes.data()[i] >> 4);
    out.data()[2 * i + 1] = digit(bytes.data()[i] & 0x0f);
  }
  return out;
}

OwnedHeapString secret_scalar_hex(const crypto::Scalar& key) {
  return secret_hex(crypto::SecretArray<32>(key.to_bytes()));
}

namespace detail {

// A missing callback refuses with the null-pointer code.
ResultFFI null_callback() { return refuse(FfiError(FfiErrorKind::NullPointer)); }

}  // namespace detail

}  // namespace velto::executor::ffi

namespace velto::executor {

namespace {

using Kind = InvalidUri::Kind;

using server_tools::uri::is_hex_digit;
using server_tools::uri::is_sub_delim;
using server_tools::uri::is_unreserved;

// A character that may appear somewhere in an authority.
bool is_authority_char(unsigned char c) noexcept {
  // Accepts every character some part of an authority may use; check_authority decides which are
  // allowed where.
  return is_unreserved(c) || is_sub_delim(c) || c == ':' || c == '@' || c == '[' || c == ']' || c == '%';
}

// Every "%" starts a complete %XX escape.
bool escapes_complete(std::string_view s) noexcept {
  // For "a%2Fb", the escape at index 1 has hex digits at 2 and 3, and the scan resumes after them.
  // For "a%2", i + 2 equals the size, so it fails.
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !is_hex_digit(static_cast<unsigned char>(s[i + 1])) ||
        !is_hex_digit(static_cast<unsigned char>(s[i + 2])))
      return false;
    i += 2;
  }
  return true;
}

// Splits off an optional userinfo at a single '@', then checks either a bracketed host of hex
// digits, ':' and '.', or a plain host, and finally the port's shape. Every failure after the
// character scan reports InvalidAuthority.
std::expected<void, Kind> check_authority(std::string_view a) noexcept {
  if (a.empty()) return std::unexpected(Kind::Empty);
  for (const char ch : a) {
    if (!is_authority_char(static_cast<unsigned char>(ch))) return std::unexpected(Kind::InvalidUriChar);
  }
  const auto at = a.find('@');
  if (at != std::string_view::npos) {
    // A second '@' is refused, and the userinfo may hold no brackets or incomplete escapes.
    if (a.find('@', at + 1) != std::string_view::npos) return std::unexpected(Kind::InvalidAuthority);
    const std::string_view user = a.substr(0, at);
    if (user.find_first_of("[]") != std::string_view::npos || !escapes_complete(user))
      return std::unexpected(Kind::InvalidAuthority);
    a = a.substr(at + 1);
  }
  // A text ending in '@' has no host left.
  if (a.empty()) return std::unexpected(Kind::InvalidAuthority);
  std::string_view port;
  if (a.front() == '[') {
    const auto close = a.find(']');
    // The bracket must close and enclose at least one character, so "[]" and an unclosed "[" are
    // refused.
    if (close == std::string_view::npos || close == 1) return std::unexpected(Kind::InvalidAuthority);
    for (const char ch : a.substr(1, close - 1)) {
      const auto c = static_cast<unsigned char>(ch);
      if (!is_hex_digit(c) && c != ':' && c != '.') return std::unexpected(Kind::InvalidAuthority);
    }
    const std::string_view rest = a.substr(close + 1);
    if (!rest.empty()) {
      // After ']' only an optional ":port" may follow, so "[::1]x" is refused.
      if (rest.front() != ':') return std::unexpected(Kind::InvalidAuthority);
      port = rest.substr(1);
    }
  } else {
    // Everything before the first ':' is the host and everything after it is the port, so
    // "relay:443" splits into "relay" and "443". A second colon is caught by the port check below.
    const auto colon = a.find(':');
    const std::string_view host = a.substr(0, colon);
    if (colon != std::string_view::npos) port = a.substr(colon + 1);
    if (host.empty() || host.find_first_of("[]") != std::string_view::npos || !escapes_complete(host))
      return std::unexpected(Kind::InvalidAuthority);
  }
  // The port is not tested beyond its shape: no second ":" and no bracket.
  if (port.find_first_of(":[]@%") != std::string_view::npos) return std::unexpected(Kind::InvalidAuthority);
  return {};
}

}  // namespace

// Once its shape is accepted, the text is returned unchanged; nothing is normalised.
std::expected<std::string, InvalidHostAddressError> parse_host_authority(std::string_view text) {
  if (auto ok = check_authority(text); !ok) return std::unexpected(InvalidHostAddressError(InvalidUri(ok.error())));
  return std::string(text);
}

// An overlong text refuses with the TooLong URI kind under the host-url code, not with a generic
// length error. Otherwise parse_host_authority decides.
std::expected<std::string, FfiError> ffi::host_authority_arg(ConstStr host) {
  return decode_sized_arg(host, FfiErrorKind::InvalidHostUrl, ffi::kMaxHostTextLength, parse_host_authority,
                          [](std::uint64_t) { return InvalidHostAddressError(InvalidUri(Kind::TooLong)); });
}

}  // namespace velto::executor

// The C entry for freeing every HeapString this library hands out. The buffer is wiped before it
// is freed, and a null pointer or zero length does nothing.
extern "C" void velto_dealloc_heap_string(uint8_t* ptr, uint64_t len) {
  velto::executor::ffi::release_heap_string(HeapString{ptr, len});
}
