# 32-bit Windows: the responder's own target, and 32-bit hosts.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(RESPONDER_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
