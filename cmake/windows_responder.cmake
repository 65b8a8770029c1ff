# The 64-bit Windows host kit ships the 32-bit responder, the one Windows target of the
# responder itself. Given one (RESPONDER_WINDOWS_RESPONDER, as scripts/package gives the image it
# installed for the 32-bit kit), the build takes that in. Given none, it builds one itself, as
# a step of its own build: this tree again, for i686, with the same secret file, into
# <build>/responder-i686, so that no preset's build waits on another preset having run.
if(RESPONDER_WINDOWS_RESPONDER)
  set(RESPONDER_IMPORTED_RESPONDER "${RESPONDER_WINDOWS_RESPONDER}")
endif()
if(NOT WIN32 OR NOT CMAKE_SIZEOF_VOID_P EQUAL 8 OR RESPONDER_WINDOWS_RESPONDER)
  return()
endif()
set(RESPONDER_I686_OPENSSL_ROOT_DIR "$ENV{HOME}/.cache/responder/openssl-i686-w64-mingw32"
    CACHE PATH "The i686 libcrypto that the 32-bit responder this build makes is linked with")
if(NOT EXISTS "${RESPONDER_I686_OPENSSL_ROOT_DIR}/lib/libcrypto.a")
  message(FATAL_ERROR " the 32-bit responder this build makes needs an i686 libcrypto in "
          "${RESPONDER_I686_OPENSSL_ROOT_DIR}: run scripts/build-openssl i686 first")
endif()
# The parent's own compilers for i686 where their names say which they are (x86_64-w64-mingw32-*
# for i686-w64-mingw32-*, the same thread model); otherwise the toolchain file's.
set(_responder_i686_compilers "")
foreach(_language IN ITEMS C CXX RC)
  get_filename_component(_name "${CMAKE_${_language}_COMPILER}" NAME)
  if(_name MATCHES "^x86_64-w64-mingw32-")
    string(REGEX REPLACE "^x86_64-w64-mingw32-" "i686-w64-mingw32-" _name "${_name}")
    find_program(RESPONDER_I686_${_language}_COMPILER ${_name} NO_CACHE)
    if(RESPONDER_I686_${_language}_COMPILER)
      list(APPEND _responder_i686_compilers
        -DCMAKE_${_language}_COMPILER=${RESPONDER_I686_${_language}_COMPILER})
    endif()
  endif()
endforeach()
include(ExternalProject)
set(_responder_i686_dir "${PROJECT_BINARY_DIR}/responder-i686")
ExternalProject_Add(responder
  SOURCE_DIR "${PROJECT_SOURCE_DIR}"
  BINARY_DIR "${_responder_i686_dir}"
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-i686-w64-mingw32.cmake
    ${_responder_i686_compilers}
    -DCMAKE_BUILD_TYPE=Release -DRESPONDER_STATIC=ON
    -DRESPONDER_BUILD_TESTS=OFF -DRESPONDER_BUILD_BENCHMARKS=OFF
    -DRESPONDER_WARNINGS_AS_ERRORS=${RESPONDER_WARNINGS_AS_ERRORS}
    -DOPENSSL_ROOT_DIR=${RESPONDER_I686_OPENSSL_ROOT_DIR}
    # The host's copy of this build's secret: the same six characters, whichever file they
    # came from.
    -DRESPONDER_TAG_SECRET_FILE=${PROJECT_BINARY_DIR}/tag-secret
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target responder
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS "${_responder_i686_dir}/bin/responder.exe")
set(RESPONDER_WINDOWS_RESPONDER "${_responder_i686_dir}/bin/responder.exe")
set(RESPONDER_IMPORTED_RESPONDER "${RESPONDER_WINDOWS_RESPONDER}")
set(RESPONDER_IMPORTED_RESPONDER_TARGET responder)
