// The binding's conversions and its asynchronous call pattern, driven by
// fake library calls (the callbacks are invoked by the test itself).
#include "velto-mpc-infra/async/asio.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "executor/bindings/c_api.hpp"
#include "velto-mpc-infra/async/runtime.hpp"
#include "velto-mpc-infra/async/timeout.hpp"
#include "velto-mpc/error.hpp"
#include "velto-mpc/ffi/conversions.hpp"
#include "velto-mpc/ffi/mod.hpp"

namespace velto::mpc {
namespace binding_test {

using namespace std::chrono_literals;

// Failure result whose message lives in a heap string made by executor::ffi::make_heap_string, so
// every result_from_ffi call on it must release that string. Tests that pass code 0 check that a
// success releases it too.
ResultFFI result(std::int32_t code, std::string_view message) {
  return ResultFFI{executor::ffi::make_heap_string(message), code};
}

// Lends s without copying; s must outlive the callback that reads it.
ConstStr view(const std::string& s) { return const_str(s); }

// --- result conversion -------------------------------------------------------

struct CodeCase {
  std::int32_t code;
  const char* message;
  // Full text display() must produce: a fixed prefix for each known code, followed by the message.
  const char* display;
};

// Lets gtest name a failing parameter by its code instead of dumping the raw bytes of the struct.
void PrintTo(const CodeCase& c, std::ostream* os) { *os << "code " << c.code; }

class ResultCodes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ResultCodes, EveryCodeHasItsDisplay) {
  const auto& c = GetParam();
  // Every case is a failure, so the conversion must give an error that carries the same code and
  // the expected text.
  auto r = result_from_ffi(result(c.code, c.message));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), c.display);
  EXPECT_EQ(r.error().code(), c.code);
}

// Named codes run from -1 to -19, skipping -5 and -7, plus -253 to -255. The codes -5, -7, -20,
// -21 and the positive 3 fall to the generic text that quotes the code. An empty message still
// keeps the colon and space, as the -8 case shows.
INSTANTIATE_TEST_SUITE_P(
    Table, ResultCodes,
    ::testing::Values(CodeCase{-1, "m", "Invalid UUID: m"}, CodeCase{-2, "h", "Invalid host URL: h"},
                      CodeCase{-3, "s", "Invalid secret share: s"}, CodeCase{-4, "x", "Invalid message: x"},
                      CodeCase{-6, "n", "Invalid number of parties: n"}, CodeCase{-8, "", "Executor error: "},
                      CodeCase{-9, "k", "Invalid keygen keypair: k"}, CodeCase{-10, "i", "Invalid keygen ID: i"},
                      CodeCase{-11, "p", "Invalid derivation element: p"},
                      CodeCase{-12, "x", "Invalid extended private key: x"},
                      CodeCase{-13, "x", "Invalid secret private key: x"}, CodeCase{-14, "a", "Invalid API key: a"},
                      CodeCase{-15, "k", "Invalid private key: k"}, CodeCase{-16, "t", "Invalid tweak: t"},
                      CodeCase{-17, "x", "Invalid extended public key: x"},
                      CodeCase{-18, "x", "Invalid secret public key: x"},
                      CodeCase{-19, "x", "Invalid public key: x"}, CodeCase{-253, "o", "Null pointer error: o"},
                      CodeCase{-254, "boom", "Panic error: boom"}, CodeCase{-255, "p", "Platform error: p"},
                      CodeCase{-5, "q", "Unknown executor error (code: -5): q"},
                      CodeCase{-7, "q", "Unknown executor error (code: -7): q"},
                      CodeCase{-20, "c", "Unknown executor error (code: -20): c"},
                      CodeCase{-21, "c", "Unknown executor error (code: -21): c"},
                      CodeCase{3, "p", "Unknown executor error (code: 3): p"}));

