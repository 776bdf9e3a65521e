/*
 * Pins the exact display and debug texts, numeric codes and source chains of the executor's error
 * types in table-driven GoogleTest cases, so any change in wording or nesting fails a named row.
 * Most cases build an error, often around a LowerError that renders fixed strings, and compare
 * both renderings through check_texts, where SCOPED_TRACE labels each row. The foreign-function
 * path is followed from an FfiError through error_to_result_ffi to an FfiResult code and message
 * plus one captured log line, and run_with_panic_guard turns a panic into code -254. The argument
 * parsers are checked for which refusal wins: null pointer, then UTF-8, then length, then hex
 * digits.
 */
#include "executor/error.hpp"
#include "executor/join_error.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "executor/log.hpp"
#include "velto-mpc-infra/manager.hpp"

namespace velto::executor {
namespace error_test {

using namespace std::string_literals;

// An error of a lower layer as it renders itself.
class LowerError final : public velto::Error {
 public:
  // Holds both texts as given, so each case fixes exactly what a wrapped lower-layer error adds to
  // the outer display and debug strings.
  LowerError(std::string display, std::string debug) : display_(std::move(display)), debug_(std::move(debug)) {}
  std::string display() const override { return display_; }
  std::string debug() const override { return debug_; }

 private:
  std::string display_;
  std::string debug_;
};

// Wraps a LowerError in the shared BoxedError handle that the error kinds hold as their inner or
// source error, so a case can write lower(text, debug) inline.
BoxedError lower(std::string display, std::string debug) {
  return std::make_shared<LowerError>(std::move(display), std::move(debug));
}

// Turns 32 raw bytes into a noise public key for the PartyNotFound and
// CurrentPartyMissingInRemainingParties cases; EXPECT_TRUE flags bytes that public_key_from_bytes
// refuses, so a key constant that stops being accepted shows up here rather than as a text
// mismatch.
noise::PublicKey key_of(const crypto::ByteArray<32>& bytes) {
  auto key = noise::public_key_from_bytes(bytes);
  EXPECT_TRUE(key.has_value());
  return *key;
}

// The X25519 base point u = 9, and the bytes 1..32; their Base58 texts were
// computed independently.
const crypto::ByteArray<32> kNine = {9};
// Base58 text of kNine, which the PartyNotFound display embeds between backticks.
constexpr const char* kNineBase58 = "c8fpTXm3XTRgE5maYQ24Li4L65wMYvAFomzXknxVEx7";
// Debug form of the same key: the type name and all 32 bytes in decimal; kNine's initializer {9}
// sets byte 0 and the language zero-fills the other 31.
constexpr const char* kNineDebug =
    "PublicKey { k: [9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0] }";
// Builds the bytes 1 through 32: index i holds i + 1, so b[0] is 1 and b[31] is 32, matching
// kOneTo32Debug.
crypto::ByteArray<32> one_to_32() {
  crypto::ByteArray<32> b{};
  for (std::size_t i = 0; i < 32; ++i) b[i] = static_cast<std::uint8_t>(i + 1);
  return b;
}
// Base58 text of one_to_32(), expected inside the CurrentPartyMissingInRemainingParties display.
constexpr const char* kOneTo32Base58 = "4wBqpZM9xaSheZzJSMawUKKwhdpChKbZ5eu5ky4Vigw";
constexpr const char* kOneTo32Debug =
    "PublicKey { k: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, "
    "27, 28, 29, 30, 31, 32] }";

// One row of a text table: name labels the row in failure output, and display and debug are the
// exact strings the boxed error must return.
struct TextCase {
  std::string name;
  BoxedError error;
  std::string display;
  std::string debug;
};

// Compares each row's two renderings through the base Error interface, so the concrete type's
// overrides are what get checked; EXPECT_EQ keeps going after a mismatch, so one run reports every
// bad row.
void check_texts(const std::vector<TextCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error->display(), c.display);
    EXPECT_EQ(c.error->debug(), c.debug);
  }
}

// Builds an E from a single value, usually one variant struct of a kind such as
// ExecutorErrorKind::CreateRoom, and boxes it with box_error; E is given explicitly and V is
// deduced from the argument.
template <class E, class V>
BoxedError boxed(V v) {
  return box_error<E>(E(std::move(v)));
}

// ---------------------------------------------------------------------------
// Function-interface kinds and FfiError.

TEST(FfiErrorKindTest, CodesNamesAndTexts) {
  // Each row ties a kind to the number from code(), the name from kind_name() that also appears
  // after "kind: " in FfiError debug texts, and the text from kind_text() that follows "Error
  // Kind: " in display texts.
  struct Row {
    FfiErrorKind kind;
    std::int32_t code;
    const char* name;
    const char* text;
  };
  // The codes are not contiguous: after -4 comes -6, after -6 comes -8, and the last three kinds
  // sit at -253, -254 and -255. Texts are compared byte for byte because callers receive them.
  const Row rows[] = {
      {FfiErrorKind::InvalidUUID, -1, "InvalidUUID", "Invalid UUID"},
      {FfiErrorKind::InvalidHostUrl, -2, "InvalidHostUrl", "Invalid host URL"},
      {FfiErrorKind::InvalidSecretShare, -3, "InvalidSecretShare", "Invalid secret Share"},
      {FfiErrorKind::InvalidMessage, -4, "InvalidMessage", "Invalid message"},
      {FfiErrorKind::InvalidNumberOfParties, -6, "InvalidNumberOfParties", "Invalid number of parties"},
      {FfiErrorKind::ExecutorError, -8, "ExecutorError", "Error in MPC Executor"},
      {FfiErrorKind::InvalidKeygenInitKeypair, -9, "InvalidKeygenInitKeypair", "Invalid keypair from initKeygen"},
      {FfiErrorKind::InvalidKeygenId, -10, "InvalidKeygenId", "Invalid keygenId"},
      {FfiErrorKind::InvalidDerivationElement, -11, "InvalidDerivationElement",
       "Invalid derivation path: elements must be between 0 and ((2^31) - 1)"},
      {FfiErrorKind::InvalidXpriv, -12, "InvalidXpriv", "Invalid Extended Private Key(xpriv) string"},
      {FfiErrorKind::InvalidSpriv, -13, "InvalidSpriv", "Invalid Extended Private Key(spriv) string"},
      {FfiErrorKind::InvalidApiKey, -14, "InvalidApiKey", "Invalid API key"},
      {FfiErrorKind::InvalidPrivateKey, -15, "InvalidPrivateKey",
       "Invalid private key: must be a hex string of length exactly 64"},
      {FfiErrorKind::InvalidTweak, -16, "InvalidTweak",
       "Invalid tweak: must be either an empty string(no tweak) or a hex string of length exactly 64"},
      {FfiErrorKind::InvalidXpub, -17, "InvalidXpub", "Invalid Extended Public Key(xpub) string"},
      {FfiErrorKind::InvalidSpub, -18, "InvalidSpub", "Invalid Extended Public Key(spub) string"},
      {FfiErrorKind::InvalidPublicKey, -19, "InvalidPublicKey", "Invalid Public Key"},
      {FfiErrorKind::InvalidChaincode, -20, "InvalidChaincode",
       "Invalid chaincode: must be either an empty string(no chaincode) or a hex string of length exactly 64"},
      {FfiErrorKind::NullPointer, -253, "NullPointer", "Null pointer"},
      {FfiErrorKind::PanicError, -254, "PanicError", "Panicked"},
      {FfiErrorKind::PlatformError, -255, "PlatformError", "Platform Error"},
  };
  // Every row checks all three mappings; the trace names the kind on failure.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(code(r.kind), r.code);
    EXPECT_EQ(kind_name(r.kind), r.name);
    EXPECT_EQ(kind_text(r.kind), r.text);
  }
}

