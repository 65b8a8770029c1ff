# Run before the musl responder links (cmake -P). Its objects and archives, linked into one
# relocatable object, may leave undefined only the libc and libgcc functions that ALLOWED names:
# a symbol outside the list (a glibc-only function, a call into libstdc++'s library, getenv,
# something new from libcrypto) stops the build with its name, before musl's libc.a could
# resolve it silently. And nothing of musl's that its start-up brings in may call getenv.
#   -DLINKER= -DNM=   the binutils of the build
#   -DALLOWED=        the symbols that may stay undefined, joined with '|'
#   -DINPUTS=         the objects, then the archives, joined with '|'
#   -DSTART_UP=       musl's and GCC's start files, libc.a and libgcc.a, joined with '|'
#   -DOUTPUT=         where the relocatable object is left, for a look at a failure
cmake_minimum_required(VERSION 3.25)
foreach(list ALLOWED INPUTS START_UP)
  string(REPLACE "|" ";" ${list} "${${list}}")
endforeach()

# Links FILES into OUTPUT, and sets CALLERS to the inputs that refer to getenv.
function(link_parts output)
  execute_process(COMMAND ${LINKER} -r -o ${output} -y getenv --start-group ${ARGN} --end-group
    RESULT_VARIABLE result OUTPUT_VARIABLE trace ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the musl responder's parts do not link together: ${errors}")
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
  # The linker defines the table that position-independent code reaches its data through.
  if(NOT symbol IN_LIST ALLOWED AND NOT symbol STREQUAL "_GLOBAL_OFFSET_TABLE_")
    list(APPEND unexpected "${symbol}")
  endif()
endforeach()
if(unexpected)
  list(JOIN unexpected " " unexpected)
  list(JOIN ALLOWED " " allowed)
  message(FATAL_ERROR "the musl responder would call ${unexpected}, which it may not: only "
    "${allowed} (cmake/musl.cmake says why)")
endif()
link_parts(${OUTPUT}.start-up ${START_UP})
file(REMOVE ${OUTPUT}.start-up)
if(CALLERS)
  message(FATAL_ERROR "musl's start-up would read the environment: ${CALLERS}")
endif()
