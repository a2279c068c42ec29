# cmake -DBOUNDARY=<file> -DBUILD=<text> -DHEADER=<file> -P TavrinBuildIdentity.cmake
# Writes HEADER, defining TAVRIN_CONFIG_DIALOG_BUILD as the SHA-256 of BOUNDARY
# (what crosses between the program and its settings dialog module, as the
# compiler read it) and BUILD (the compiler and the flags of both sides). The
# header is written only when the identity changes, so an unchanged one
# rebuilds nothing.
file(SHA256 "${BOUNDARY}" boundary)
string(SHA256 identity "${boundary}\n${BUILD}")
set(text "#pragma once
// Made by the build (cmake/TavrinBuildIdentity.cmake): the identity of the
// build of the program and its settings dialog module.
#define TAVRIN_CONFIG_DIALOG_BUILD \"${identity}\"
")
set(old "")
if(EXISTS "${HEADER}")
  file(READ "${HEADER}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${HEADER}" "${text}")
endif()