// FfiError displays "Error Kind: " and the kind text, adding ", Context: " and the inner error's
// display only when an inner error is given; its debug shows the inner error as None or as Some
// around that error's own debug.
TEST(FfiErrorTest, DisplayAndDebugWithAndWithoutContext) {
  // Utf8Error(3, 1) means three valid bytes, then an invalid sequence one byte long, rendered as
  // "from index 3" and "of 1 bytes".
  const FfiArgError utf8 = FfiArgError::UTF8{Utf8Error(3, 1)};
  // Version::V1_0_3 displays as v1.0.3 and debugs as V1_0_3, as VersionTest also checks.
  const ExecutorFailure old_peer{ExecutorErrorKind::UnexpectedVersion{Version::V1_0_3}};
  check_texts({
      {"no_context", std::make_shared<FfiError>(FfiErrorKind::NullPointer), "Error Kind: Null pointer",
       "Error { kind: NullPointer, inner: None }"},
      {"utf8_room_id", std::make_shared<FfiError>(FfiErrorKind::InvalidUUID, utf8),
       "Error Kind: Invalid UUID, Context: Received a str expected to be UTF8 but invalid: invalid utf-8 sequence of "
       "1 bytes from index 3",
       "Error { kind: InvalidUUID, inner: Some(UTF8(Utf8Error { valid_up_to: 3, error_len: Some(1) })) }"},
      {"executor", std::make_shared<FfiError>(FfiErrorKind::ExecutorError, old_peer),
       "Error Kind: Error in MPC Executor, Context: Received an unexpected version: v1.0.3",
       "Error { kind: ExecutorError, inner: Some(Error { inner: UnexpectedVersion(V1_0_3), manager_err: None }) }"},
      // Room creation reports a bad party count under -8, unwrapped.
      {"room_parties", std::make_shared<FfiError>(FfiErrorKind::ExecutorError, InvalidNumberOfParties(0)),
       "Error Kind: Error in MPC Executor, Context: invalid number of parties: 0 (must be between 1..=8192)",
       "Error { kind: ExecutorError, inner: Some(InvalidNumberOfParties(0)) }"},
  });
}

// ---------------------------------------------------------------------------
// The result record and the system-log line.

TEST(ErrorToResultFfiTest, WritesOneLogLineAndReturnsCodeAndMessage) {
  // Each test builds its own CapturedLog and reads back, through lines(), what was logged during
  // the test.
  const CapturedLog log;
  const FfiArgError utf8 = FfiArgError::UTF8{Utf8Error(3, 1)};
  // error_to_result_ffi maps the error to its kind's code and display text, and also writes one
  // log line.
  const FfiResult result = error_to_result_ffi(FfiError(FfiErrorKind::InvalidUUID, utf8));

  // InvalidUUID is -1, as in the kind table.
  EXPECT_EQ(result.code, -1);
  EXPECT_EQ(result.message,
            "Error Kind: Invalid UUID, Context: Received a str expected to be UTF8 but invalid: invalid utf-8 "
            "sequence of 1 bytes from index 3");
  // ASSERT stops the test before lines()[0] is indexed when the count is wrong.
  ASSERT_EQ(log.lines().size(), 1u);
  // The log line is "Logic Error: display: " plus the display text, then ", debug: " plus the
  // debug text, so the log gets both renderings while the caller gets only the display.
  EXPECT_EQ(log.lines()[0],
            "Logic Error: display: Error Kind: Invalid UUID, Context: Received a str expected to be UTF8 but invalid: "
            "invalid utf-8 sequence of 1 bytes from index 3, debug: Error { kind: InvalidUUID, inner: "
            "Some(UTF8(Utf8Error { valid_up_to: 3, error_len: Some(1) })) }");
}

// box_handler_error places a protocol error under ExecutorErrorKind::Executor, whose display
// quotes the inner text in backticks after "Executor Failed: ".
TEST(ErrorToResultFfiTest, FailedOperationIsCodeMinus8AndLogged) {
  const CapturedLog log;
  const ExecutorFailure failure = box_handler_error(ecdsa::EcdsaSignError(ecdsa::EcdsaSignError::Unknown{}));
  const FfiResult result = error_to_result_ffi(FfiError(FfiErrorKind::ExecutorError, failure));

  // FfiResult compares as a whole; its brace initializer takes the message first and the code
  // second.
  EXPECT_EQ(result, (FfiResult{"Error Kind: Error in MPC Executor, Context: Executor Failed: `Unknown error in signing`",
                               -8}));
  ASSERT_EQ(log.lines().size(), 1u);
  // The debug nests three layers: FfiError's Some, the failure's Error record with its
  // manager_err, and the Executor kind around the protocol error's own debug.
  EXPECT_EQ(log.lines()[0],
            "Logic Error: display: Error Kind: Error in MPC Executor, Context: Executor Failed: `Unknown error in "
            "signing`, debug: Error { kind: ExecutorError, inner: Some(Error { inner: Executor(Unknown), "
            "manager_err: None }) }");
}

