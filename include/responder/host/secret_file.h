#pragma once

#include <string>

#include "responder/host/result.h"
#include "responder/host/utf8_path.h"
#include "responder/protocol/tag_secret.h"

namespace responder {

// Reads a tag secret file: six ASCII letters or digits, then optionally one LF or CRLF. The
// file must be a regular file; it is opened so that a FIFO or a device cannot block the call.
// Errors name the file and the rule and never show what the file holds.
//
// When `warning` is given, it is set to a one-line warning if the file is readable or writable
// by anyone but its owner (POSIX; Windows keeps access in ACLs, which are not judged here), and
// cleared otherwise. The secret is read either way.
//
// `path` is UTF-8 on every platform (on Windows it is turned into UTF-16, never read in the ANSI
// code page); a std::filesystem::path may be given instead.
Result<TagSecret> read_tag_secret_file(const std::string& path, std::string* warning = nullptr);

template <class Path, if_filesystem_path<Path> = 0>
Result<TagSecret> read_tag_secret_file(const Path& path, std::string* warning = nullptr) {
  return read_tag_secret_file(utf8_path(path), warning);
}

}  // namespace responder
