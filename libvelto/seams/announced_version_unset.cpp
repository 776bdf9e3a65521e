// The production definition of the version-announcement seam: every party
// announces this build's version. A shared object links it so that the seam
// is resolved inside the object, and no program that loads it can make it
// announce another version by defining the seam itself.
#include "executor/lib/version.hpp"

namespace velto::executor::test_seam {

std::optional<std::uint8_t> announced_version_code(const crypto::ByteArray<32>& /*own_public_key*/) {
  return std::nullopt;
}

}  // namespace velto::executor::test_seam
