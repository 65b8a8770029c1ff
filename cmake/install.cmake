# What `cmake --install` lays out, and scripts/package packs, in two components:
#   runtime      the programs, the C interface's shared library, and the licences and notices
#                that go with them: what a machine that runs a host needs
#   development  the headers, the static libraries, the import library, the CMake package and
#                pkg-config files, the README and the examples: what building a host needs
# Nothing goes at the prefix's root.
#   bin/       responder (0750: it holds the secret), responder-host; on Windows responder_c.dll
#   include/   responder/host/*.h, responder/protocol/{tag_secret,wire}.h: the integrator's API alone
#   lib/       the host library and the protocol library, the C interface's shared library
#              (libresponder_c.so.1; on Windows its import library libresponder_c.dll.a and
#              responder_c.def), cmake/responder/ for find_package and pkgconfig/responder-host.pc
#              and responder-c.pc;
#              on Windows also responder/libcrypto.a, the libcrypto they were built with
#   share/doc/responder/  README, SECURITY, ARCHITECTURE, LICENSE, the notices of what is
#                         linked in, and examples/
#   Linux also: share/responder/abi/ the C interface's ABI baseline, and lib/debug/.build-id/
#   the C library's debug information, in every build type but Debug. The debug file goes under
#   <prefix>/lib/debug whatever CMAKE_INSTALL_LIBDIR is (a multiarch lib/x86_64-linux-gnu
#   included), since that is where gdb and debuginfod look for /usr.
# Every path goes through CMAKE_INSTALL_PREFIX as the install script sees it, and every file
# through file(INSTALL) or under $ENV{DESTDIR}, so that a staged install writes nothing outside
# DESTDIR.
# The tag secret is never installed: it is in the responder, and the host's copy stays in the
# build directory for its owner to hand on.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The responder holds the secret: readable and runnable by its owner and group, nobody else.
set(responder_permissions OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
if(RESPONDER_IMPORTED_RESPONDER)
  install(PROGRAMS ${RESPONDER_IMPORTED_RESPONDER} DESTINATION ${CMAKE_INSTALL_BINDIR}
    RENAME responder${CMAKE_EXECUTABLE_SUFFIX} PERMISSIONS ${responder_permissions} COMPONENT runtime)
else()
  install(TARGETS responder RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    PERMISSIONS ${responder_permissions} COMPONENT runtime)
endif()
install(TARGETS responder-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
set(exported responder_protocol responder_host)
if(TARGET responder_stack_guard)
  list(APPEND exported responder_stack_guard)
endif()
install(TARGETS ${exported} EXPORT responderTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(TARGETS responder_c EXPORT responderTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
if(RESPONDER_SPLITS_C_DEBUG_INFO)
  # For a distributor: the C interface's ABI baseline, and the library's debug information,
  # found by its build-id as debuggers and abidiff --d2 look for it.
  install(FILES capi/abi/libresponder_c.abi DESTINATION ${CMAKE_INSTALL_DATADIR}/responder/abi
    COMPONENT development)
  install(CODE "
    execute_process(COMMAND \"${CMAKE_READELF}\" -n \"$<TARGET_FILE:responder_c>.debug\"
      OUTPUT_VARIABLE notes RESULT_VARIABLE result)
    if(NOT result EQUAL 0 OR NOT notes MATCHES \"Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)\")
      message(FATAL_ERROR \"$<TARGET_FILE:responder_c>.debug has no build-id\")
    endif()
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/debug/.build-id/\${CMAKE_MATCH_1}\"
      TYPE FILE RENAME \"\${CMAKE_MATCH_2}.debug\" FILES \"$<TARGET_FILE:responder_c>.debug\")
  " COMPONENT development)
endif()
if(WIN32)
  # For MSVC: lib /def:responder_c.def /machine:x86 makes the import library it links.
  install(FILES capi/responder_c.def DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endif()
# The public API is the include/ folder, as it is in the tree; <prefix>/include is the one
# include directory the package exports.
install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/responder)
if(RESPONDER_BUNDLES_LIBCRYPTO)
  install(FILES ${OPENSSL_CRYPTO_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR}/responder
    RENAME libcrypto.a COMPONENT development)
endif()
install(EXPORT responderTargets NAMESPACE responder:: DESTINATION ${package_dir} COMPONENT development)
set(RESPONDER_EXECUTABLE_NAME responder${CMAKE_EXECUTABLE_SUFFIX})
# pkg-config: the Linux package takes libcrypto from the system's own libcrypto.pc; the Windows
# one names the libcrypto it carries, and what that needs.
if(RESPONDER_BUNDLES_LIBCRYPTO)
  set(RESPONDER_PC_REQUIRES "")
  set(RESPONDER_PC_CRYPTO
      "-lresponder_stack_guard \${libdir}/responder/libcrypto.a -lws2_32 -lcrypt32 -lbcrypt -ladvapi32 -luser32")
else()
  set(RESPONDER_PC_REQUIRES "Requires: libcrypto >= 3.0")
  set(RESPONDER_PC_CRYPTO "")
endif()
if(WIN32)
  set(RESPONDER_PC_C_LIBS "\${libdir}/libresponder_c.dll.a")
else()
  set(RESPONDER_PC_C_LIBS "-L\${libdir} -lresponder_c")
endif()
# The .pc files find the prefix from their own directory, so that an install moved elsewhere,
# or staged under DESTDIR, still names its own files: the way up from
# <libdir>/pkgconfig is as many steps as the libdir has (three for lib/x86_64-linux-gnu), and
# the include and program directories are named from the prefix.
file(RELATIVE_PATH RESPONDER_PC_PREFIX "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" RESPONDER_PC_PREFIX "\${pcfiledir}/${RESPONDER_PC_PREFIX}")
file(RELATIVE_PATH RESPONDER_PC_INCLUDEDIR "${CMAKE_INSTALL_PREFIX}" "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
file(RELATIVE_PATH RESPONDER_PC_LIBDIR "${CMAKE_INSTALL_PREFIX}" "${CMAKE_INSTALL_FULL_LIBDIR}")
file(RELATIVE_PATH RESPONDER_PC_BINDIR "${CMAKE_INSTALL_PREFIX}" "${CMAKE_INSTALL_FULL_BINDIR}")
configure_file(cmake/responder-host.pc.in ${PROJECT_BINARY_DIR}/responder-host.pc @ONLY)
configure_file(cmake/responder-c.pc.in ${PROJECT_BINARY_DIR}/responder-c.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/responder-host.pc ${PROJECT_BINARY_DIR}/responder-c.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
configure_package_config_file(cmake/responderConfig.cmake.in
  ${PROJECT_BINARY_DIR}/responderConfig.cmake INSTALL_DESTINATION ${package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/responderConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/responderConfig.cmake ${PROJECT_BINARY_DIR}/responderConfigVersion.cmake
  DESTINATION ${package_dir} COMPONENT development)

# libcrypto is linked into the programs, so its licence goes with them.
set(openssl_licence "")
foreach(candidate ${OPENSSL_ROOT_DIR}/LICENSE.txt /usr/share/doc/libssl-dev/copyright /usr/share/doc/libssl3/copyright)
  if(EXISTS ${candidate})
    set(openssl_licence ${candidate})
    break()
  endif()
endforeach()
if(NOT openssl_licence)
  message(FATAL_ERROR "libcrypto's licence text was not found: the package must carry it")
endif()
# The notices name the libcrypto of each image as cmake/libcrypto_identity.cmake found it when
# the image was linked, not what happens to be installed when packing.
# The package's README and manual pages are the integrator's part of the tree's
# (cmake/package_readme.cmake). The performance page is the tree's alone: it is about our
# benchmarks.
set(package_pages README.md docs/host-kit.md docs/conformance.md docs/c-interface.md
  docs/windows.md docs/security.md docs/python.md)
set(package_page_files "")
foreach(page IN LISTS package_pages)
  set(output ${RESPONDER_GENERATED_DIR}/package_docs/${page})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DREADME=${PROJECT_SOURCE_DIR}/${page} -DOUTPUT=${output}
      -P ${PROJECT_SOURCE_DIR}/cmake/package_readme.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/${page} ${PROJECT_SOURCE_DIR}/cmake/package_readme.cmake
    VERBATIM)
  list(APPEND package_page_files ${output})
endforeach()
add_custom_target(package_readme ALL DEPENDS ${package_page_files})
# The licences and notices go with the images, in the runtime component; the rest of the
# documentation is for building a host.
install(FILES LICENSE ${RESPONDER_NOTICES} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(FILES ${RESPONDER_GENERATED_DIR}/package_docs/README.md SECURITY.md ARCHITECTURE.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT development)
install(DIRECTORY ${RESPONDER_GENERATED_DIR}/package_docs/docs DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT development)
install(DIRECTORY examples DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT development)
install(FILES ${openssl_licence} DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME openssl-LICENSE.txt
  COMPONENT runtime)
# The licences of the runtimes linked into the images: GCC's everywhere, musl's with the Linux
# responder, as the package it was linked from states it, winpthreads' in the Windows images.
install(FILES licenses/gcc-runtime-library-exception.txt DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT runtime)
if(RESPONDER_LIBC STREQUAL "musl")
  install(FILES ${RESPONDER_MUSL_LICENSE} DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME musl-LICENSE.txt
    COMPONENT runtime)
endif()
if(WIN32)
  install(FILES licenses/winpthreads-LICENSE.txt DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
endif()


# The package's bill of materials (SPDX), written once the images and notices are installed,
# from the notices' table and the checksums of the installed images (cmake/sbom.cmake).
if(WIN32)
  set(sbom_platform "Each Windows zip")
  set(sbom_name responder-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
else()
  set(sbom_platform "The Linux archive")
  set(sbom_name responder-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
endif()
# Each part's version as the Debian package it came from gives it.
if(WIN32)
  set(sbom_gcc gcc-mingw-w64-base)
else()
  string(REGEX MATCH "^[0-9]+" sbom_gcc_major "${CMAKE_CXX_COMPILER_VERSION}")
  set(sbom_gcc gcc-${sbom_gcc_major}-base)
endif()
set(sbom_versions "")
foreach(pair IN ITEMS musl=musl-dev glibc=libc6 winpthreads=mingw-w64-common libgcc=${sbom_gcc}
                      libstdc++=${sbom_gcc} "libstdc++'s headers=${sbom_gcc}")
  string(REGEX REPLACE "=.*" "" part "${pair}")
  string(REGEX REPLACE "^[^=]*=" "" package "${pair}")
  execute_process(COMMAND dpkg-query -W -f=\${Version}\\n ${package} OUTPUT_VARIABLE version
    RESULT_VARIABLE result ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  # One line for each architecture it is installed for; they are one version.
  string(REGEX MATCH "^[^\n]+" version "${version}")
  if(result EQUAL 0 AND version)
    list(APPEND sbom_versions "${part}=Debian's ${package} ${version}")
  endif()
endforeach()
string(REPLACE ";" "|" sbom_versions "${sbom_versions}")
install(CODE "
  set(SBOM_PREFIX \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(SBOM_NAME \"${sbom_name}\")
  set(SBOM_VERSION \"${PROJECT_VERSION}\")
  set(SBOM_PLATFORM \"${sbom_platform}\")
  set(SBOM_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
  set(SBOM_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(SBOM_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  string(REPLACE \"|\" \";\" SBOM_VERSIONS \"${sbom_versions}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/sbom.cmake\")
" COMPONENT runtime)
