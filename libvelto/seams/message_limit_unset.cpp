// The production definition of the message-limit seam: relay sessions keep
// kPerMessageDuration. A shared object links it so that the seam is resolved
// inside the object, and no program that loads it can change the limit by
// defining the seam itself.
#include "executor/relay/ws.hpp"

namespace velto::executor::test_seam {

std::optional<async::Duration> per_message_duration() { return std::nullopt; }

}  // namespace velto::executor::test_seam
