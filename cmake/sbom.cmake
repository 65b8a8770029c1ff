# Run at install time (install.cmake includes it from install(CODE)), after the images are in
# place: writes share/doc/responder/responder.spdx, the package's bill of materials in SPDX 2.3
# tag-value form, from the same facts as the notices: the installed notices' table for this
# platform says what each image links statically and what it takes from the system, and their
# libcrypto lines what libcrypto each was linked with. Each image is described with the
# checksums of the installed file.
#   SBOM_PREFIX       the install prefix
#   SBOM_NAME         the package's name (responder-4.4.0-linux-x86_64)
#   SBOM_VERSION      the project's version
#   SBOM_PLATFORM     "The Linux archive" or "Each Windows zip": the notices' table to read
#   SBOM_DOCDIR       the documentation directory, under the prefix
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

set(files "")
set(packages "")
set(relations "")
set(digests "")
foreach(image IN LISTS images)
  set(path "${SBOM_PREFIX}/${image}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "the notices name ${image}, which is not installed")
  endif()
  file(SHA1 "${path}" sha1)
  file(SHA256 "${path}" sha256)
  string(APPEND digests "${image} ${sha256}\n")
  sbom_id("File-${image}" file_id)
  string(APPEND files "FileName: ./${image}\nSPDXID: SPDXRef-${file_id}\n"
    "FileChecksum: SHA1: ${sha1}\nFileChecksum: SHA256: ${sha256}\n"
    "LicenseConcluded: NOASSERTION\nLicenseInfoInFile: NOASSERTION\nFileCopyrightText: NOASSERTION\n\n")
  string(APPEND relations "Relationship: SPDXRef-DOCUMENT DESCRIBES SPDXRef-${file_id}\n")
  set(parts "")
  foreach(part IN LISTS linked_${image})
    list(APPEND parts "STATIC_LINK|${part}")
  endforeach()
  if(system_${image} STREQUAL "glibc")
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
      string(REGEX REPLACE "\\.exe$" "" named "${image}")
      foreach(line IN LISTS notices)
        if(line MATCHES "^- `${named}`: (.+)$")
          set(origin "${CMAKE_MATCH_1}")
        endif()
      endforeach()
      if(NOT origin)
        message(FATAL_ERROR "the notices name no libcrypto for ${image}")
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
      string(APPEND package_text "PackageName: ${part}\nSPDXID: SPDXRef-${package_id}\n"
        "PackageVersion: ${version}\nPackageDownloadLocation: NOASSERTION\nFilesAnalyzed: false\n"
        "PackageLicenseConcluded: NOASSERTION\nPackageLicenseDeclared: ${licence_${key}}\n"
        "PackageCopyrightText: NOASSERTION\n")
      if(comment)
        string(APPEND package_text "PackageComment: <text>${comment}</text>\n")
      endif()
      string(APPEND package_text "\n")
    endif()
    string(APPEND relations "Relationship: SPDXRef-${file_id} ${how} SPDXRef-${package_id}\n")
  endforeach()
endforeach()

# The same name and images give the same namespace, so that the document is as reproducible
# as the archive.
string(SHA256 namespace "${SBOM_NAME}\n${digests}")
string(SUBSTRING "${namespace}" 0 8 a)
string(SUBSTRING "${namespace}" 8 4 b)
string(SUBSTRING "${namespace}" 12 4 c)
string(SUBSTRING "${namespace}" 16 4 d)
string(SUBSTRING "${namespace}" 20 12 e)
file(WRITE "${SBOM_PREFIX}/${SBOM_DOCDIR}/responder.spdx"
"SPDXVersion: SPDX-2.3
DataLicense: CC0-1.0
SPDXID: SPDXRef-DOCUMENT
DocumentName: ${SBOM_NAME}
DocumentNamespace: urn:uuid:${a}-${b}-${c}-${d}-${e}
Creator: Tool: responder-install
Created: ${created}

PackageName: responder
SPDXID: SPDXRef-Package-responder
PackageVersion: ${SBOM_VERSION}
PackageDownloadLocation: NOASSERTION
FilesAnalyzed: false
PackageLicenseConcluded: NOASSERTION
PackageLicenseDeclared: Apache-2.0
PackageCopyrightText: NOASSERTION

${files}${package_text}Relationship: SPDXRef-DOCUMENT DESCRIBES SPDXRef-Package-responder
${relations}")
cmake_policy(POP)