TEST(ResultConversion, SuccessReleasesAnyMessageAndNullMessageIsEmpty) {
  // Code 0 is success whatever the message; a message attached to a success is released rather
  // than shown.
  EXPECT_TRUE(result_from_ffi(ResultFFI{{nullptr, 0}, 0}).has_value());
  EXPECT_TRUE(result_from_ffi(result(0, "ignored")).has_value());  // released: the leak checker watches
  // A null pointer with length 0 is read as an empty message, so display ends with the bare
  // prefix.
  auto r = result_from_ffi(ResultFFI{{nullptr, 0}, -8});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "Executor error: ");
}

TEST(ResultConversion, MessageThatIsNotUtf8IsAnInternalFaultAfterRelease) {
  // Bytes FF FE are not valid UTF-8. The conversion throws Panic instead of returning a
  // VeltoError, and the FAIL line runs only if nothing was thrown.
  try {
    (void)result_from_ffi(result(-3, "\xff\xfe"));
    FAIL() << "no fault";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "[VELTO] Invalid UTF-8 in HeapString from FFI");
  }
}

TEST(ResultConversion, InternalErrorDisplay) {
  // kLostResult is the error used when the result channel loses its sender, as the
  // context-dropping test below shows.
  EXPECT_EQ(VeltoError::internal(kLostResult).display(),
            "Internal error: Failed to receive FFI result: oneshot canceled");
}

// --- received texts ------------------------------------------------------------

TEST(ReceivedTexts, SignatureLengthBounds) {
  // 146 digits decode to 73 bytes, the shortest length allowed. 274 upper-case digits after a 0x
  // prefix decode to 137 bytes, the longest.
  EXPECT_EQ(EcdsaSignature::parse_ffi(std::string(146, 'a')).bytes.size(), 73u);
  EXPECT_EQ(EcdsaSignature::parse_ffi("0x" + std::string(274, 'B')).bytes.size(), 137u);
  // 144 and 276 digits give 72 and 138 bytes, one outside each bound; the panic text reports
  // digits / 2.
  for (std::size_t digits : {144u, 276u}) {
    try {
      (void)EcdsaSignature::parse_ffi(std::string(digits, '1'));
      FAIL() << digits;
    } catch (const Panic& p) {
      EXPECT_EQ(p.message(), "Invalid signature length, expected between 73..137 bytes, found: " +
                                 std::to_string(digits / 2));
    }
  }
}

TEST(ReceivedTexts, SignatureParts) {
  std::string hex;
  // Builds 80 bytes valued 0 to 79, each rendered by to_ffi as two hex digits.
  for (int i = 0; i < 80; ++i) hex += to_ffi(std::vector<std::uint8_t>{static_cast<std::uint8_t>(i)});
  const auto sig = EcdsaSignature::parse_ffi(hex);
  // The layout checked: r is bytes 0 to 31 and s starts at byte 32. v is byte 64, and der is the
  // 15 bytes after it, starting with 65.
  EXPECT_EQ(sig.r()[0], 0);
  EXPECT_EQ(sig.r()[31], 31);
  EXPECT_EQ(sig.s()[0], 32);
  EXPECT_EQ(sig.v(), 64);
  EXPECT_EQ(sig.der().size(), 15u);
  EXPECT_EQ(sig.der()[0], 65);
}

TEST(ReceivedTexts, BadHexAndWrongLengthAreInternalFaults) {
  // Three rejects for a 32-byte value: 63 digits (an odd count), 64 digits ending in the non-hex
  // zz, and 66 digits (33 bytes).
  for (const std::string& text : {std::string(63, 'a'), std::string(62, 'a') + "zz", std::string(66, 'a')}) {
    try {
      (void)parse_fixed<32>(text);
      FAIL() << text;
    } catch (const Panic& p) {
      // rfind with position 0 matches only at the start, so this checks the message prefix.
      EXPECT_EQ(p.message().rfind("internal FFI error", 0), 0u) << p.message();
    }
  }
  // An upper-case 0X prefix and upper-case digits are accepted; the last byte comes out as FF.
  EXPECT_EQ(parse_fixed<32>("0X" + std::string(64, 'F'))[31], 0xff);
}

