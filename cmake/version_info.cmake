# A VERSIONINFO resource for a Windows image: its version from project(VERSION), its own file
# name, and the licence's copyright line.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE RESPONDER_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
string(APPEND RESPONDER_COPYRIGHT ". Apache License, Version 2.0")

function(responder_add_version_info target description)
  if(NOT WIN32)
    return()
  endif()
  set(RESPONDER_IMAGE_NAME "${target}.exe")
  set(RESPONDER_IMAGE_DESCRIPTION "${description}")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_version_info.rc")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version_info.rc.in "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
endfunction()
