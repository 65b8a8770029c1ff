# 64-bit Windows: the host kit for 64-bit hosts, which start the 32-bit responder.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(RESPONDER_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
