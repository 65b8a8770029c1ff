# Run before the Windows responder links (cmake -P). Its objects and archives, linked into one
# relocatable object, may leave undefined only the KERNEL32 functions and the libgcc helpers that
# ALLOWED names: anything else (a C runtime function, a call into libstdc++, something new from
# libcrypto) stops the build with its name, where the link itself would only say that a
# reference is undefined.
# Nor may they hold a constructor or a TLS callback: without the C runtime nothing would run it.
#   -DLINKER= -DNM= -DOBJDUMP=   the binutils of the build
#   -DALLOWED=        the functions that may stay undefined, undecorated, joined with '|'
#   -DINPUTS=         the objects, then the archives, joined with '|'
#   -DOUTPUT=         where the relocatable object is left, for a look at a failure
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" ALLOWED "${ALLOWED}")
string(REPLACE "|" ";" INPUTS "${INPUTS}")
execute_process(COMMAND ${LINKER} -r -o ${OUTPUT} --start-group ${INPUTS} --end-group
  RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the Windows responder's parts do not link together: ${errors}")
endif()
execute_process(COMMAND ${NM} -u --format=just-symbols ${OUTPUT} OUTPUT_VARIABLE undefined
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} cannot read ${OUTPUT}")
endif()
string(REGEX REPLACE "\n$" "" undefined "${undefined}")
string(REPLACE "\n" ";" undefined "${undefined}")
set(unexpected "")
foreach(symbol IN LISTS undefined)
  # A DLL's function is reached through its import slot, __imp__Name@bytes on i386; a libgcc
  # helper by its own name, with the leading underscore of i386's C names.
  # (REGEX MATCH, not REPLACE: REPLACE would strip "^_" again at every underscore that follows.)
  set(name "${symbol}")
  if(symbol MATCHES "^__imp__([^@]+)(@[0-9]+)?$")
    set(name "${CMAKE_MATCH_1}")
  elseif(symbol MATCHES "^_(.+)$")
    set(name "${CMAKE_MATCH_1}")
  endif()
  if(NOT name IN_LIST ALLOWED)
    list(APPEND unexpected "${symbol}")
  endif()
endforeach()
if(unexpected)
  list(JOIN unexpected " " unexpected)
  list(JOIN ALLOWED " " allowed)
  message(FATAL_ERROR "the Windows responder would call ${unexpected}, which it may not: only "
    "${allowed} (app/CMakeLists.txt says why)")
endif()
execute_process(COMMAND ${OBJDUMP} -h ${OUTPUT} OUTPUT_VARIABLE sections RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} cannot read ${OUTPUT}")
endif()
string(REGEX MATCHALL "[ \t](\.ctors|\.CRT\$X[CIL][A-Z]*)[ \t]" startup "${sections}")
if(startup)
  string(REGEX REPLACE "[ \t;]+" " " startup "${startup}")
  message(FATAL_ERROR "the Windows responder holds code to run at start (${startup}), which nothing "
    "would run: it has no C runtime (app/entry_win32.cpp)")
endif()