TEST(ReceivedTexts, CompressedKeyFollowsTheParityOfTheLastByte) {
  // Uncompressed key: 0x04, then X in bytes 1 to 32, then Y in bytes 33 to 64.
  EcdsaPublicKey k{};
  k.bytes[0] = 0x04;
  for (std::size_t i = 1; i < 65; ++i) k.bytes[i] = static_cast<std::uint8_t>(i);
  k.bytes[64] = 0x11;
  // compressed keeps X and sets the prefix from the last Y byte. 0x11 is odd and gives 0x03; 0x10
  // below is even and gives 0x02.
  auto c = k.compressed();
  EXPECT_EQ(c[0], 0x03);
  EXPECT_EQ(c[1], 1);
  EXPECT_EQ(c[32], 32);
  k.bytes[64] = 0x10;
  EXPECT_EQ(k.compressed()[0], 0x02);
}

TEST(ReceivedTexts, Utf8Check) {
  // Valid two-, three- and four-byte sequences pass.
  EXPECT_TRUE(is_utf8("plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"));
  // Rejected: a byte that never starts a sequence, two truncated sequences, an overlong encoding,
  // an encoded surrogate, and a value past the Unicode maximum.
  for (const char* bad : {"\xff", "\xc3", "\xe2\x82", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"})
    EXPECT_FALSE(is_utf8(bad)) << bad;
}

TEST(LentValues, EmptyValuesAreNullWithZeroLength) {
  // Empty inputs are lent as a null pointer with length 0, never as a pointer to an empty buffer.
  EXPECT_EQ(const_str("").ptr, nullptr);
  EXPECT_EQ(u32_array({}).ptr, nullptr);
  EXPECT_EQ(ConstStrList({}).array().ptr, nullptr);
  const std::vector<std::string> ids{"a", "", "ccc"};
  // A list keeps every element, the empty one as a null entry, so count stays 3.
  ConstStrList list(ids);
  ASSERT_EQ(list.array().count, 3u);
  EXPECT_EQ(list.array().ptr[1].ptr, nullptr);
  EXPECT_EQ(list.array().ptr[2].len, 3u);
  std::array<std::uint8_t, 32> v{};
  v[0] = 0xab;
  v[31] = 0x01;
  // to_ffi renders a fixed array as hex with no prefix, byte 0 first: 2 + 60 + 2 digits for 32
  // bytes.
  EXPECT_EQ(to_ffi(v).view(), "ab" + std::string(60, '0') + "01");
}

// --- the asynchronous call pattern -----------------------------------------------

class AsyncPattern : public ::testing::Test {
 protected:
  // gtest builds a fresh fixture for each test, so each test gets its own runtime.
  async::Runtime rt{2};
};

TEST_F(AsyncPattern, CallbackBeforeReturnDeliversItsValue) {
  const std::string out = "room";
  // Calls back before returning, so the value is already sent when the binding looks at the return
  // code; it must still be delivered.
  auto call = [&](SingleCallback cb, void* ctx) {
    cb(ctx, view(out), ResultFFI{{nullptr, 0}, 0});
    return ResultFFI{{nullptr, 0}, 0};
  };
  auto r = rt.block_on(async_ffi_single(call));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "room");
}

TEST_F(AsyncPattern, RefusedCallYieldsItsErrorAndNoCallbackIsExpected) {
  // A nonzero return means the library refused the call and will not call back, so the error comes
  // from the return value alone.
  auto call = [&](DoubleCallback, void*) { return result(-2, "bad host"); };
  auto r = rt.block_on(async_ffi_double(call));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "Invalid host URL: bad host");
}

