# The Linux responder is a static PIE on musl (RESPONDER_LIBC=musl, the default on Linux):
# glibc's static start-up is most of a static glibc program's cold start, and a program that
# links glibc statically carries LGPL code whose recipient may ask to relink it. musl is MIT.
#
# The rest of the build stays on glibc. The responder, and the benchmarks' images measured
# beside it, are made by a build of their own: this tree again, configured with
# toolchain-musl.cmake into <build>/responder-musl, as a step of this build, writing its images
# into this build's bin/. That build is the same GCC with musl's C headers in place of glibc's
# and the header-only part of GCC's libstdc++ (std::string_view, std::array, std::optional),
# which the responder's code uses and whose templates are all inline. Nothing of libstdc++'s
# library may be linked, as it is built for glibc; the responder's symbol check holds it to the
# few libc functions it calls, so a glibc-only function or a call into the C++ runtime fails
# the build with the symbol's name rather than linking something half-right.
# Here, in the build that asks for it: the setting, what it needs checked at configure, and the
# step. In the musl build (RESPONDER_MUSL_BUILD, from the toolchain file):
#   every object is compiled for musl, and position-independent
#   responder_musl_program(TARGET [NO_PIE])   links TARGET on musl as a static PIE
#   RESPONDER_LIBCRYPTO         responder_musl_crypto, the libcrypto built for musl by
#                               scripts/build-openssl, with musl's libc and GCC's libgcc and end
#                               files behind it
set(RESPONDER_LIBC_DEFAULT glibc)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT RESPONDER_SANITIZERS)
  set(RESPONDER_LIBC_DEFAULT musl)
endif()
responder_choice(RESPONDER_LIBC ${RESPONDER_LIBC_DEFAULT}
  "The Linux responder's C library: musl, a static PIE (the default), or glibc, dynamic and slower to start"
  musl glibc)
if(NOT RESPONDER_LIBC STREQUAL "musl")
  return()
endif()

set(_musl_fallback "or configure with -DRESPONDER_LIBC=glibc for a dynamic glibc responder, slower to start")
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  message(FATAL_ERROR " RESPONDER_LIBC=musl builds a Linux responder; this build is for ${CMAKE_SYSTEM_NAME}")
endif()
if(RESPONDER_SANITIZERS)
  message(FATAL_ERROR " the sanitizers' runtimes are glibc's: configure a sanitizer build with -DRESPONDER_LIBC=glibc")