// A context that holds a NUL byte: the caller's message keeps it, but the log gets a fixed notice
// in place of the whole line.
TEST(ErrorToResultFfiTest, NulInContextReachesCallerButNotTheLog) {
  const CapturedLog log;
  // The s suffix makes a std::string holding all three characters; a plain literal would end at
  // the NUL and give just "a".
  const std::vector<std::string> junctions = {"a\0b"s, "c"};
  // invalid_derivation_path_error_text joins the junctions with "/", giving `a\0b/c` here.
  const ExecutorFailure failure{invalid_derivation_path_error_text(junctions)};
  const FfiResult result = error_to_result_ffi(FfiError(FfiErrorKind::ExecutorError, failure));

  EXPECT_EQ(result.code, -8);
  EXPECT_EQ(result.message,
            "Error Kind: Error in MPC Executor, Context: The derivation path contains an invalid derivation: `a\0b/c`"s);
  // Only the notice is written; neither rendering of the error reaches the log.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Log Contained NULL characters"});
}

// run_with_panic_guard runs the body and, on a panic, returns code -254 with the panic message as
// the whole message, without the "Error Kind:" prefix and without a log line.
TEST(ErrorToResultFfiTest, PanicIsMinus254WithBareTextAndNoLogLine) {
  const CapturedLog log;
  // The explicit FfiResult return type is needed because the body only panics and has no return
  // statement to deduce a type from.
  const FfiResult result = run_with_panic_guard([]() -> FfiResult {
    velto::panic("Deserialization of keypair failed. Bug!");
  });
  EXPECT_EQ(result, (FfiResult{"Deserialization of keypair failed. Bug!", -254}));
  EXPECT_TRUE(log.lines().empty());

  // A body that reports a failure passes through the guard unchanged.
  const FfiResult failed = run_with_panic_guard([] { return error_to_result_ffi(FfiError(FfiErrorKind::NullPointer)); });
  // NullPointer carries no inner error, so the message has no Context part; -253 is its code.
  EXPECT_EQ(failed, (FfiResult{"Error Kind: Null pointer", -253}));
  // This single log line comes from error_to_result_ffi inside the body, not from the guard.
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "Logic Error: display: Error Kind: Null pointer, debug: Error { kind: NullPointer, inner: "
                             "None }"});
  // A successful body passes through as well: FfiResult::success() still reports ok() after the
  // guard.
  EXPECT_TRUE(run_with_panic_guard([] { return FfiResult::success(); }).ok());
}

// ---------------------------------------------------------------------------
// Executor failures.

TEST(ExecutorErrorKindTest, DisplayAndDebugOfEveryKind) {
  using K = ExecutorErrorKind;
  // io stands in for an operating-system error; ConnectionFailed below shows its display inside
  // backticks and its debug bare.
  const BoxedError io = lower("Connection refused (os error 111)",
                              "Os { code: 111, kind: ConnectionRefused, message: \"Connection refused\" }");
  // One row per ExecutorErrorKind variant, 21 in all, in the order whose indices
  // DeclarationOrderIsTheTagOrder checks, with InvalidDerivationPath given a second, escaping row.
  // Most displays put the inner display in backticks after a fixed prefix, so wrapping nests
  // backticks, as the double closing backtick in the create_room row shows; debug forms put the
  // inner debug in parentheses named after the variant.
  check_texts({
      {"create_room",
       boxed<K>(K::CreateRoom{lower("Failed connecting to server: `timed out`", "Connection(TimedOut)")}),
       "Failed creating a room: `Failed connecting to server: `timed out``", "CreateRoom(Connection(TimedOut))"},
      // The relay error's text with nothing before or after it.
      {"plugin", boxed<K>(K::Plugin{lower("Socket closed too early", "SocketClosed")}), "Socket closed too early",
       "Plugin(SocketClosed)"},
      {"decryption", boxed<K>(K::DecryptionError{}),
       "End-to-end decryption failed\n"
       "Hint: This is caused due to mismatched parameters among parties, such as:\n"
       "signature scheme, number of parties, threshold, message to sign, derivation path, BIP340 tweak, keygen IDs, "
       "secret shares from different protocols (incorrect shared public key), or keygen ID for export",
       "DecryptionError"},
      {"executor", boxed<K>(K::Executor{lower("Unknown error in signing", "Unknown")}),
       "Executor Failed: `Unknown error in signing`", "Executor(Unknown)"},
      {"join", boxed<K>(K::JoinFailed{lower("task 7 was cancelled", "JoinError { inner: Cancelled }")}),
       "Failed joining a task: `task 7 was cancelled`", "JoinFailed(JoinError { inner: Cancelled })"},
      {"party_count", boxed<K>(K::InvalidNumberOfParties{3, 2}), "Invalid number of parties: expected 3, got 2",
       "InvalidNumberOfParties { expected: NumberOfParties(3), actual: 2 }"},
      {"derivation", boxed<K>(K::InvalidDerivationPath{"0/2147483648"}),
       "The derivation path contains an invalid derivation: `0/2147483648`", "InvalidDerivationPath(\"0/2147483648\")"},
      // The text prints quoted and escaped in the debug form.
      {"derivation_escaped", boxed<K>(K::InvalidDerivationPath{"a\"b"}),
       "The derivation path contains an invalid derivation: `a\"b`", "InvalidDerivationPath(\"a\\\"b\")"},
      {"party_not_found", boxed<K>(K::PartyNotFound{key_of(kNine)}),
       "The provided public key(`"s + kNineBase58 + "`) doesn't exist in the party list",
       "PartyNotFound("s + kNineDebug + ")"},
      {"connection", boxed<K>(K::ConnectionFailed{io}), "Relay plugin Failed: `Connection refused (os error 111)`",
       "ConnectionFailed(Os { code: 111, kind: ConnectionRefused, message: \"Connection refused\" })"},
      {"too_many_parties", boxed<K>(K::NumberOfPartiesTooHigh{InvalidNumberOfPartiesCount(8193)}),
       "invalid number of parties: 8193 (must be between 1..=8192)",
       "NumberOfPartiesTooHigh(InvalidNumberOfParties(8193))"},
      {"remaining", boxed<K>(K::InsufficientRemainingParties{1, 2}),
       "Insufficient number of remaining parties for reshare: `1`, need at least `2`",
       "InsufficientRemainingParties { remaining: 1, required: NumberOfParties(2) }"},
      {"current_missing", boxed<K>(K::CurrentPartyMissingInRemainingParties{key_of(one_to_32())}),
       "Current party missing in remaining parties, transport key: `"s + kOneTo32Base58 + "`",
       "CurrentPartyMissingInRemainingParties("s + kOneTo32Debug + ")"},
      {"sync", boxed<K>(K::PublicKeyAndChaincodeSyncFailed{}), "Public key and chaincode synchronization failed",
       "PublicKeyAndChaincodeSyncFailed"},
      {"duplicate", boxed<K>(K::DuplicateSecretShares{}),
       "Duplicate secret shares, some of the secret shares provided are the same share.", "DuplicateSecretShares"},
      {"manager", boxed<K>(K::ManagerFailed{}), "The executor manager failed", "ManagerFailed"},
      {"unexpected_version", boxed<K>(K::UnexpectedVersion{Version{1}}),
       "Received an unexpected version: UnknownVersion(1)", "UnexpectedVersion(Unknown(1))"},
      {"deprecated_version", boxed<K>(K::DeprecatedVersion{Version::V1_0_2}),
       "Another party uses a deprecated version: v1.0.2", "DeprecatedVersion(V1_0_2)"},
      {"too_new", boxed<K>(K::SecretShareIsTooNewForThisVersion{}), "The secret share is too new for this version",
       "SecretShareIsTooNewForThisVersion"},
      {"imported_key", boxed<K>(K::InvalidImportedPrivateKey{}), "Received an error from new_full_private_key",
       "InvalidImportedPrivateKey"},
      {"tweak", boxed<K>(K::InvalidTweak{}),
       "The tweak is invalid(either bigger than order or makes the public key the identity point(invalid))",
       "InvalidTweak"},
      {"key_share", boxed<K>(K::InvalidKeyShare{}), "The provided serialized key share is invalid", "InvalidKeyShare"},
  });
}

