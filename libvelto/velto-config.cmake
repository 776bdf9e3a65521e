# find_package(velto): the imported target velto::velto, the shared library
# libvelto.so with the include directory of velto.h. The library records its
# own dependencies, so a program links velto::velto and nothing else.
include("${CMAKE_CURRENT_LIST_DIR}/velto-targets.cmake")
