// libFuzzer target over the secret file: parse_tag_secret() on any bytes, and
// read_tag_secret_file() on a real file that holds them, with any mode. For every input:
//   - a secret is parsed exactly when the bytes are six ASCII letters or digits, then nothing,
//     one LF or one CRLF, and it is those six;
//   - the file gives the same answer, an Error of kind bad_secret otherwise, which never shows
//     what the file holds;
//   - the warning is given exactly when others than the owner may read or write the file.

#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/require.h"
#include "responder/host/secret_file.h"

using namespace responder;
using responder::fuzzing::require;

namespace {

bool letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The rule as a person reads it.
bool model_accepts(const std::string& bytes) {
  if (bytes.size() < 6) {
    return false;
  }
  for (std::size_t i = 0; i < 6; ++i) {
    if (!letter_or_digit(bytes[i])) {
      return false;
    }
  }
  const std::string end = bytes.substr(6);
  return end.empty() || end == "\n" || end == "\r\n";
}

const std::string& file_path() {
  static const std::string path = [] {
    char directory[] = "/tmp/secret_fuzz.XXXXXX";
    require(mkdtemp(directory) != nullptr, "cannot make a directory for the file");
    return std::string(directory) + "/tag-secret";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto mode = static_cast<mode_t>(input.ConsumeIntegral<std::uint16_t>() & 0777) | 0400;
  const std::string bytes = input.ConsumeRemainingBytesAsString();

  const auto parsed = parse_tag_secret(bytes);
  require(parsed.has_value() == model_accepts(bytes), "the parser and the rule disagree");
  if (parsed) {
    require(std::string(parsed->view()) == bytes.substr(0, 6), "the secret is not its six bytes");
  }

  const std::string& path = file_path();
  ::unlink(path.c_str());
  {
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  require(::chmod(path.c_str(), mode) == 0, "cannot set the file's mode");
  std::string warning = "stale";
  const auto read = read_tag_secret_file(path, &warning);
  require(read.operator bool() == parsed.has_value(), "the file and the parser disagree");
  if (read) {
    require(std::string(read->view()) == std::string(parsed->view()), "the file gave another");
    require(warning.empty() == ((mode & 077) == 0), "the warning does not follow the mode");
  } else {
    require(read.error_kind() == ErrorKind::bad_secret, "a bad file is not bad_secret");
    require(read.error().find('\n') == std::string::npos, "the error is more than one line");
    for (std::size_t i = 0; bytes.size() >= 4 && i + 4 <= bytes.size(); ++i) {
      const std::string piece = bytes.substr(i, 4);
      bool plain = true;
      for (const char c : piece) {
        plain = plain && letter_or_digit(c);
      }
      require(!plain || read.error().find(piece) == std::string::npos ||
                  path.find(piece) != std::string::npos ||
                  std::string("secret file must hold exactly six ASCII letters or digits, "
                              "optionally followed by one line ending (LF or CRLF)")
                          .find(piece) != std::string::npos,
              "the error shows what the file holds");
    }
  }
  return 0;
}
