# Run at install time (install.cmake includes it from install(CODE)), after the images are in
# place: writes share/doc/responder/responder.spdx and responder.spdx.json, the package's bill
# of materials in SPDX 2.3, tag-value and JSON, from the same facts as the notices: the installed notices' table for this
# platform says what each image links statically and what it takes from the system, and their
# libcrypto lines what libcrypto each was linked with. Each image is described with the
# checksums of the installed file.
# The images are files of the document itself, listed before any package: in tag-value form a
# file that follows a package belongs to it, and a package whose files were not analysed may
# hold none. Each image DESCRIBES-relates to the document and links its parts.
#   SBOM_PREFIX       where the install prefix is now: under DESTDIR when staged
#   SBOM_NAME         the package's name (responder-4.4.1-linux-x86_64)
#   SBOM_VERSION      the project's version
#   SBOM_PLATFORM     "The Linux archive" or "Each Windows zip": the notices' table to read
#   SBOM_DOCDIR       the documentation directory, under the prefix
#   SBOM_BINDIR, SBOM_LIBDIR   the program and library directories, under the prefix: the
#                     notices name the archive's bin/ and lib/, which a packager may move
#   SBOM_VERSIONS     NAME=VERSION;... for the parts the build knows the version of
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)
function(sbom_id text variable)
  string(REGEX REPLACE "[^A-Za-z0-9.]+" "-" id "${text}")
  string(REGEX REPLACE "^-|-$" "" id "${id}")
  set(${variable} "${id}" PARENT_SCOPE)
endfunction()

set(notices_file "${SBOM_PREFIX}/${SBOM_DOCDIR}/THIRD_PARTY_NOTICES.md")
file(STRINGS "${notices_file}" notices)
# The table under this platform's heading: "| `IMAGE` | linked, ... | from the system |".
set(images "")
set(in_table FALSE)
foreach(line IN LISTS notices)
  if(line MATCHES "^${SBOM_PLATFORM}, image by image:")
    set(in_table TRUE)
  elseif(in_table AND line MATCHES "^\\| `([^`]+)` \\| ([^|]+) \\| ([^|]+) \\|$")
    set(image "${CMAKE_MATCH_1}")
    string(STRIP "${CMAKE_MATCH_2}" linked)
    string(STRIP "${CMAKE_MATCH_3}" system)
    list(APPEND images "${image}")
    string(REPLACE ", " ";" linked_${image} "${linked}")
    set(system_${image} "${system}")
  elseif(in_table AND images AND NOT line MATCHES "^\\|")
    break()
  endif()
endforeach()
if(NOT images)
  message(FATAL_ERROR "the notices hold no table of '${SBOM_PLATFORM}' images")
endif()

# What each part is licensed under, as the notices say, by the part's name made an identifier.
set(licence_musl "MIT")
set(licence_libcrypto "Apache-2.0")
set(licence_libgcc "GPL-3.0-or-later WITH GCC-exception-3.1")
set(licence_libstdc__ "GPL-3.0-or-later WITH GCC-exception-3.1")
set(licence_libstdc___s_headers "GPL-3.0-or-later WITH GCC-exception-3.1")
set(licence_winpthreads "MIT")
set(licence_glibc "LGPL-2.1-or-later")
foreach(pair IN LISTS SBOM_VERSIONS)
  string(REGEX REPLACE "=.*" "" name "${pair}")
  string(REGEX REPLACE "^[^=]*=" "" value "${pair}")
  string(MAKE_C_IDENTIFIER "${name}" key)
  set(version_${key} "${value}")
endforeach()
# SOURCE_DATE_EPOCH, when set, is the time: the package's own.
string(TIMESTAMP created "%Y-%m-%dT%H:%M:%SZ" UTC)

# Minimal JSON string quoting: the texts here are file names, versions and the notices' words.
function(sbom_json text variable)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${variable} "\"${text}\"" PARENT_SCOPE)
endfunction()

set(files "")
set(files_json "")
set(packages "")
set(package_text "")
set(packages_json "")
set(relations "")
set(relations_json "")
set(digests "")
macro(sbom_relate from how to)
  string(APPEND relations "Relationship: ${from} ${how} ${to}\n")
  list(APPEND relations_json
    "{\"spdxElementId\": \"${from}\", \"relationshipType\": \"${how}\", \"relatedSpdxElement\": \"${to}\"}")
endmacro()
function(sbom_package name id version licence comment)
  string(APPEND package_text "PackageName: ${name}\nSPDXID: ${id}\n"
    "PackageVersion: ${version}\nPackageDownloadLocation: NOASSERTION\nFilesAnalyzed: false\n"
    "PackageLicenseConcluded: NOASSERTION\nPackageLicenseDeclared: ${licence}\n"
    "PackageCopyrightText: NOASSERTION\n")
  sbom_json("${name}" name_json)
  sbom_json("${version}" version_json)
  set(package_json "{\"name\": ${name_json}, \"SPDXID\": \"${id}\", \"versionInfo\": ${version_json}, \"downloadLocation\": \"NOASSERTION\", \"filesAnalyzed\": false, \"licenseConcluded\": \"NOASSERTION\", \"licenseDeclared\": \"${licence}\", \"copyrightText\": \"NOASSERTION\"")
  if(NOT "${comment}" STREQUAL "")
    string(APPEND package_text "PackageComment: <text>${comment}</text>\n")
    sbom_json("${comment}" comment_json)
    string(APPEND package_json ", \"comment\": ${comment_json}")
  endif()
  string(APPEND package_text "\n")
  list(APPEND packages_json "${package_json}}")
  set(package_text "${package_text}" PARENT_SCOPE)
  set(packages_json "${packages_json}" PARENT_SCOPE)
