// The production definition of the trust seam: no root besides the compiled-in
// ones (and the build's VELTO_EXTRA_ROOT_PEM). A shared object links it so
// that the seam is resolved inside the object, and no program that loads it
// can add a trusted root by defining the seam itself.
#include "server-tools/tls.hpp"

namespace velto::server_tools::test_seam {

std::string_view extra_trusted_root_pem() { return {}; }

}  // namespace velto::server_tools::test_seam