endif()
if(NOT CMAKE_C_COMPILER_ID STREQUAL "GNU" OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(FATAL_ERROR " the musl responder is built with GCC's headers and start files: use gcc and g++, ${_musl_fallback}")
endif()

# Debian's musl-dev: /usr/include/<arch>-linux-musl and /usr/lib/<arch>-linux-musl.
string(REGEX REPLACE "-gnu$" "-musl" RESPONDER_MUSL_TRIPLE "${CMAKE_LIBRARY_ARCHITECTURE}")
set(RESPONDER_MUSL_INCLUDE_DIR "/usr/include/${RESPONDER_MUSL_TRIPLE}" CACHE PATH "musl's C headers")
set(RESPONDER_MUSL_LIBRARY_DIR "/usr/lib/${RESPONDER_MUSL_TRIPLE}" CACHE PATH "musl's libc.a and start files")
foreach(_file ${RESPONDER_MUSL_INCLUDE_DIR}/stdio.h ${RESPONDER_MUSL_LIBRARY_DIR}/libc.a
              ${RESPONDER_MUSL_LIBRARY_DIR}/rcrt1.o)
  if(NOT EXISTS "${_file}")
    message(FATAL_ERROR " musl is not installed (no ${_file}): install Debian's musl-tools and musl-dev (scripts/setup does), ${_musl_fallback}")
  endif()
endforeach()
set(RESPONDER_MUSL_OPENSSL_ROOT_DIR "$ENV{HOME}/.cache/responder/openssl-${RESPONDER_MUSL_TRIPLE}"
    CACHE PATH "The libcrypto built for musl that the responder links (scripts/build-openssl musl)")
if(NOT EXISTS "${RESPONDER_MUSL_OPENSSL_ROOT_DIR}/lib/libcrypto.a"
   OR NOT EXISTS "${RESPONDER_MUSL_OPENSSL_ROOT_DIR}/include/openssl/md5.h")
  message(FATAL_ERROR " no libcrypto for musl in ${RESPONDER_MUSL_OPENSSL_ROOT_DIR}: run scripts/build-openssl musl (scripts/setup does), ${_musl_fallback}")
endif()
set(RESPONDER_MUSL_CRYPTO_LIBRARY "${RESPONDER_MUSL_OPENSSL_ROOT_DIR}/lib/libcrypto.a")
# musl's licence goes with the responder; Debian states it in the package's copyright file.
set(RESPONDER_MUSL_LICENSE "/usr/share/doc/musl-dev/copyright" CACHE FILEPATH
    "musl's copyright and licence, shipped with the responder that links it")
if(RESPONDER_INSTALL AND NOT EXISTS "${RESPONDER_MUSL_LICENSE}")
  message(FATAL_ERROR " musl's licence is not in ${RESPONDER_MUSL_LICENSE}: the package must carry it (set RESPONDER_MUSL_LICENSE)")
endif()

if(NOT RESPONDER_MUSL_BUILD)
  include(ExternalProject)
  set(_musl_dir "${PROJECT_BINARY_DIR}/responder-musl")
  set(_musl_images responder)
  if(RESPONDER_BUILD_BENCHMARKS AND NOT RESPONDER_SANITIZERS)
    list(APPEND _musl_images floor_responder digest_floor_responder plain_floor_responder
      instruction_probe)
  endif()
  list(TRANSFORM _musl_images PREPEND "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/" OUTPUT_VARIABLE _musl_outputs)
  ExternalProject_Add(responder
    SOURCE_DIR "${PROJECT_SOURCE_DIR}"
    BINARY_DIR "${_musl_dir}"
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-musl.cmake
      -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
      -DCMAKE_C_FLAGS=${CMAKE_C_FLAGS} -DCMAKE_CXX_FLAGS=${CMAKE_CXX_FLAGS}
      -DCMAKE_EXE_LINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
      -DRESPONDER_BUILD_TESTS=OFF -DRESPONDER_INSTALL=OFF
      -DRESPONDER_BUILD_BENCHMARKS=${RESPONDER_BUILD_BENCHMARKS}
      -DRESPONDER_WARNINGS_AS_ERRORS=${RESPONDER_WARNINGS_AS_ERRORS}
      -DRESPONDER_MUSL_INCLUDE_DIR=${RESPONDER_MUSL_INCLUDE_DIR}
      -DRESPONDER_MUSL_LIBRARY_DIR=${RESPONDER_MUSL_LIBRARY_DIR}
      -DRESPONDER_MUSL_OPENSSL_ROOT_DIR=${RESPONDER_MUSL_OPENSSL_ROOT_DIR}
      -DRESPONDER_MUSL_OUTPUT_DIRECTORY=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
      # The host's copy of this build's secret: the same six characters, whichever file they
      # came from.
      -DRESPONDER_TAG_SECRET_FILE=${PROJECT_BINARY_DIR}/tag-secret
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR>
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${_musl_outputs})
  set(RESPONDER_IMPORTED_RESPONDER "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/responder")
  set(RESPONDER_IMPORTED_RESPONDER_TARGET responder)
  return()
endif()

# GCC's own parts: its freestanding headers (stddef.h, stdarg.h), the start and end files that
# run .init_array, and libgcc for what the compiler calls on its own.
function(_responder_gcc_file name variable)
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=${name} OUTPUT_VARIABLE path
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR " ${CMAKE_C_COMPILER} has no ${name}, which the musl responder is linked with")
  endif()
  set(${variable} "${path}" PARENT_SCOPE)