endfunction()

sbom_package(responder SPDXRef-Package-responder "${SBOM_VERSION}" Apache-2.0 "")
sbom_relate(SPDXRef-DOCUMENT DESCRIBES SPDXRef-Package-responder)
foreach(named IN LISTS images)
  string(REGEX REPLACE "^bin/" "${SBOM_BINDIR}/" image "${named}")
  string(REGEX REPLACE "^lib/" "${SBOM_LIBDIR}/" image "${image}")
  set(path "${SBOM_PREFIX}/${image}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "the notices name ${named}, which is not installed as ${image}")
  endif()
  file(SHA1 "${path}" sha1)
  file(SHA256 "${path}" sha256)
  string(APPEND digests "${image} ${sha256}\n")
  sbom_id("File-${image}" file_id)
  string(APPEND files "FileName: ./${image}\nSPDXID: SPDXRef-${file_id}\n"
    "FileChecksum: SHA1: ${sha1}\nFileChecksum: SHA256: ${sha256}\n"
    "LicenseConcluded: NOASSERTION\nLicenseInfoInFile: NOASSERTION\nFileCopyrightText: NOASSERTION\n\n")
  list(APPEND files_json "{\"fileName\": \"./${image}\", \"SPDXID\": \"SPDXRef-${file_id}\", \"checksums\": [{\"algorithm\": \"SHA1\", \"checksumValue\": \"${sha1}\"}, {\"algorithm\": \"SHA256\", \"checksumValue\": \"${sha256}\"}], \"licenseConcluded\": \"NOASSERTION\", \"licenseInfoInFiles\": [\"NOASSERTION\"], \"copyrightText\": \"NOASSERTION\"}")
  sbom_relate(SPDXRef-DOCUMENT DESCRIBES SPDXRef-${file_id})
  set(parts "")
  foreach(part IN LISTS linked_${named})
    list(APPEND parts "STATIC_LINK|${part}")
  endforeach()
  if(system_${named} STREQUAL "glibc")
    list(APPEND parts "DYNAMIC_LINK|glibc")
  endif()
  foreach(entry IN LISTS parts)
    string(REGEX REPLACE "\\|.*" "" how "${entry}")
    string(REGEX REPLACE "^[^|]*\\|" "" part "${entry}")
    string(MAKE_C_IDENTIFIER "${part}" key)
    if(NOT DEFINED licence_${key})
      message(FATAL_ERROR "the notices name ${part} in ${image}, of no licence the bill of materials knows")
    endif()
    set(version "NOASSERTION")
    set(comment "")
    if(part STREQUAL "libcrypto")
      # Each image's own libcrypto, as the notices' line for it says.
      set(origin "")
      string(REGEX REPLACE "\\.exe$" "" bare "${named}")
      foreach(line IN LISTS notices)
        if(line MATCHES "^- `${bare}`: (.+)$")
          set(origin "${CMAKE_MATCH_1}")
        endif()
      endforeach()
      if(NOT origin)
        message(FATAL_ERROR "the notices name no libcrypto for ${named}")
      endif()
      string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+[^ ,]*" version "${origin}")
      set(comment "${origin}")
      sbom_id("Package-libcrypto-${origin}" package_id)
    else()
      if(DEFINED version_${key})
        set(version "${version_${key}}")
      endif()
      sbom_id("Package-${part}" package_id)
    endif()
    if(NOT package_id IN_LIST packages)
      list(APPEND packages "${package_id}")
      sbom_package("${part}" "SPDXRef-${package_id}" "${version}" "${licence_${key}}" "${comment}")
    endif()
    sbom_relate(SPDXRef-${file_id} ${how} SPDXRef-${package_id})
  endforeach()
endforeach()

# The same name and images give the same namespace, a name-based (version 5) UUID, so that the
# document is as reproducible as the archive.
string(UUID uuid NAMESPACE 6ba7b811-9dad-11d1-80b4-00c04fd430c8 NAME "${SBOM_NAME}\n${digests}"
  TYPE SHA1)
file(WRITE "${SBOM_PREFIX}/${SBOM_DOCDIR}/responder.spdx"
"SPDXVersion: SPDX-2.3
DataLicense: CC0-1.0
SPDXID: SPDXRef-DOCUMENT
DocumentName: ${SBOM_NAME}
DocumentNamespace: urn:uuid:${uuid}
Creator: Tool: responder-install
Created: ${created}

${files}${package_text}${relations}")
list(JOIN files_json ",\n    " files_json)
list(JOIN packages_json ",\n    " packages_json)
list(JOIN relations_json ",\n    " relations_json)
file(WRITE "${SBOM_PREFIX}/${SBOM_DOCDIR}/responder.spdx.json"
"{
  \"spdxVersion\": \"SPDX-2.3\",
  \"dataLicense\": \"CC0-1.0\",
  \"SPDXID\": \"SPDXRef-DOCUMENT\",
  \"name\": \"${SBOM_NAME}\",
  \"documentNamespace\": \"urn:uuid:${uuid}\",
  \"creationInfo\": {\"creators\": [\"Tool: responder-install\"], \"created\": \"${created}\"},
  \"files\": [
    ${files_json}
  ],
  \"packages\": [
    ${packages_json}
  ],
  \"relationships\": [
    ${relations_json}
  ]
}
")
cmake_policy(POP)
