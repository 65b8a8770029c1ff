// libFuzzer target over what responder-host reads from whoever runs it: its arguments, through
// the option table (parse_host_options()), and the lines of its standard input with "-"
// (LineReader), read in pieces of any size. For every input:
//   - arguments give options that hold together (one mode, unless --help or --version; every
//     request 1 to 4096 bytes; a timeout from 1 ms to a year, or none), or one line of error
//     with no control character in it, whatever bytes the arguments held;
//   - the lines are the input's, split at each LF, however the reads cut it: a line longer than
//     the limit is refused once its limit is passed, and the last line may lack its LF.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/require.h"
#include "tools/responder-host/host_options.h"
#include "tools/responder-host/line_reader.h"

using namespace responder;
using responder::fuzzing::require;

namespace {

void check_arguments(FuzzedDataProvider& input) {
  std::vector<std::string> words;
  const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 8);
  for (std::size_t i = 0; i < count; ++i) {
    // Options are likelier found when their names come up whole.
    static const char* const k_names[] = {
        "--check",     "--conformance", "--tap",         "--seed", "--timeout", "--launcher",
        "--responder", "--secret-file", "--pass-stderr", "--",     "-",         "--help"};
    words.push_back(input.ConsumeBool() ? std::string(input.PickValueInArray(k_names)) +
                                              input.ConsumeRandomLengthString(8)
                                        : input.ConsumeRandomLengthString(64));
  }
  const std::vector<std::string_view> arguments(words.begin(), words.end());
  const auto parsed = parse_host_options(arguments);
  if (!parsed) {
    const std::string& message = parsed.error();
    require(!message.empty(), "an empty error");
    for (const char c : message) {
      require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f,
              "an error with a control character in it");
    }
    return;
  }
  const HostOptions& options = parsed.value();
  if (!options.help && !options.version) {
    const int modes = (options.check ? 1 : 0) + (options.conformance ? 1 : 0) +
                      (options.requests_from_input ? 1 : 0) + (options.requests.empty() ? 0 : 1);
    require(modes == 1, "options with no mode, or two");
  }
  for (const std::string& request : options.requests) {
    require(!request.empty() && request.size() <= 4096, "a request that cannot be sent");
  }
  require(options.timeout >= std::chrono::milliseconds(1), "a timeout below 1 ms");
  require(options.timeout == std::chrono::milliseconds::max() ||
              options.timeout <= std::chrono::hours(24 * 366),
          "a timeout above a year");
  for (const std::string& word : options.launcher) {
    require(!word.empty(), "an empty launcher word");
  }
}

void check_lines(FuzzedDataProvider& input) {
  const std::size_t limit = input.ConsumeIntegralInRange<std::size_t>(1, 64);
  std::vector<std::size_t> cuts;
  for (std::size_t i = 0; i < 8; ++i) {
    cuts.push_back(input.ConsumeIntegralInRange<std::size_t>(1, 100));
  }
  const std::string text = input.ConsumeRemainingBytesAsString();
  std::size_t at = 0;
  std::size_t turn = 0;
  LineReader reader(
      [&](char* buffer, std::size_t size, std::string&) -> long {
        const std::size_t n = std::min({size, text.size() - at, cuts[turn++ % cuts.size()]});
        std::memcpy(buffer, text.data() + at, n);
        at += n;
        return static_cast<long>(n);
      },
      limit);
  std::size_t from = 0;  // where the model's next line starts
  for (;;) {
    std::string line;
    const LineReader::Status status = reader.next(line);
    const std::size_t feed = text.find('\n', from);
    const std::string expected =
        text.substr(from, feed == std::string::npos ? std::string::npos : feed - from);
    if (from >= text.size()) {
      require(status == LineReader::Status::end, "a line after the input's end");
      return;
    }
    if (expected.size() > limit) {
      require(status == LineReader::Status::too_long, "a line past the limit not refused");
      return;
    }
    require(status == LineReader::Status::line && line == expected,
            "another line than the input's");
    from = feed == std::string::npos ? text.size() : feed + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  if (input.ConsumeBool()) {
    check_arguments(input);
  } else {
    check_lines(input);
  }
  return 0;
}
