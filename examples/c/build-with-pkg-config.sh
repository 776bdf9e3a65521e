#!/bin/sh
# Builds the C party against the installed library with pkg-config alone,
# into ./party in the current folder:
#
#     PKG_CONFIG_PATH=/path/to/prefix/lib/pkgconfig /path/to/build-with-pkg-config.sh
#
# The library's folder is recorded as the program's run-time search path
# (-rpath), so that the program runs without LD_LIBRARY_PATH wherever the
# prefix is.
set -eu
source_dir=$(dirname "$0")

cc -std=c11 -Wall -Wextra -o party "$source_dir/party.c" -pthread $(pkg-config --cflags --libs velto) \
  -Wl,-rpath,"$(pkg-config --variable=libdir velto)"
