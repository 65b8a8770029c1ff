# Run before a responder image links (cmake -P): its objects and archives, linked into one
# relocatable object, may leave undefined only what ALLOWED names. A symbol outside the list (a
# C library function the image may not call, a call into libstdc++'s library, something new from
# libcrypto) stops the build with its name, before a library could resolve it silently, or the
# link could only say that a reference is undefined.
#   -DWHO= -DWHY=      the image, for the messages ("the musl responder"), and the file that
#                      says why the list is what it is
#   -DLINKER= -DNM=    the binutils of the build
#   -DALLOWED=         the symbols that may stay undefined, joined with '|'; on a PE image for
#                      i386 (-DDECORATED=ON) undecorated: "ReadFile" for __imp__ReadFile@20
#   -DINPUTS=          the objects, then the archives, joined with '|'
#   -DOUTPUT=          where the relocatable object is left, for a look at a failure
#   -DSTART_UP=        (musl) its and GCC's start files and libraries, joined with '|': nothing
#                      they bring in may call getenv
#   -DOBJDUMP=         (an image with no C runtime) the parts may hold no constructor or TLS
#                      callback, which nothing would run
cmake_minimum_required(VERSION 3.25)
foreach(list ALLOWED INPUTS START_UP)
  string(REPLACE "|" ";" ${list} "${${list}}")
endforeach()

# Links the inputs into `output`, and sets CALLERS to those that refer to getenv.
function(link_parts output)
  execute_process(COMMAND ${LINKER} -r -o ${output} -y getenv --start-group ${ARGN} --end-group
    RESULT_VARIABLE result OUTPUT_VARIABLE trace ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${WHO}'s parts do not link together: ${errors}")
  endif()
  # ld says where each reference is, one "ld: FILE: reference to getenv" line for each.
  string(REGEX MATCHALL "[^\n]*: reference to getenv" callers "${trace}\n${errors}")
  set(CALLERS "${callers}" PARENT_SCOPE)
endfunction()

link_parts(${OUTPUT} ${INPUTS})
execute_process(COMMAND ${NM} -u --format=just-symbols ${OUTPUT} OUTPUT_VARIABLE undefined
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} cannot read ${OUTPUT}")
endif()
string(REGEX REPLACE "\n$" "" undefined "${undefined}")
string(REPLACE "\n" ";" undefined "${undefined}")
set(unexpected "")
foreach(symbol IN LISTS undefined)
  set(name "${symbol}")
  # A DLL's function is reached through its import slot, __imp__Name@bytes on i386; a C name
  # has a leading underscore there. (MATCH, not REGEX REPLACE, which would strip "^_" again at
  # every underscore that follows.)
  if(DECORATED AND symbol MATCHES "^__imp__([^@]+)(@[0-9]+)?$")
    set(name "${CMAKE_MATCH_1}")
  elseif(DECORATED AND symbol MATCHES "^_(.+)$")
    set(name "${CMAKE_MATCH_1}")
  endif()
  # The linker defines the table that position-independent code reaches its data through.
  if(NOT name IN_LIST ALLOWED AND NOT name STREQUAL "_GLOBAL_OFFSET_TABLE_")
    list(APPEND unexpected "${symbol}")
  endif()
endforeach()
if(unexpected)
  list(JOIN unexpected " " unexpected)
  list(JOIN ALLOWED " " allowed)
  message(FATAL_ERROR "${WHO} would call ${unexpected}, which it may not: only ${allowed} "
    "(${WHY} says why)")
endif()

if(START_UP)
  link_parts(${OUTPUT}.start-up ${START_UP})
  file(REMOVE ${OUTPUT}.start-up)
  if(CALLERS)
    message(FATAL_ERROR "${WHO}'s start-up would read the environment: ${CALLERS}")
  endif()
endif()

if(OBJDUMP)
  execute_process(COMMAND ${OBJDUMP} -h ${OUTPUT} OUTPUT_VARIABLE sections RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} cannot read ${OUTPUT}")
  endif()
  string(REGEX MATCHALL "[ \t](\\.ctors|\\.CRT\\$X[CIL][A-Z]*)[ \t]" startup "${sections}")
  if(startup)
    string(REGEX REPLACE "[ \t;]+" " " startup "${startup}")
    message(FATAL_ERROR "${WHO} holds code to run at start (${startup}), which nothing would "
      "run: it has no C runtime (${WHY})")
  endif()
endif()
