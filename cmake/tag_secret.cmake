# The tag secret is a build setting. It reaches the code only through a header generated in the
# build tree, never through a compiler definition, so it appears in no command line, no
# compile_commands.json and no build log. <build>/tag-secret is the host's copy.

set(_responder_secret_rule "must hold exactly six ASCII letters or digits, optionally followed by one line ending (LF or CRLF)")

# CMake word-wraps error messages unless they start with a space; ours must stay one line.
macro(_responder_secret_error text)
  message(FATAL_ERROR " ${text}")
endmacro()

# Writes `content` to `path` readable by the owner only. The file is made in a private (0700)
# directory of the build tree and renamed into place, so nobody else can open it even for a
# moment, whatever the umask, and an interrupted configure leaves the old file whole.
function(_responder_write_private_file path content)
  if(EXISTS "${path}")
    file(READ "${path}" existing)
    if(existing STREQUAL content)
      file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE)
      return()
    endif()
  endif()
  set(private "${PROJECT_BINARY_DIR}/.private")
  file(MAKE_DIRECTORY "${private}")
  file(CHMOD "${private}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  get_filename_component(name "${path}" NAME)
  set(partial "${private}/${name}.partial")
  file(REMOVE "${partial}")
  file(TOUCH "${partial}")
  file(CHMOD "${partial}" PERMISSIONS OWNER_READ OWNER_WRITE)
  file(APPEND "${partial}" "${content}")
  get_filename_component(directory "${path}" DIRECTORY)
  file(MAKE_DIRECTORY "${directory}")
  file(RENAME "${partial}" "${path}")
endfunction()

# Reads a secret file into `out_var` as a list of byte values, or stops the configure with one
# line that names the file and the rule. The content is read as hex so that no byte in it, a
# semicolon or a bracket, can be taken for CMake syntax, and it is never shown.
function(_responder_read_secret_file path out_var)
  if(NOT EXISTS "${path}")
    _responder_secret_error("tag secret file '${path}' cannot be read: it ${_responder_secret_rule}")
  endif()
  # Only a regular file, after symlinks: file(SIZE) says 0 for a FIFO or a device, and
  # file(READ) would then wait on the FIFO, or read /dev/zero until memory runs out.
  if(IS_DIRECTORY "${path}")
    set(kind "directory")
  elseif(CMAKE_HOST_UNIX)
    execute_process(COMMAND stat -L -c %F -- "${path}" OUTPUT_VARIABLE kind
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  else()
    set(kind "regular file")
  endif()
  if(NOT kind MATCHES "^regular( empty)? file$")
    _responder_secret_error("tag secret file '${path}' is not a regular file: it ${_responder_secret_rule}")
  endif()
  file(SIZE "${path}" size)
  if(size LESS 6 OR size GREATER 8)
    _responder_secret_error("tag secret file '${path}' ${_responder_secret_rule}")
  endif()
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  # One line ending, as an editor saves a line: LF, or CRLF on Windows.
  if(hex_length EQUAL 16 AND hex MATCHES "0d0a$")
    string(SUBSTRING "${hex}" 0 12 hex)
  elseif(hex_length EQUAL 14 AND hex MATCHES "0a$")
    string(SUBSTRING "${hex}" 0 12 hex)
  elseif(NOT hex_length EQUAL 12)
    _responder_secret_error("tag secret file '${path}' ${_responder_secret_rule}")
  endif()
  set(bytes "")
  foreach(offset RANGE 0 10 2)
    string(SUBSTRING "${hex}" ${offset} 2 pair)
    math(EXPR byte "0x${pair}")
    if(NOT ((byte GREATER_EQUAL 48 AND byte LESS_EQUAL 57) OR (byte GREATER_EQUAL 65 AND byte LESS_EQUAL 90)
            OR (byte GREATER_EQUAL 97 AND byte LESS_EQUAL 122)))
      _responder_secret_error("tag secret file '${path}' ${_responder_secret_rule}")
    endif()
    list(APPEND bytes ${byte})
  endforeach()
  set(${out_var} "${bytes}" PARENT_SCOPE)
endfunction()

# Six byte values drawn from the operating system's random source. Bytes of 248 and above are
# dropped so that each of the 62 characters is equally likely.
function(_responder_random_secret out_var)
  if(NOT EXISTS "/dev/urandom")
    _responder_secret_error("no /dev/urandom to draw a tag secret from: set RESPONDER_TAG_SECRET_FILE to a file that ${_responder_secret_rule}")
  endif()
  set(alphabet "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")
  set(bytes "")
  list(LENGTH bytes count)
  while(count LESS 6)
    file(READ "/dev/urandom" hex LIMIT 32 HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR last "${hex_length} - 2")
    foreach(offset RANGE 0 ${last} 2)
      string(SUBSTRING "${hex}" ${offset} 2 pair)
      math(EXPR value "0x${pair}")
      if(value LESS 248 AND count LESS 6)
        math(EXPR index "${value} % 62")
        string(SUBSTRING "${alphabet}" ${index} 1 character)
        string(HEX "${character}" character_hex)
        math(EXPR byte "0x${character_hex}")
        list(APPEND bytes ${byte})
        list(LENGTH bytes count)
      endif()
    endforeach()
  endwhile()
  set(${out_var} "${bytes}" PARENT_SCOPE)
endfunction()

# Settles the secret for this build directory: RESPONDER_TAG_SECRET_FILE when set; else the
# shared secret file RESPONDER_SHARED_TAG_SECRET_FILE (the presets name <checkout>/build/
# tag-secret), drawn there by the first configure that needs it; else the secret an earlier
# configure of this build directory drew, else a fresh random one. Writes the host's copy and
# the header that defines k_built_in_tag_secret.
function(responder_configure_tag_secret header_path)
  set(host_copy "${PROJECT_BINARY_DIR}/tag-secret")
  set(shared "${RESPONDER_SHARED_TAG_SECRET_FILE}")
  # An edit of the file the secret comes from re-runs the configure at the next build, so the
  # responder and the host's copy follow it.
  # CMake takes a ';' in a setting for a list separator and ends a cache entry at a line break,
  # so such a path would reach the checks below split or cut and be reported as another file.
  foreach(setting RESPONDER_TAG_SECRET_FILE RESPONDER_SHARED_TAG_SECRET_FILE)
    if("${${setting}}" MATCHES ";")
      _responder_secret_error("${setting} holds a ';', which CMake splits paths at: name the secret file by a path without one")
    elseif("${${setting}}" MATCHES "[\r\n]")
      _responder_secret_error("${setting} holds a line break, which CMake cuts paths at: name the secret file by a path without one")
    endif()
  endforeach()
  if(RESPONDER_TAG_SECRET_FILE)
    _responder_read_secret_file("${RESPONDER_TAG_SECRET_FILE}" bytes)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${RESPONDER_TAG_SECRET_FILE}")
  elseif(shared)
    # One configure draws it; the others, at the same moment or later, read it.
    get_filename_component(shared_directory "${shared}" DIRECTORY)
    file(MAKE_DIRECTORY "${shared_directory}")
    # Held to the end of the function, where a drawn secret is written.
    file(LOCK "${shared}.lock" GUARD FUNCTION TIMEOUT 120)
    if(EXISTS "${shared}")
      _responder_read_secret_file("${shared}" bytes)
    else()
      _responder_random_secret(bytes)
      set(draws_shared TRUE)
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${shared}")
  elseif(EXISTS "${host_copy}")
    _responder_read_secret_file("${host_copy}" bytes)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${host_copy}")
  else()
    _responder_random_secret(bytes)
  endif()

  set(text "")
  set(initialiser "")
  foreach(byte IN LISTS bytes)
    string(ASCII ${byte} character)
    string(APPEND text "${character}")
    if(initialiser)
      string(APPEND initialiser ", ")
    endif()
    string(APPEND initialiser "${byte}")
  endforeach()

  if(draws_shared)
    _responder_write_private_file("${shared}" "${text}\n")
  endif()
  _responder_write_private_file("${host_copy}" "${text}\n")
  if(NOT RESPONDER_TAG_SECRET_FILE AND NOT shared)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${host_copy}")
  endif()
  _responder_write_private_file("${header_path}"
"// Generated at configure time from this build's tag secret. Not to be committed or shown.
#pragma once

#include \"responder/protocol/tag_secret.h\"

namespace responder {

inline constexpr TagSecret k_built_in_tag_secret{{${initialiser}}};

}  // namespace responder
")
endfunction()
