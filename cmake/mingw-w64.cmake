# Windows with Debian's mingw-w64, for the target RESPONDER_MINGW_TRIPLE that the toolchain file
# including this one sets. The -posix compilers have std::mutex and std::thread, which
# GoogleTest needs; the library itself uses no thread type of the C++ runtime, so a consumer
# may build with either thread model.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${RESPONDER_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RESPONDER_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${RESPONDER_MINGW_TRIPLE}-windres)
# With OPENSSL_ROOT_DIR alone the ONLY modes below would hide the cross-built libcrypto.
set(CMAKE_FIND_ROOT_PATH /usr/${RESPONDER_MINGW_TRIPLE} ${OPENSSL_ROOT_DIR})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
