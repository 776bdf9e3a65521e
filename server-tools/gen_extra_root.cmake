# Writes the source that defines the build's extra trusted root: the one
# certificate of the PEM file PEM, or none when PEM is empty.
#   cmake -DPEM=<certificate file or empty> -DOUT=<generated .cpp> -P gen_extra_root.cmake
set(pem "")
set(count 0)
if(PEM)
  if(NOT EXISTS "${PEM}")
    message(FATAL_ERROR "VELTO_EXTRA_ROOT_PEM: no such file: ${PEM}")
  endif()
  file(READ "${PEM}" text)
  string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----" certs "${text}")
  list(LENGTH certs count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "VELTO_EXTRA_ROOT_PEM: ${PEM} holds ${count} PEM certificates; give exactly one")
  endif()
  # Only the certificate block is compiled in, whatever else the file holds.
  set(pem "${certs}\n")
  find_program(OPENSSL_COMMAND openssl)
  if(OPENSSL_COMMAND)
    execute_process(COMMAND ${OPENSSL_COMMAND} x509 -noout INPUT_FILE "${PEM}"
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "VELTO_EXTRA_ROOT_PEM: ${PEM} does not hold a readable certificate")
    endif()
  endif()
endif()
file(WRITE "${OUT}.tmp"
"// Generated at build time from VELTO_EXTRA_ROOT_PEM (${PEM}); do not edit.
#include <cstddef>
#include <string_view>

namespace velto::server_tools::detail {
extern const std::string_view kExtraRootPem;
extern const std::size_t kExtraRootCount;
const std::string_view kExtraRootPem = R\"velto_pem(${pem})velto_pem\";
const std::size_t kExtraRootCount = ${count};
}  // namespace velto::server_tools::detail
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