// The std::variant index is the tag, so reordering the alternatives of ExecutorErrorKind::Value
// changes these numbers; the empty lower() errors only serve to build the kinds.
TEST(ExecutorErrorKindTest, DeclarationOrderIsTheTagOrder) {
  using K = ExecutorErrorKind;
  EXPECT_EQ(K(K::CreateRoom{lower("", "")}).value().index(), 0u);
  EXPECT_EQ(K(K::Executor{lower("", "")}).value().index(), 3u);
  EXPECT_EQ(K(K::PartyNotFound{key_of(kNine)}).value().index(), 7u);
  EXPECT_EQ(K(K::ManagerFailed{}).value().index(), 14u);
  EXPECT_EQ(K(K::InvalidKeyShare{}).value().index(), 20u);
  // 21 alternatives in all, so InvalidKeyShare at index 20 is the last.
  EXPECT_EQ(std::variant_size_v<K::Value>, 21u);
}

// version_display and version_debug map a wire code to text: 0 is NotSet, 2 through 8 are named
// releases, and 1, 9 and 255 render as UnknownVersion(n) and Unknown(n).
TEST(VersionTest, DisplayAndDebug) {
  struct Row {
    std::uint8_t code;
    const char* display;
    const char* debug;
  };
  // Code 1 lies between NotSet and the first named release yet is unknown, so the known codes are
  // not one unbroken range from 0.
  const Row rows[] = {
      {0, "NotSet", "NotSet"},          {1, "UnknownVersion(1)", "Unknown(1)"}, {2, "v1.0.2", "V1_0_2"},
      {3, "v1.0.3", "V1_0_3"},          {4, "v1.1.0", "V1_1_0"},                {5, "v1.2.0", "V1_2_0"},
      {6, "v1.3.0", "V1_3_0"},          {7, "v1.4.0", "V1_4_0"},                {8, "v1.5.0", "V1_5_0"},
      {9, "UnknownVersion(9)", "Unknown(9)"}, {255, "UnknownVersion(255)", "Unknown(255)"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(version_display(Version{r.code}), r.display);
    EXPECT_EQ(version_debug(Version{r.code}), r.debug);
  }
  // Ordered by wire code: an unknown code 1 sits between NotSet and v1.0.2.
  EXPECT_LT(Version::NotSet, Version{1});
  EXPECT_LT(Version{1}, Version::V1_0_2);
  // Code 9, one past the last named release, sorts after it, so ordering goes by the numeric code
  // and not by whether the code is named.
  EXPECT_LT(Version::V1_5_0, Version{9});
}

// ExecutorFailure pairs a kind with an optional manager error; display appends ", manager error: "
// and that error's text after the kind text only when one is held, and debug shows manager_err as
// None or Some.
TEST(ExecutorFailureTest, ManagerErrorFollowsTheKindText) {
  using MK = ManagerError::Kind;
  const ExecutorFailure failure(ExecutorErrorKind::ManagerFailed{}, ManagerError(MK::TooManyPendingUCTags));
  EXPECT_EQ(failure.display(),
            "The executor manager failed, manager error: Too many pending messages with unregistered UC tag");
  // The debug shows the kind as inner and the manager error by its kind name inside Some.
  EXPECT_EQ(failure.debug(), "Error { inner: ManagerFailed, manager_err: Some(TooManyPendingUCTags) }");

  ExecutorFailure plain{ExecutorErrorKind::ManagerFailed{}};
  // With no manager error held, manager_err() returns a null pointer.
  EXPECT_EQ(plain.manager_err(), nullptr);
  EXPECT_EQ(plain.display(), "The executor manager failed");
  EXPECT_EQ(plain.debug(), "Error { inner: ManagerFailed, manager_err: None }");

  // A later manager error replaces the one held; the transport's error shows
  // through CommunicationError unchanged.
  ExecutorFailure replaced(ExecutorErrorKind::ManagerFailed{}, ManagerError(MK::TooManyPendingUCTags));
  // set_manager_err overwrites: the debug below shows only the CommunicationError, with no trace
  // of TooManyPendingUCTags.
  replaced.set_manager_err(ManagerError::communication(lower("Socket closed too early", "SocketClosed")));
  EXPECT_EQ(replaced.display(), "The executor manager failed, manager error: Socket closed too early");
  EXPECT_EQ(replaced.debug(), "Error { inner: ManagerFailed, manager_err: Some(CommunicationError(SocketClosed)) }");

  // A protocol failure with the manager's hand-off error attached.
  ExecutorFailure protocol = box_handler_error(ecdsa::EcdsaSignError(ecdsa::EcdsaSignError::Unknown{}));
  // A manager error attached after construction appends to an Executor kind's text the same way as
  // one given to the constructor.
  protocol.set_manager_err(ManagerError(MK::FailedToSendToExecutor));
  EXPECT_EQ(protocol.display(),
            "Executor Failed: `Unknown error in signing`, manager error: Failed to send ProtocolReceivedMessage to "
            "executor, channel full, timeout: 100ms");
}

// source() walks one level at a time: the failure's source is its own kind object, and that kind's
// source is the boxed protocol error, compared by address.
TEST(ExecutorFailureTest, SourceChainRunsThroughTheKind) {
  const BoxedError protocol = lower("Unknown error in signing", "Unknown");
  // into_boxed_handler_error takes an already boxed error and places it under the Executor kind,
  // with no manager error.
  const ExecutorFailure failure = into_boxed_handler_error(protocol);
  EXPECT_EQ(failure.display(), "Executor Failed: `Unknown error in signing`");
  EXPECT_EQ(failure.manager_err(), nullptr);
  const Error* kind = failure.source();
  // Pointer equality shows that source() returns the held kind object itself.
  ASSERT_EQ(kind, &failure.inner());
  // The address matches protocol.get(), so the kind holds the very object that was passed in.
  EXPECT_EQ(kind->source(), protocol.get());

  // A kind that holds a typed error exposes it as its source; kinds with no payload, or with only
  // a key, return null, as the last two lines show.
  const ExecutorErrorKind too_high = ExecutorErrorKind::NumberOfPartiesTooHigh{InvalidNumberOfPartiesCount(0)};
  ASSERT_NE(too_high.source(), nullptr);
  // The source renders as InvalidNumberOfParties(0), the count error's own debug form.
  EXPECT_EQ(too_high.source()->debug(), "InvalidNumberOfParties(0)");
  EXPECT_EQ(ExecutorErrorKind(ExecutorErrorKind::DecryptionError{}).source(), nullptr);
  EXPECT_EQ(ExecutorErrorKind(ExecutorErrorKind::PartyNotFound{key_of(kNine)}).source(), nullptr);
}

// Each protocol-specific boxing helper places its error under the Executor kind; the debug keeps
// the protocol error's own nesting, such as Keygen(KeygenError(InvalidLagrangeSum)) for the BIP340
// refresh error.
TEST(ExecutorFailureTest, HandlerInstancesBoxTheProtocolError) {
  using ecdsa::EcdsaKeygenLibError;
  using ecdsa::EcdsaRefreshLibError;
  // A refresh error wrapping a keygen error; its display is the innermost text alone, with no
  // prefix for the Keygen wrapper.
  const EcdsaRefreshLibError refresh = EcdsaRefreshLibError::Keygen{EcdsaKeygenLibError::InvalidLagrangeSum{}};
  check_texts({
      {"refresh", box_error<ExecutorFailure>(box_handler_error_ecdsa(refresh)),
       "Executor Failed: `One of the lagrange sums is not equal to the rest`",
       "Error { inner: Executor(Keygen(InvalidLagrangeSum)), manager_err: None }"},
      {"presign",
       box_error<ExecutorFailure>(box_handler_error_ecdsa_lib_a(
           ecdsa::EcdsaPresignError(ecdsa::EcdsaPresignError::GlobalCheckFailed{}))),
       "Executor Failed: `Global check failed`", "Error { inner: Executor(GlobalCheckFailed), manager_err: None }"},
      {"bip340",
       box_error<ExecutorFailure>(box_handler_error_bip340(ecdsa::Bip340RefreshError::Keygen{
           ecdsa::KeygenError(EcdsaKeygenLibError::InvalidLagrangeSum{})})),
       "Executor Failed: `One of the lagrange sums is not equal to the rest`",
       "Error { inner: Executor(Keygen(KeygenError(InvalidLagrangeSum))), manager_err: None }"},
  });
}

// invalid_derivation_path_error writes the path elements in decimal joined by "/": one element
// gives no separator and an empty path gives an empty text.
TEST(ExecutorFailureTest, DerivationPathTexts) {
  struct Row {
    std::vector<std::uint32_t> path;
    const char* text;
  };
  // 2147483648 is 2^31, one past the largest element that the InvalidDerivationElement text
  // allows, and 4294967295 is the largest uint32_t; both print as plain unsigned numbers.
  const Row rows[] = {
      {{0, 2147483648u, 5}, "0/2147483648/5"},
      {{2147483648u}, "2147483648"},
      {{}, ""},
      {{4294967295u, 0}, "4294967295/0"},
  };
  for (const auto& r : rows) {
    const auto kind = invalid_derivation_path_error(r.path);
    // get_if returns null unless the kind holds InvalidDerivationPath; ASSERT stops before the
    // next line dereferences it.
    ASSERT_NE(kind.get_if<ExecutorErrorKind::InvalidDerivationPath>(), nullptr);
    EXPECT_EQ(kind.get_if<ExecutorErrorKind::InvalidDerivationPath>()->path, r.text);
  }
  // The text form joins string junctions the same way and yields a whole failure, whose display
  // embeds the path in backticks.
  const std::vector<std::string> junctions = {"Alice", "stash", "0"};
  EXPECT_EQ(invalid_derivation_path_error_text(junctions).display(),
            "The derivation path contains an invalid derivation: `Alice/stash/0`");
}

// ---------------------------------------------------------------------------
// Argument errors.

TEST(ArgumentErrorTest, DisplayAndDebugTexts) {
  // SisedError::custom carries a message that is its display and shows as Custom("...") in debug.
  const sised::SisedError invalid_private = sised::SisedError::custom("Invalid private key");
  const noise::NoiseError bad_key(noise::NoiseError::Kind::InvalidPublicKeyError);
  // Rows cover each argument-error type. Length errors report the count found, and hex faults
  // carry no data. InvalidShare, DKey, Encoding and Serialization put a prefix before their inner
  // display, while Decode shows its inner text unchanged. InvalidNumberOfParties and
  // InvalidNumberOfPartiesCount render alike, and Sr25519DerivePathError's InvalidLength holds
  // 4294967296, one more than the 4294967295 bound printed beside it.
  check_texts({
      {"arg_null", boxed<FfiArgError>(FfiArgError::NullPointerNonNullLength{5}),
       "Received a slice with null pointer, but length: 5", "NullPointerNonNullLength { len: 5 }"},
      {"arg_utf8_incomplete", boxed<FfiArgError>(FfiArgError::UTF8{Utf8Error(2, std::nullopt)}),
       "Received a str expected to be UTF8 but invalid: incomplete utf-8 byte sequence from index 2",
       "UTF8(Utf8Error { valid_up_to: 2, error_len: None })"},
      // Decode is transparent.
      {"arg_decode", box_error<FfiArgError>(FfiArgError::decode(HexLengthError(HexLengthError::Hex{}))),
       "Invalid hex encoding", "Decode(Hex)"},
      {"array_null", std::make_shared<NullPointerNonNullLength>(4), "Received a slice with null pointer, but length: 4",
       "NullPointerNonNullLength { len: 4 }"},
      {"parties_arg", std::make_shared<InvalidNumberOfParties>(0),
       "invalid number of parties: 0 (must be between 1..=8192)", "InvalidNumberOfParties(0)"},
      {"parties_count", std::make_shared<InvalidNumberOfPartiesCount>(70000),
       "invalid number of parties: 70000 (must be between 1..=8192)", "InvalidNumberOfParties(70000)"},

      {"share_invalid", boxed<ShareArgError>(ShareArgError::InvalidShare{sised::SisedError::out_of_bounds()}),
       "Invalid secret share: Out of bounds", "InvalidShare(OutOfBounds)"},
      {"share_hex", boxed<ShareArgError>(ShareArgError::InvalidHex{}), "Invalid hex encoding", "InvalidHex"},

      {"keygen_id_key", boxed<KeygenIdError>(KeygenIdError::DKey{bad_key}), "Invalid key: Invalid Public Key.",
       "DKey(InvalidPublicKeyError)"},
      {"keygen_id_encoding", boxed<KeygenIdError>(KeygenIdError::Encoding{crypto::Base58Error::buffer_too_small()}),
       "Invalid bs58 encoding: buffer provided to decode base58 encoded string into was too small",
       "Encoding(BufferTooSmall)"},
      {"keygen_id_length", boxed<KeygenIdError>(KeygenIdError::Length{31}),
       "Invalid key length, expected 32 bytes, found: 31", "Length { found: 31 }"},

      {"keypair_length", boxed<KeypairArgError>(KeypairArgError::Length{63}),
       "Invalid keypair length, expected 64 hex chars, found: 63", "Length { found: 63 }"},
      {"keypair_hex", boxed<KeypairArgError>(KeypairArgError::Hex{}), "Invalid hex encoding", "Hex"},
      {"keypair_serialization", boxed<KeypairArgError>(KeypairArgError::Serialization{invalid_private}),
       "Invalid keypair: Invalid private key", "Serialization(Custom(\"Invalid private key\"))"},

      {"hex_length", boxed<HexLengthError>(HexLengthError::Length{65}),
       "Invalid Hex length, expected 64 hex chars, found: 65", "Length { found: 65 }"},
      {"hex_char", boxed<HexLengthError>(HexLengthError::Hex{}), "Invalid hex encoding", "Hex"},

      {"sr25519_key", std::make_shared<Sr25519InvalidPublicKey>(), "Invalid sr25519 Public Key",
       "InvalidPublicKey(())"},
      {"sr25519_path_length", boxed<Sr25519DerivePathError>(Sr25519DerivePathError::InvalidLength{4294967296u}),
       "Invalid derivation path length, 4294967296 > 4294967295", "InvalidLength(4294967296)"},
      {"sr25519_hard", boxed<Sr25519DerivePathError>(Sr25519DerivePathError::HardJunctionsNotAllowed{}),
       "Invalid derivation path, hard(starting with '//') derivation junctions are not allowed",
       "HardJunctionsNotAllowed"},

      {"frame_sised",
       boxed<DeserializationError>(DeserializationError::Sised{sised::SisedError::custom("Invalid discriminant")}),
       "Sised deserialization failed: Invalid discriminant", "Sised(Custom(\"Invalid discriminant\"))"},
      {"frame_bincode",
       boxed<DeserializationError>(DeserializationError::Bincode{lower("io error: unexpected end of file", "Io")}),
       "Bincode deserialization failed: io error: unexpected end of file", "Bincode(Io)"},
      {"frame_unknown", boxed<DeserializationError>(DeserializationError::Unknown{}), "No deserialization type found",
       "Unknown"},
  });
}

// Each InvalidUri kind has a lowercase text; InvalidHostAddressError puts "Invalid host address: "
// before it, nests the kind name in its debug, and exposes the InvalidUri as its source.
TEST(ArgumentErrorTest, HostAddressKinds) {
  using UK = InvalidUri::Kind;
  struct Row {
    UK kind;
    const char* name;
    const char* text;
  };
  // The texts do not follow the names word for word: PathAndQueryMissing reads "path missing" and
  // Empty reads "empty string", so each text is spelled out.
  const Row rows[] = {
      {UK::InvalidUriChar, "InvalidUriChar", "invalid uri character"},
      {UK::InvalidScheme, "InvalidScheme", "invalid scheme"},
      {UK::InvalidAuthority, "InvalidAuthority", "invalid authority"},
      {UK::InvalidPort, "InvalidPort", "invalid port"},
      {UK::InvalidFormat, "InvalidFormat", "invalid format"},
      {UK::SchemeMissing, "SchemeMissing", "scheme missing"},
      {UK::AuthorityMissing, "AuthorityMissing", "authority missing"},
      {UK::PathAndQueryMissing, "PathAndQueryMissing", "path missing"},
      {UK::TooLong, "TooLong", "uri too long"},
      {UK::Empty, "Empty", "empty string"},
      {UK::SchemeTooLong, "SchemeTooLong", "scheme too long"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const InvalidHostAddressError e{InvalidUri(r.kind)};
    EXPECT_EQ(e.display(), "Invalid host address: "s + r.text);
    EXPECT_EQ(e.debug(), "InvalidHostAddressError(InvalidUri("s + r.name + "))");
    ASSERT_NE(e.source(), nullptr);
    // The source's display is the bare kind text, without the host-address prefix.
    EXPECT_EQ(e.source()->display(), r.text);
  }
}

// Variants that carry a lower error return it from source(); variants that carry only numbers, or
// nothing, return null.
TEST(ArgumentErrorTest, Sources) {
  // Decode is transparent: the boxed decoder error's own source.
  const FfiArgError share = FfiArgError::decode(ShareArgError(ShareArgError::InvalidShare{sised::SisedError::out_of_bounds()}));
  ASSERT_NE(share.source(), nullptr);
  EXPECT_EQ(share.source()->debug(), "OutOfBounds");
  // HexLengthError::Hex carries no inner error, so Decode has nothing to pass through.
  EXPECT_EQ(FfiArgError::decode(HexLengthError(HexLengthError::Hex{})).source(), nullptr);

  // Utf8Error(0, 1): the first byte starts an invalid one-byte sequence; the UTF8 variant exposes
  // the Utf8Error itself as its source.
  const FfiArgError utf8 = FfiArgError::UTF8{Utf8Error(0, 1)};
  ASSERT_NE(utf8.source(), nullptr);
  EXPECT_EQ(utf8.source()->debug(), "Utf8Error { valid_up_to: 0, error_len: Some(1) }");
  EXPECT_EQ(FfiArgError(FfiArgError::NullPointerNonNullLength{1}).source(), nullptr);

  const KeygenIdError dkey = KeygenIdError::DKey{noise::NoiseError(noise::NoiseError::Kind::InvalidPublicKeyError)};
  ASSERT_NE(dkey.source(), nullptr);
  EXPECT_EQ(dkey.source()->debug(), "InvalidPublicKeyError");
  EXPECT_EQ(KeygenIdError(KeygenIdError::Length{31}).source(), nullptr);
  // The source is the SisedError, whose display is its custom message.
  const KeypairArgError keypair = KeypairArgError::Serialization{sised::SisedError::custom("Invalid private key")};
  ASSERT_NE(keypair.source(), nullptr);
  EXPECT_EQ(keypair.source()->display(), "Invalid private key");
  EXPECT_EQ(DeserializationError(DeserializationError::Unknown{}).source(), nullptr);
}

// ---------------------------------------------------------------------------
// Text arguments and the 32-byte hex decoders.

TEST(TextArgTest, Utf8Faults) {
  // fault is the expected (valid_up_to, error_len) pair; error_len is empty when the input ends in
  // the middle of a sequence.
  struct Row {
    std::string bytes;
    std::optional<std::pair<std::size_t, std::optional<std::uint8_t>>> fault;  // nullopt: valid
  };
  // Expected faults cross-checked with Python's strict UTF-8 decoder
  // (start, end - start; "unexpected end of data" = incomplete).
  const Row rows[] = {
      {"plain ascii", std::nullopt},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", std::nullopt},  // é € 😀
      {"\xf4\x8f\xbf\xbf", std::nullopt},                     // U+10FFFF
      {"abc\xff" "def", {{3, 1}}},
      {"ab\xc3", {{2, std::nullopt}}},
      {"\xe2\x82", {{0, std::nullopt}}},
      {"\xe2\x28\xa1", {{0, 1}}},
      {"\xe2\x82\x28", {{0, 2}}},
      {"\xf0\x9f\x98", {{0, std::nullopt}}},
      {"\xf0\x9f\x98\x28", {{0, 3}}},
      {"\xed\xa0\x80", {{0, 1}}},          // surrogate
      {"\xc0\xaf", {{0, 1}}},              // overlong
      {"\xe0\x80\x80", {{0, 1}}},          // overlong
      {"\xf0\x80\x80\x80", {{0, 1}}},      // overlong
      {"\xf4\x90\x80\x80", {{0, 1}}},      // above U+10FFFF
      {"\x80", {{0, 1}}},
      {"\xf5", {{0, 1}}},
      {"a\xc3\xa9\xe2\x82", {{3, std::nullopt}}},
  };
  // Each row is decoded and must either succeed or fail with exactly the recorded position and
  // length.
  for (const auto& r : rows) {
    // The trace uses debug_string of the raw bytes so that a failing row can be told apart even
    // when it is not printable.
    SCOPED_TRACE(debug_string(r.bytes));
    const auto result = check_utf8(crypto::as_bytes(r.bytes));
    if (!r.fault) {
      EXPECT_TRUE(result.has_value());
      continue;
    }
    // ASSERT keeps error() from being read on a success.
    ASSERT_FALSE(result.has_value());
    // valid_up_to is where the bad sequence starts and error_len is how many bytes were taken
    // before it was found bad; a sequence cut off by the end of the input gives an empty length.
    EXPECT_EQ(result.error(), Utf8Error(r.fault->first, r.fault->second));
  }
}

// text_arg accepts a null pointer only with length 0, giving an empty text; with a nonzero length
// it refuses with NullPointerNonNullLength, and otherwise it checks UTF-8 and returns the text.
TEST(TextArgTest, NullPointersAndEmptyTexts) {
  auto empty = text_arg(nullptr, 0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  auto null_with_length = text_arg(nullptr, 3);
  ASSERT_FALSE(null_with_length.has_value());
  EXPECT_EQ(null_with_length.error().display(), "Received a slice with null pointer, but length: 3");

  const std::string bad = "abc\xff";
  // The same invalid byte at index 3 as in the FfiError tests gives the same Utf8Error.
  auto not_utf8 = text_arg(bad.data(), bad.size());
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_EQ(not_utf8.error().debug(), "UTF8(Utf8Error { valid_up_to: 3, error_len: Some(1) })");

  const std::string ok = "ecdsa_sign";
  EXPECT_EQ(text_arg(ok.data(), ok.size()).value(), "ecdsa_sign");
}

// parse_hex32_arg accepts lowercase and uppercase digits alike and gives the 32 bytes in text
// order; the optional form returns a present value holding the same bytes for the same text.
TEST(Hex32ArgTest, DecodesEitherCase) {
  const std::string lower_text = "00112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0";
  std::string upper_text = lower_text;
  // Casting to unsigned char before std::toupper keeps negative char values out of it, since
  // toupper only accepts values representable as unsigned char or EOF.
  for (char& c : upper_text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Byte i comes from characters 2i and 2i+1: "00" gives the first byte 0x00 and the closing "f0"
  // gives the last byte 0xf0.
  const crypto::ByteArray<32> expected = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa,
                                          0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a,
                                          0x69, 0x78, 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};

  // The cast gives both pointers the same type, so the braced list can deduce a single
  // initializer_list element type.
  for (const std::string* text : {&lower_text, static_cast<const std::string*>(&upper_text)}) {
    auto bytes = parse_hex32_arg(text->data(), text->size());
    // On failure the streamed display names the refusal in the test output.
    ASSERT_TRUE(bytes.has_value()) << bytes.error().display();
    EXPECT_EQ(bytes->array(), expected);
    auto optional = parse_optional_hex32_arg(text->data(), text->size());
    ASSERT_TRUE(optional.has_value());
    // Two levels: the outer result succeeded, and the inner optional holds a value.
    ASSERT_TRUE(optional->has_value());
    EXPECT_EQ((*optional)->array(), expected);
  }
}

// Each row pins which refusal wins when several could apply: a null pointer with a length comes
// first, invalid UTF-8 is reported even for a 3-byte text that is also too short, length follows,
// and a non-hex character in a 64-character text comes last. Length and hex refusals are wrapped
// in Decode, while null and UTF-8 refusals are not.
TEST(Hex32ArgTest, RefusalsInOrder) {
  // good supplies a real pointer for the empty row, so that row checks length 0 rather than a null
  // pointer.
  const std::string good(64, 'a');
  struct Row {
    std::string name;
    const char* ptr;
    std::size_t len;
    std::string debug;
    std::string display;
  };
  const std::string short_text(63, 'a');
  const std::string long_text(65, 'a');
  const std::string with_g = std::string(63, 'a') + "g";
  const std::string with_blank = " " + std::string(63, 'a');
  // Neither a digit nor a letter, next to the digit and letter ranges.
  const std::string with_colon = std::string(10, 'a') + ":" + std::string(53, 'a');
  // In ASCII "@" sits just below "A" and "`" just above "Z" and below "a", so these rows test the
  // edges of both letter ranges.
  const std::string with_at = "@" + std::string(63, 'a');
  const std::string with_backtick = std::string(62, 'a') + "`a";
  const std::string short_not_utf8 = "\xff\xff\xff";  // UTF-8 is checked before the length
  // 63 valid characters plus one bad byte: UTF-8 is refused at index 63 even though the length is
  // exactly 64.
  const std::string not_utf8 = std::string(63, 'a') + "\xff";
  const Row rows[] = {
      {"empty", good.data(), 0, "Decode(Length { found: 0 })", "Invalid Hex length, expected 64 hex chars, found: 0"},
      {"null", nullptr, 3, "NullPointerNonNullLength { len: 3 }", "Received a slice with null pointer, but length: 3"},
      {"short_not_utf8", short_not_utf8.data(), short_not_utf8.size(),
       "UTF8(Utf8Error { valid_up_to: 0, error_len: Some(1) })",
       "Received a str expected to be UTF8 but invalid: invalid utf-8 sequence of 1 bytes from index 0"},
      {"not_utf8", not_utf8.data(), not_utf8.size(), "UTF8(Utf8Error { valid_up_to: 63, error_len: Some(1) })",
       "Received a str expected to be UTF8 but invalid: invalid utf-8 sequence of 1 bytes from index 63"},
      {"63", short_text.data(), short_text.size(), "Decode(Length { found: 63 })",
       "Invalid Hex length, expected 64 hex chars, found: 63"},
      {"65", long_text.data(), long_text.size(), "Decode(Length { found: 65 })",
       "Invalid Hex length, expected 64 hex chars, found: 65"},
      {"g", with_g.data(), with_g.size(), "Decode(Hex)", "Invalid hex encoding"},
      {"blank", with_blank.data(), with_blank.size(), "Decode(Hex)", "Invalid hex encoding"},
      {"colon", with_colon.data(), with_colon.size(), "Decode(Hex)", "Invalid hex encoding"},
      {"at", with_at.data(), with_at.size(), "Decode(Hex)", "Invalid hex encoding"},
      {"backtick", with_backtick.data(), with_backtick.size(), "Decode(Hex)", "Invalid hex encoding"},
  };
  // Both renderings of each refusal are compared, since callers see the display and the log sees
  // the debug.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto result = parse_hex32_arg(r.ptr, r.len);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().debug(), r.debug);
    EXPECT_EQ(result.error().display(), r.display);
    if (r.len == 0) continue;  // the optional form accepts the empty text
    // Every nonempty refusal is the same in the optional form, down to the debug text.
    auto optional = parse_optional_hex32_arg(r.ptr, r.len);
    ASSERT_FALSE(optional.has_value());
    EXPECT_EQ(optional.error().debug(), r.debug);
  }
}

// With length 0 the optional form returns success holding no value, whether the pointer is null or
// points at text; parse_hex32_arg refuses the same input as Decode(Length { found: 0 }).
TEST(Hex32ArgTest, EmptyOptionalTextMeansNone) {
  for (const char* ptr : {static_cast<const char*>(nullptr), "ignored"}) {
    auto none = parse_optional_hex32_arg(ptr, 0);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
  }
}


// A spawned task that ended without a result reaches the caller as a
// JoinError record around the runtime's error, under the JoinFailed kind.
TEST(JoinErrorTest, RecordAroundTheRuntimeError) {
  // A join error of kind Panic for task 3 with message "boom"; JoinError reuses its display
  // unchanged and wraps its debug in "JoinError { inner: ... }".
  const async::TaskJoinError panicked(async::TaskJoinError::Kind::Panic, 3, "boom");
  const JoinError error(panicked);
  EXPECT_EQ(error.display(), panicked.display());
  EXPECT_EQ(error.debug(), "JoinError { inner: JoinError::Panic(Id(3), \"boom\", ..) }");
  // JoinError reports no source even though it holds the runtime's error.
  EXPECT_EQ(error.source(), nullptr);

  // Under JoinFailed the runtime's text is quoted in backticks after "Failed joining a task: ".
  const ExecutorFailure failure(
      ExecutorErrorKind{ExecutorErrorKind::JoinFailed{box_error<JoinError>(JoinError(panicked))}});
  EXPECT_EQ(failure.display(), "Failed joining a task: `task 3 panicked with message \"boom\"`");
  // Only a substring of the debug is checked, and the full debug is streamed on failure so the
  // surrounding text can be read.
  EXPECT_NE(failure.debug().find("inner: JoinFailed(JoinError { inner: JoinError::Panic(Id(3), \"boom\", ..) })"),
            std::string::npos)
      << failure.debug();
}

}  // namespace error_test
}  // namespace velto::executor
