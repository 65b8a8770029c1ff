# Which libcrypto each image links:
#   - the images that must run on their own carry a static libcrypto: the responder,
#     responder-host and the C interface's shared library, each marked with
#     responder_static_libcrypto(TARGET);
#   - everything else that links the kit, a parent project's programs above all, links the
#     system's shared libcrypto on Linux, as the installed package's responder::host does, so that
#     a program that also uses OpenSSL::SSL has one libcrypto, the one the system updates. A
#     parent that set OPENSSL_USE_STATIC_LIBS gets the static one there too. Windows has no
#     shared mingw libcrypto, so it is static everywhere.
# The kit takes nothing of a parent project's and leaves nothing in it. FindOpenSSL keeps what it
# finds in cache entries, which a parent's own find_package(OpenSSL) would take as already found
# (libssl.a among them, so the parent's program would get OpenSSL statically); and it reuses an
# OpenSSL::Crypto that a parent found first. So, taken into another project:
#   - the parent's entries are set aside for the search and put back after it, and those the
#     search made are removed; what it found stays in this directory's own variables;
#   - the kit links a private target of its own, responder_libcrypto, made from what it found.
#   RESPONDER_LIBCRYPTO          the target (OpenSSL::Crypto in the installed package's exports)
#   OPENSSL_CRYPTO_LIBRARY, OPENSSL_INCLUDE_DIR   the static library and headers found
#   responder_static_libcrypto(TARGET)   TARGET links the static libcrypto
set(_responder_openssl_entries OPENSSL_INCLUDE_DIR OPENSSL_SSL_LIBRARY OPENSSL_CRYPTO_LIBRARY
    LIB_EAY SSL_EAY LIB_EAY_DEBUG LIB_EAY_RELEASE SSL_EAY_DEBUG SSL_EAY_RELEASE)
set(_responder_restore_cache FALSE)
if(NOT PROJECT_IS_TOP_LEVEL)
  set(_responder_restore_cache TRUE)
  foreach(_entry IN LISTS _responder_openssl_entries)
    set(_responder_had_${_entry} FALSE)
    if(DEFINED CACHE{${_entry}})
      set(_responder_had_${_entry} TRUE)
      set(_responder_value_${_entry} "$CACHE{${_entry}}")
      get_property(_responder_type_${_entry} CACHE ${_entry} PROPERTY TYPE)
      get_property(_responder_help_${_entry} CACHE ${_entry} PROPERTY HELPSTRING)
      get_property(_responder_advanced_${_entry} CACHE ${_entry} PROPERTY ADVANCED)
      unset(${_entry} CACHE)
    endif()
  endforeach()
endif()

set(_responder_parent_wants_static "${OPENSSL_USE_STATIC_LIBS}")
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL 3.0 REQUIRED COMPONENTS Crypto)
set(OPENSSL_USE_STATIC_LIBS "${_responder_parent_wants_static}")
# Plain variables of this directory: they hold what was found whatever the cache holds after.
set(OPENSSL_CRYPTO_LIBRARY "${OPENSSL_CRYPTO_LIBRARY}")
set(OPENSSL_INCLUDE_DIR "${OPENSSL_INCLUDE_DIR}")

add_library(responder_libcrypto_static STATIC IMPORTED)
set_target_properties(responder_libcrypto_static PROPERTIES
  IMPORTED_LOCATION "${OPENSSL_CRYPTO_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${OPENSSL_INCLUDE_DIR}")
# What a static libcrypto needs besides, as FindOpenSSL gives it.
if(WIN32)
  set_property(TARGET responder_libcrypto_static PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32)
else()
  find_package(Threads REQUIRED)
  set_property(TARGET responder_libcrypto_static PROPERTY INTERFACE_LINK_LIBRARIES Threads::Threads ${CMAKE_DL_LIBS})
endif()

# The shared library is the static one's neighbour: one OpenSSL, one set of headers.
get_filename_component(_responder_libcrypto_dir "${OPENSSL_CRYPTO_LIBRARY}" DIRECTORY)
set(RESPONDER_SHARED_LIBCRYPTO "")
if(NOT WIN32 AND NOT _responder_parent_wants_static AND EXISTS "${_responder_libcrypto_dir}/libcrypto.so")
  set(RESPONDER_SHARED_LIBCRYPTO "${_responder_libcrypto_dir}/libcrypto.so")
  add_library(responder_libcrypto_shared SHARED IMPORTED)
  set_target_properties(responder_libcrypto_shared PROPERTIES
    IMPORTED_LOCATION "${RESPONDER_SHARED_LIBCRYPTO}"
    INTERFACE_INCLUDE_DIRECTORIES "${OPENSSL_INCLUDE_DIR}")
  set(_responder_default_libcrypto responder_libcrypto_shared)
else()
  set(_responder_default_libcrypto responder_libcrypto_static)
endif()
# The choice is made by the program or library being linked, not by the kit's libraries in it.
add_library(responder_libcrypto INTERFACE)
target_link_libraries(responder_libcrypto INTERFACE
  "$<IF:$<BOOL:$<TARGET_PROPERTY:RESPONDER_STATIC_LIBCRYPTO>>,responder_libcrypto_static,${_responder_default_libcrypto}>")
set(RESPONDER_LIBCRYPTO responder_libcrypto)
function(responder_static_libcrypto target)
  set_target_properties(${target} PROPERTIES RESPONDER_STATIC_LIBCRYPTO ON)
endfunction()

if(_responder_restore_cache)
  foreach(_entry IN LISTS _responder_openssl_entries)
    if(_responder_had_${_entry})
      set(${_entry} "${_responder_value_${_entry}}" CACHE ${_responder_type_${_entry}}
          "${_responder_help_${_entry}}" FORCE)
      if(_responder_advanced_${_entry})
        mark_as_advanced(FORCE ${_entry})
      endif()
    else()
      unset(${_entry} CACHE)
    endif()
  endforeach()
endif()
