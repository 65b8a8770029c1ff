// libFuzzer target over what responder-host reads from whoever runs it: its arguments, through
// the option table (parse_host_options()), and the lines of its standard input with "-"
// (LineReader), read in pieces of any size. For every input:
//   - arguments are taken exactly when a model of the grammar, written here apart from the
//     table, takes them, and give the options the model gives; the model is the manual's
//     words: flags alone, "--name value" or "--name=value" for the rest, "--" before requests
//     that begin with '-', one mode unless --help or --version, every request 1 to 4096 bytes,
//     a timeout of decimal seconds from 1 ms to 366 days or none, a seed from 0 to 2^64 - 1;
//   - what is refused is one line of error with no control character in it, whatever bytes
//     the arguments held;
//   - the lines are the input's, split at each LF, however the reads cut it: a line longer than
//     the limit is refused once its limit is passed, and the last line may lack its LF.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "fuzz/require.h"
#include "tools/responder-host/host_options.h"
#include "tools/responder-host/line_reader.h"

using namespace responder;
using responder::fuzzing::require;

namespace {

// The grammar as the manual gives it, by other means than the parser's: regular expressions
// for the values, whole-word comparisons for the names. nullopt for arguments it refuses.
std::optional<HostOptions> model(const std::vector<std::string>& words) {
  static const char* const k_flags[] = {
      "-", "-h", "--help", "--version", "--check", "--conformance", "--tap", "--pass-stderr"};
  static const char* const k_valued[] = {"--responder", "--secret-file", "--launcher", "--timeout",
                                         "--seed"};
  static const std::regex k_seconds("([0-9]{1,8})(\\.([0-9]+))?");
  static const std::regex k_whole("[0-9]+");
  HostOptions options;
  bool ended = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (ended || word.empty() || word[0] != '-') {
      if (word.empty() || word.size() > 4096) {
        return std::nullopt;
      }
      options.requests.push_back(word);
      continue;
    }
    if (word == "--") {
      ended = true;
      continue;
    }
    bool flag = false;
    for (const char* name : k_flags) {
      flag = flag || word == name;
    }
    if (flag) {
      options.help = options.help || word == "-h" || word == "--help";
      options.version = options.version || word == "--version";
      options.check = options.check || word == "--check";
      options.conformance = options.conformance || word == "--conformance";
      options.tap = options.tap || word == "--tap";
      options.pass_stderr = options.pass_stderr || word == "--pass-stderr";
      options.requests_from_input = options.requests_from_input || word == "-";
      continue;
    }
    std::string name;
    std::string value;
    for (const char* valued : k_valued) {
      const std::string named(valued);
      if (word == named) {
        name = named;
        value = i + 1 < words.size() ? words[++i] : "";
      } else if (word.rfind(named + "=", 0) == 0) {
        name = named;
        value = word.substr(named.size() + 1);
      }
    }
    if (name.empty() || value.empty()) {
      return std::nullopt;
    }
    if (name == "--responder") {
      options.responder = value;
    } else if (name == "--secret-file") {
      options.secret_file = value;
    } else if (name == "--launcher") {
      options.launcher.push_back(value);
    } else if (name == "--timeout") {
      std::smatch parts;
      if (value == "none") {
        options.timeout = std::chrono::milliseconds::max();
        continue;
      }
      if (!std::regex_match(value, parts, k_seconds)) {
        return std::nullopt;
      }
      const std::string thousandths = (parts[3].str() + "000").substr(0, 3);
      const long long ms = std::stoll(parts[1].str()) * 1000 + std::stoll(thousandths);
      if (ms < 1 || ms > 366LL * 24 * 3600 * 1000) {
        return std::nullopt;
      }
      options.timeout = std::chrono::milliseconds(ms);
    } else {
      // A whole number of at most 20 digits, no more than 18446744073709551615.
      const std::string digits = value.substr(std::min(value.find_first_not_of('0'), value.size()));
      if (!std::regex_match(value, k_whole) || digits.size() > 20 ||
          (digits.size() == 20 && digits > "18446744073709551615")) {
        return std::nullopt;
      }
      options.seed = std::strtoull(value.c_str(), nullptr, 10);
    }
  }
  if (options.help || options.version) {
    return options;
  }
  const int modes = (options.check ? 1 : 0) + (options.conformance ? 1 : 0) +
                    (options.requests_from_input ? 1 : 0) + (options.requests.empty() ? 0 : 1);
  if (modes != 1 || (options.conformance && options.pass_stderr) ||
      (!options.conformance && (options.seed || options.tap))) {
    return std::nullopt;
  }
  return options;
}

bool same(const HostOptions& a, const HostOptions& b) {
  return a.help == b.help && a.version == b.version && a.check == b.check &&
         a.conformance == b.conformance && a.seed == b.seed && a.tap == b.tap &&
         a.launcher == b.launcher && a.pass_stderr == b.pass_stderr &&
         a.requests_from_input == b.requests_from_input && a.requests == b.requests &&
         a.responder == b.responder && a.secret_file == b.secret_file && a.timeout == b.timeout;
}

void check_arguments(FuzzedDataProvider& input) {
  std::vector<std::string> words;
  const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 8);
  for (std::size_t i = 0; i < count; ++i) {
    // Options are likelier found when their names come up whole.
    static const char* const k_names[] = {
        "--check",     "--conformance", "--tap",         "--seed", "--timeout", "--launcher",
        "--responder", "--secret-file", "--pass-stderr", "--",     "-",         "--help"};
    // And the values likelier found at their edges.
    static const char* const k_values[] = {"0",
                                           "5",
                                           "5.",
                                           ".5",
                                           "0.5",
                                           "0.001",
                                           "0.0001",
                                           "none",
                                           "99999999",
                                           "100000000",
                                           "31622400",
                                           "31622400.001",
                                           "18446744073709551615",
                                           "18446744073709551616",
                                           "=",
                                           "-x"};
    switch (input.ConsumeIntegralInRange(0, 2)) {
      case 0:
        words.push_back(std::string(input.PickValueInArray(k_names)) +
                        input.ConsumeRandomLengthString(8));
        break;
      case 1:
        words.push_back(input.PickValueInArray(k_values));
        break;
      default:
        words.push_back(input.ConsumeRandomLengthString(64));
        break;
    }
  }
  const std::vector<std::string_view> arguments(words.begin(), words.end());
  const auto parsed = parse_host_options(arguments);
  const auto expected = model(words);
  require(static_cast<bool>(parsed) == expected.has_value(),
          parsed ? "arguments the grammar refuses were taken"
                 : "arguments the grammar takes were refused");
  if (expected) {
    require(same(parsed.value(), *expected), "the options are not those the grammar gives");
  }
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