endfunction()
_responder_gcc_file(include _gcc_include)
_responder_gcc_file(crtbeginS.o _gcc_crtbegin)
_responder_gcc_file(crtendS.o _gcc_crtend)
_responder_gcc_file(crtbeginT.o _gcc_crtbegin_static)
_responder_gcc_file(crtend.o _gcc_crtend_static)
_responder_gcc_file(libgcc.a _gcc_libgcc)
# libstdc++'s headers, in the compiler's own order: they come before the C headers, whose
# <stdlib.h> and the like their <cstdlib> and the like include next.
set(_cxx_include_dirs "")
foreach(_dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
  if(_dir MATCHES "/c\\+\\+/")
    list(APPEND _cxx_include_dirs "${_dir}")
  endif()
endforeach()
if(NOT _cxx_include_dirs)
  message(FATAL_ERROR " cannot tell where ${CMAKE_CXX_COMPILER} keeps libstdc++'s headers")
endif()

add_library(responder_musl_crypto STATIC IMPORTED)
set_target_properties(responder_musl_crypto PROPERTIES
  IMPORTED_LOCATION "${RESPONDER_MUSL_CRYPTO_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${RESPONDER_MUSL_OPENSSL_ROOT_DIR}/include")

# Every object of this build. SHELL: keeps each flag with its path, which CMake would otherwise
# merge away as a repeated -isystem; the quotes keep a path with a space in one piece.
set(_musl_includes "")
foreach(_dir IN LISTS _cxx_include_dirs ITEMS ${RESPONDER_MUSL_INCLUDE_DIR} ${_gcc_include})
  list(APPEND _musl_includes "SHELL:-isystem \"${_dir}\"")
endforeach()
add_compile_options(-nostdinc ${_musl_includes}
  "SHELL:-include \"${PROJECT_SOURCE_DIR}/cmake/musl_libstdcxx_names.h\""
  # Nothing here may throw or ask for a type's name at run time, and both would need
  # libstdc++'s library.
  "$<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions;-fno-rtti>")
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# Everything the responder's code and libcrypto's MD5 may take from musl and libgcc. A symbol
# that is not here is a function the responder was never meant to call. memcmp and strlen are
# std::string_view's comparisons where an unoptimised build does not fold them. getenv is not
# here: nothing in the responder reads its environment (runtime/openssl_cleanse.cpp keeps out the
# one part of libcrypto that would).
set(RESPONDER_MUSL_ALLOWED_SYMBOLS read write poll fcntl signal _exit memchr memcmp memcpy memset
  strlen __errno_location __stack_chk_fail)

set(RESPONDER_MUSL_START_UP ${RESPONDER_MUSL_LIBRARY_DIR}/rcrt1.o ${RESPONDER_MUSL_LIBRARY_DIR}/crti.o
  ${_gcc_crtbegin} ${RESPONDER_MUSL_LIBRARY_DIR}/libc.a ${_gcc_libgcc} ${_gcc_crtend}
  ${RESPONDER_MUSL_LIBRARY_DIR}/crtn.o)
# musl's libc and GCC's libgcc, then the end files: after every archive of the responder's,
# which CMake guarantees by making them the interface of the last one, libcrypto.
add_library(responder_musl_runtime INTERFACE)
target_link_libraries(responder_musl_runtime INTERFACE
  ${RESPONDER_MUSL_LIBRARY_DIR}/libc.a ${_gcc_libgcc} ${_gcc_crtend} ${RESPONDER_MUSL_LIBRARY_DIR}/crtn.o)
set_property(TARGET responder_musl_crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES responder_musl_runtime)

# The libcrypto this build links, under the names the rest of the tree uses for it. Every image
# here carries it statically; nothing in this build is shared.
set(OPENSSL_ROOT_DIR "${RESPONDER_MUSL_OPENSSL_ROOT_DIR}")
set(OPENSSL_CRYPTO_LIBRARY "${RESPONDER_MUSL_CRYPTO_LIBRARY}")
set(OPENSSL_INCLUDE_DIR "${RESPONDER_MUSL_OPENSSL_ROOT_DIR}/include")
set(RESPONDER_LIBCRYPTO responder_musl_crypto)
function(responder_static_libcrypto target)
endfunction()

# NO_PIE, for the benchmarks' plain floor alone: a static program at a fixed address.
function(responder_musl_program target)
  if("NO_PIE" IN_LIST ARGN)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${target} PRIVATE -fno-pie)
    # -nostdlib: neither glibc's start files and libraries nor libstdc++ and libm, which G++
    # would add; musl's start files and GCC's, in the order GCC's own driver gives them.
    target_link_options(${target} PRIVATE -nostdlib -static -no-pie
      ${RESPONDER_MUSL_LIBRARY_DIR}/crt1.o ${RESPONDER_MUSL_LIBRARY_DIR}/crti.o ${_gcc_crtbegin_static})
    target_link_libraries(${target} PRIVATE
      ${RESPONDER_MUSL_LIBRARY_DIR}/libc.a ${_gcc_libgcc} ${_gcc_crtend_static} ${RESPONDER_MUSL_LIBRARY_DIR}/crtn.o)
    return()
  endif()
  target_link_options(${target} PRIVATE -nostdlib -static-pie
    ${RESPONDER_MUSL_LIBRARY_DIR}/rcrt1.o ${RESPONDER_MUSL_LIBRARY_DIR}/crti.o ${_gcc_crtbegin})
endfunction()
