// Texts chosen by a misbehaving relay reach a caller escaped and capped: in
// the callback's message and in the system-log line of the failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "executor/bindings/velto.h"
#include "executor/log.hpp"
#include "executor/testing/ffi_recorder.hpp"
#include "executor/testing/local_relay.hpp"
#include "executor/tests/refusals.hpp"
#include "tools/relay/server/relay_server.hpp"

namespace velto::executor {
namespace relay_hostile_text_test {

using namespace velto::executor::testing;

bool has_control_byte(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

// The relay answers the first member of a room of two with an error frame
// whose text holds a line break that forges a second log line, a terminal
// escape, a bidirectional override and 300 more bytes.
TEST(RelayHostileText, ErrorFrameTextIsEscapedAndCappedInTheMessageAndTheLogLine) {
  LocalRelay relay;
  const Identity a = new_identity();
  const Identity b = new_identity();
  const std::string room = relay.new_room(2);
  const std::string head = "no\r\nLogic Error: forged\x1b[2J\xe2\x80\xae";
  const std::string hostile = head + std::string(300, 'x');
  const std::string shown = "no\\x0d\\x0aLogic Error: forged\\x1b[2J\\xe2\\x80\\xae" +
                            std::string(256 - head.size(), 'x') + "... (cut, " + std::to_string(hostile.size()) +
                            " bytes in all)";

  CapturedLog log;
  CallbackRecorder rec;
  const std::vector<std::string> ids = {a.id, b.id};
  const auto views = cstrs(ids);
  const auto r = take(velto_ecdsa_keygen(2, 2, cstr(a.secret), cstr(room), cstr(relay.host()),
                                         ConstStrArray{views.data(), views.size()}, &CallbackRecorder::double_cb,
                                         &rec));
  ASSERT_EQ(r.code, 0) << r.message;
  for (int i = 0; i < 2000 && relay.server().member_count(room) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(relay.server().send_to_member(room, 1, relay::MessageKind::Binary, relay::encode_error_frame(hostile)));
  const Completion done = wait_one(rec);

  EXPECT_EQ(done.result.code, -8);
  const std::string& message = done.result.message;
  EXPECT_TRUE(message.ends_with("Received an error message from the server: " + shown)) << message;
  EXPECT_FALSE(has_control_byte(message)) << message;
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("Logic Error: display: " + message + ", debug: ")) << lines[0];
  EXPECT_NE(lines[0].find("ServerError(\"" + shown + "\")"), std::string::npos) << lines[0];
  EXPECT_FALSE(has_control_byte(lines[0])) << lines[0];
}

}  // namespace relay_hostile_text_test
}  // namespace velto::executor
