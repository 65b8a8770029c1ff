# Windows with Debian's mingw-w64, for the target RESPONDER_MINGW_TRIPLE that the toolchain file
# including this one sets. The -posix compilers have std::mutex and std::thread, which
# GoogleTest needs; the library itself uses no thread type of the C++ runtime, so a consumer
# may build with either thread model.
set(CMAKE_SYSTEM_NAME Windows)
# Compilers given on the command line are kept: the 32-bit responder that a 64-bit build makes
# is built with its parent's compilers for i686 (windows_responder.cmake).
if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER ${RESPONDER_MINGW_TRIPLE}-gcc-posix)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER ${RESPONDER_MINGW_TRIPLE}-g++-posix)
endif()
if(NOT CMAKE_RC_COMPILER)
  set(CMAKE_RC_COMPILER ${RESPONDER_MINGW_TRIPLE}-windres)
endif()
# With OPENSSL_ROOT_DIR alone the ONLY modes below would hide the cross-built libcrypto.
set(CMAKE_FIND_ROOT_PATH /usr/${RESPONDER_MINGW_TRIPLE} ${OPENSSL_ROOT_DIR})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
