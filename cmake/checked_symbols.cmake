# responder_check_symbols(TARGET WHO "the image" WHY file ALLOWED symbol...
#                         [OBJECTS object_library...] [ARCHIVES archive...]
#                         [START_UP file...] [DECORATED] [NO_RUNTIME])
# The one recipe of every checked image: before TARGET links, the objects and the archives it is
# made of, resolved among themselves, may leave undefined only what ALLOWED names
# (symbol_check.cmake, which says what each option asks). START_UP: the start files and
# libraries that may bring in nothing that calls getenv; DECORATED: a PE image for i386, whose
# imports ALLOWED names undecorated; NO_RUNTIME: an image without a C runtime, whose parts may
# hold no constructor that nothing would run. Lists travel joined with '|', as a semicolon would
# split them into arguments.
function(responder_check_symbols target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "DECORATED;NO_RUNTIME" "WHO;WHY"
    "ALLOWED;OBJECTS;ARCHIVES;START_UP")
  list(JOIN arg_ALLOWED "|" allowed)
  set(inputs "")
  foreach(library IN LISTS arg_OBJECTS)
    string(APPEND inputs "$<JOIN:$<TARGET_OBJECTS:${library}>,|>|")
  endforeach()
  list(JOIN arg_ARCHIVES "|" archives)
  set(options "")
  if(arg_START_UP)
    list(JOIN arg_START_UP "|" start_up)
    list(APPEND options "-DSTART_UP=${start_up}")
  endif()
  if(arg_DECORATED)
    list(APPEND options -DDECORATED=ON)
  endif()
  if(arg_NO_RUNTIME)
    list(APPEND options -DOBJDUMP=${CMAKE_OBJDUMP})
  endif()
  add_custom_command(TARGET ${target} PRE_LINK
    COMMAND ${CMAKE_COMMAND} "-DWHO=${arg_WHO}" -DWHY=${arg_WHY} -DLINKER=${CMAKE_LINKER}
      -DNM=${CMAKE_NM} -DALLOWED=${allowed} ${options} -DOUTPUT=$<TARGET_FILE:${target}>.parts.o
      "-DINPUTS=${inputs}${archives}" -P ${PROJECT_SOURCE_DIR}/cmake/symbol_check.cmake
    VERBATIM)
endfunction()
