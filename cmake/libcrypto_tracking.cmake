# Every build asks cmake/libcrypto_identity.cmake what libcrypto it links, by content, and the
# objects and links that use it depend on the answer: a libcrypto or header replaced under the
# build tree (a security update, a copy that kept old time stamps) is recompiled against and
# relinked at the next build, and the image marker and the notices follow it.
#   RESPONDER_LIBCRYPTO_STAMP   changes exactly when the library, a header or its origin does
#   responder_compiles_against_libcrypto(SOURCE...)   a source that includes <openssl/...>
#   responder_marks_libcrypto(TARGET)   an image that carries the marker the notices name
set(RESPONDER_LIBCRYPTO_STAMP "${RESPONDER_GENERATED_DIR}/libcrypto.identity")
set(RESPONDER_LIBCRYPTO_MARKER "${RESPONDER_GENERATED_DIR}/libcrypto_origin.cpp")
set(RESPONDER_NOTICES "${RESPONDER_GENERATED_DIR}/THIRD_PARTY_NOTICES.md")
if(WIN32 AND NOT MSVC)
  set(RESPONDER_BUNDLES_LIBCRYPTO TRUE)
else()
  set(RESPONDER_BUNDLES_LIBCRYPTO FALSE)
endif()
file(MAKE_DIRECTORY "${RESPONDER_GENERATED_DIR}")
add_custom_target(libcrypto_identity ALL
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=${OPENSSL_CRYPTO_LIBRARY} -DINCLUDE_DIR=${OPENSSL_INCLUDE_DIR}
    -DROOT=${OPENSSL_ROOT_DIR} -DIMPORTED_RESPONDER=${RESPONDER_IMPORTED_RESPONDER}
    -DBUNDLED=${RESPONDER_BUNDLES_LIBCRYPTO} -DC_LIBRARY=${RESPONDER_C_LIBRARY_FILE} -DNOTICES=${PROJECT_SOURCE_DIR}/THIRD_PARTY_NOTICES.md
    -DOUTPUT_DIR=${RESPONDER_GENERATED_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/libcrypto_identity.cmake
  BYPRODUCTS ${RESPONDER_LIBCRYPTO_STAMP} ${RESPONDER_LIBCRYPTO_MARKER} ${RESPONDER_NOTICES}
  VERBATIM)
# Whatever links libcrypto relinks when the stamp changes.
set_property(TARGET ${RESPONDER_LIBCRYPTO} APPEND PROPERTY INTERFACE_LINK_DEPENDS ${RESPONDER_LIBCRYPTO_STAMP})

function(responder_compiles_against_libcrypto)
  set_property(SOURCE ${ARGN} APPEND PROPERTY OBJECT_DEPENDS ${RESPONDER_LIBCRYPTO_STAMP})
endfunction()

function(responder_marks_libcrypto target)
  target_sources(${target} PRIVATE ${RESPONDER_LIBCRYPTO_MARKER})
  add_dependencies(${target} libcrypto_identity)
endfunction()
