# The C interface's version lives in its header alone (RESPONDER_C_VERSION_MAJOR, _MINOR and
# _PATCH in include/responder/responder_c.h); the library's VERSION, SONAME and file name follow it.
#   RESPONDER_C_VERSION_MAJOR, _MINOR, _PATCH, RESPONDER_C_VERSION (1.1.0)
#   RESPONDER_C_LIBRARY_FILE   the library's path in a package (lib/libresponder_c.so.1)
file(STRINGS ${PROJECT_SOURCE_DIR}/include/responder/responder_c.h version_lines
  REGEX "^#define RESPONDER_C_VERSION_(MAJOR|MINOR|PATCH) [0-9]+$")
foreach(part IN ITEMS MAJOR MINOR PATCH)
  string(REGEX MATCH "RESPONDER_C_VERSION_${part} ([0-9]+)" found "${version_lines}")
  if(NOT found)
    message(FATAL_ERROR "responder_c.h has no RESPONDER_C_VERSION_${part}")
  endif()
  set(RESPONDER_C_VERSION_${part} ${CMAKE_MATCH_1})
endforeach()
set(RESPONDER_C_VERSION
  ${RESPONDER_C_VERSION_MAJOR}.${RESPONDER_C_VERSION_MINOR}.${RESPONDER_C_VERSION_PATCH})
if(WIN32)
  set(RESPONDER_C_LIBRARY_FILE bin/responder_c.dll)
else()
  set(RESPONDER_C_LIBRARY_FILE lib/libresponder_c.so.${RESPONDER_C_VERSION_MAJOR})
endif()