TEST_F(AsyncPattern, CallbackFromAnotherThreadWithErrorAndEmptyOutputs) {
  std::thread worker;
  auto call = [&](DoubleCallback cb, void* ctx) {
    // The callback runs on another thread 5 ms later, after the call has already returned success;
    // block_on must wait for it.
    worker = std::thread([cb, ctx] {
      std::this_thread::sleep_for(5ms);
      cb(ctx, ConstStr{nullptr, 0}, ConstStr{nullptr, 0}, result(-8, "Error Kind: x"));
    });
    return ResultFFI{{nullptr, 0}, 0};
  };
  auto r = rt.block_on(async_ffi_double(call));
  // Joined before the thread object is destroyed; destroying a joinable std::thread terminates the
  // program.
  worker.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "Executor error: Error Kind: x");
}

TEST_F(AsyncPattern, DoubleOutputsInOrderAndEmptyTextAsEmpty) {
  const std::string first = "04ab";
  auto call = [&](DoubleCallback cb, void* ctx) {
    // A null second output arrives as an empty string, and the two outputs keep their order.
    cb(ctx, view(first), ConstStr{nullptr, 0}, ResultFFI{{nullptr, 0}, 0});
    return ResultFFI{{nullptr, 0}, 0};
  };
  auto r = rt.block_on(async_ffi_double(call));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->first, "04ab");
  EXPECT_EQ(r->second, "");
}

TEST_F(AsyncPattern, NonUtf8OutputReachesTheOperationAsAnInternalFault) {
  // C3 starts a two-byte sequence, but 28 cannot continue it.
  const std::string bad = "\xc3\x28";
  auto call = [&](SingleCallback cb, void* ctx) {
    cb(ctx, view(bad), ResultFFI{{nullptr, 0}, 0});
    return ResultFFI{{nullptr, 0}, 0};
  };
  // The Panic raised while reading the output comes out of block_on as an exception rather than as
  // an error value.
  try {
    (void)rt.block_on(async_ffi_single(call));
    FAIL() << "no fault";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "[VELTO] invalid utf8 in ConstStr");
  }
}

TEST_F(AsyncPattern, NonUtf8MessageInACallbackIsAFaultToo) {
  auto call = [&](DoubleCallback cb, void* ctx) {
    // An error message inside a callback is checked like a returned one and gives the same panic
    // text.
    cb(ctx, ConstStr{nullptr, 0}, ConstStr{nullptr, 0}, result(-8, "\x80"));
    return ResultFFI{{nullptr, 0}, 0};
  };
  try {
    (void)rt.block_on(async_ffi_double(call));
    FAIL() << "no fault";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "[VELTO] Invalid UTF-8 in HeapString from FFI");
  }
}

TEST_F(AsyncPattern, ContextDroppedWithoutValueIsTheLostResultError) {
  // A library that accepted the call but released the context without calling
  // back (a broken contract) leaves the channel without a sender.
  auto call = [&](SingleCallback, void* ctx) {
    // Deleting the context destroys the sender inside it, so the awaiting side wakes with the
    // lost-result error instead of waiting forever.
    delete static_cast<SingleContext*>(ctx);
    return ResultFFI{{nullptr, 0}, 0};
  };
  auto r = rt.block_on(async_ffi_single(call));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "Internal error: Failed to receive FFI result: oneshot canceled");
}

TEST_F(AsyncPattern, LateCallbackAfterTheOperationIsGoneOnlyFreesItsContext) {
  SingleCallback saved_cb = nullptr;
  void* saved_ctx = nullptr;
  auto call = [&](SingleCallback cb, void* ctx) {
    saved_cb = cb;
    saved_ctx = ctx;
    return ResultFFI{{nullptr, 0}, 0};
  };
  // The timeout abandons the operation after 10 ms while the test still holds the context.
  auto gave_up = rt.block_on(async::timeout(10ms, async_ffi_single(call)));
  EXPECT_FALSE(gave_up.has_value());
  ASSERT_NE(saved_cb, nullptr);
  // Calling back now, with nothing waiting, must neither deliver anything nor leak the output cell
  // or the message's heap string.
  const std::string out = "late";
  saved_cb(saved_ctx, view(out), result(0, "ignored"));  // frees the cell; the sanitizers watch
}

}  // namespace binding_test
}  // namespace velto::mpc
