# Run by the build at every build (cmake -P), not at configure: says what libcrypto the images
# are linked with, by its content rather than its time stamps. A package manager installs a
# library with the time stamp it had when it was packed, often older than the objects built
# from the one before it, so neither Ninja nor a configure dependency would notice the swap.
#   -DLIBRARY=        the libcrypto the build links (OPENSSL_CRYPTO_LIBRARY)
#   -DINCLUDE_DIR=    its headers (OPENSSL_INCLUDE_DIR)
#   -DROOT=           OPENSSL_ROOT_DIR, where a mingw libcrypto records its ORIGIN; may be empty
#   -DIMPORTED_RESPONDER=  a responder image this build ships without linking it; may be empty
#   -DRESPONDER_ROOT=  the prefix of a libcrypto of the responder's own (the musl one, whose
#                     ORIGIN says what it is); may be empty, and then the responder links LIBRARY
#   -DBUNDLED=        ON when the package carries the libcrypto itself (lib/responder/)
#   -DC_LIBRARY=      the C interface's library in the package (lib/libresponder_c.so.1)
#   -DNOTICES=        the tree's THIRD_PARTY_NOTICES.md
#   -DOUTPUT_DIR=     where the stamp, the image marker and the notices are written
# Each output is rewritten only when its content changes, so an unchanged libcrypto costs no
# compile or link; the build declares them byproducts, and Ninja looks at them again after.
cmake_minimum_required(VERSION 3.25)

function(write_if_changed path content)
  if(EXISTS "${path}")
    file(READ "${path}" existing)
    if(existing STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}.partial" "${content}")
  file(RENAME "${path}.partial" "${path}")
endfunction()

get_filename_component(library "${LIBRARY}" REALPATH)
file(SHA256 "${library}" library_hash)
set(identity "${library}\n${library_hash}\n")
file(GLOB headers LIST_DIRECTORIES false "${INCLUDE_DIR}/openssl/*.h")
list(SORT headers)
foreach(header IN LISTS headers)
  file(SHA256 "${header}" header_hash)
  string(APPEND identity "${header} ${header_hash}\n")
endforeach()

# Where the library came from, in the words the notices use. A mingw libcrypto says it in its
# own ORIGIN; a system one is asked of the package manager, by the file actually linked.
set(origin "")
if(ROOT AND EXISTS "${ROOT}/ORIGIN")
  file(STRINGS "${ROOT}/ORIGIN" origin LIMIT_COUNT 1)
endif()
if(NOT origin)
  execute_process(COMMAND dpkg-query -S "${library}" OUTPUT_VARIABLE owner
    RESULT_VARIABLE owner_result ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(owner_result EQUAL 0 AND owner MATCHES "^([^:, ]+(:[a-z0-9]+)?): ")
    set(package "${CMAKE_MATCH_1}")
    execute_process(COMMAND dpkg-query -W -f=\${Version} "${package}" OUTPUT_VARIABLE version
      RESULT_VARIABLE version_result ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REGEX REPLACE ":.*" "" package_name "${package}")
    if(version_result EQUAL 0 AND version)
      set(origin "Debian's ${package_name}, version ${version}")
    endif()
  endif()
endif()
if(NOT origin)
  file(STRINGS "${INCLUDE_DIR}/openssl/opensslv.h" full_version REGEX "define +OPENSSL_FULL_VERSION_STR")
  string(REGEX MATCH "\"([^\"]*)\"" full_version "${full_version}")
  set(origin "OpenSSL ${CMAKE_MATCH_1}, of no package the build machine knows")
endif()
# The marker is a C string and a line of Markdown: nothing in it may need escaping.
string(REGEX REPLACE "[^-A-Za-z0-9 .,:~+'()/_]" "?" origin "${origin}")
string(APPEND identity "${origin}\n")

set(responder_origin "${origin}")
if(IMPORTED_RESPONDER)
  # Taken in from another build: its own marker says what it was linked with.
  file(STRINGS "${IMPORTED_RESPONDER}" marker REGEX "^responder-libcrypto: " LIMIT_COUNT 1)
  string(REGEX REPLACE "^responder-libcrypto: " "" responder_origin "${marker}")
  if(NOT responder_origin)
    message(FATAL_ERROR " ${IMPORTED_RESPONDER} carries no libcrypto marker: build it with this tree")
  endif()
endif()

if(RESPONDER_ROOT)
  # The responder's own libcrypto, by content too, and its origin as its ORIGIN says it.
  file(SHA256 "${RESPONDER_ROOT}/lib/libcrypto.a" responder_library_hash)
  string(APPEND identity "${RESPONDER_ROOT}/lib/libcrypto.a\n${responder_library_hash}\n")
  file(GLOB headers LIST_DIRECTORIES false "${RESPONDER_ROOT}/include/openssl/*.h")
  list(SORT headers)
  foreach(header IN LISTS headers)
    file(SHA256 "${header}" header_hash)
    string(APPEND identity "${header} ${header_hash}\n")
  endforeach()
  file(STRINGS "${RESPONDER_ROOT}/ORIGIN" responder_origin LIMIT_COUNT 1)
  if(NOT responder_origin)
    message(FATAL_ERROR " ${RESPONDER_ROOT} has no ORIGIN: build it with scripts/build-openssl")
  endif()
  string(REGEX REPLACE "[^-A-Za-z0-9 .,:~+'()/_]" "?" responder_origin "${responder_origin}")
  string(APPEND identity "${responder_origin}\n")
endif()

write_if_changed("${OUTPUT_DIR}/libcrypto.identity" "${identity}")
foreach(marker IN ITEMS "libcrypto_origin.cpp|${origin}" "responder_libcrypto_origin.cpp|${responder_origin}")
  string(REGEX REPLACE "\\|.*" "" marker_file "${marker}")
  string(REGEX REPLACE "^[^|]*\\|" "" marker_origin "${marker}")
  write_if_changed("${OUTPUT_DIR}/${marker_file}"
"// Generated by cmake/libcrypto_identity.cmake at build time. The libcrypto this image is
// linked with, as the package's notices name it, so that they can be checked against the image.
// Nothing refers to it; an object named to the linker is linked whole, so it stays.
extern const char k_libcrypto_origin[];
const char k_libcrypto_origin[] = \"responder-libcrypto: ${marker_origin}\";
")
endforeach()
file(READ "${NOTICES}" notices)
set(lines "\nThe libcrypto in each image of this package:\n\n")
string(APPEND lines "- `bin/responder`: ${responder_origin}\n")
string(APPEND lines "- `bin/responder-host`: ${origin}\n")
string(APPEND lines "- `${C_LIBRARY}`: ${origin}\n")
if(BUNDLED)
  string(APPEND lines "- `lib/responder/libcrypto.a`: ${origin}\n")
endif()
write_if_changed("${OUTPUT_DIR}/THIRD_PARTY_NOTICES.md" "${notices}${lines}")
