#include "host_options.h"

#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "host/printable.h"
#include "host_secret_file.h"
#include "responder/host/responder_client.h"

namespace responder {

namespace {

// The text of --help, with {name} where a number goes: each comes from its definition.
constexpr std::string_view k_usage = R"usage(usage: responder-host [OPTION...] --check
       responder-host [OPTION...] --conformance
       responder-host [OPTION...] [--] REQUEST...
       responder-host [OPTION...] -

Starts a responder, talks to it over pipes and verifies the tags of its replies.

  --check              send a version query with a fresh identifier and verify the reply
  --conformance        check the responder against the whole protocol, case by case: each
                       group of cases is "ok", "FAILED" with every failing case and what
                       differed, or "skipped" with why, and the last line counts the cases
  --seed N             with --conformance: replay the random requests of a run that printed N
  --tap                with --conformance: write the run as TAP version 13, a test a case
  REQUEST...           send each request in turn and print each reply with its verdict
  -                    read the requests from standard input, one per line
  --responder PATH     the responder to start (default: the one beside responder-host)
  --launcher WORD      a word of the command that runs the responder, before its path;
                       repeatable (--launcher wine; --launcher valgrind --launcher -q)
  --secret-file FILE   the tag secret (default: {secret_file})
  --timeout SECONDS    how long to wait for each reply, decimals allowed, or 'none' for
                       no limit (default: {timeout})
  --pass-stderr        hand the responder this program's standard error as it is; by
                       default what it writes there is shown afterwards, escaped like its
                       replies, its first {error_limit} bytes and a count of the rest
  -h, --help           show this text
  --version            show responder-host's version

Every request gets one line on standard output: its reply and verdict, or why none came
("no reply (KIND: reason)"). With -, each line is one request without its line feed (a CR
before it stays), and its line is written before the next is read; an empty line is not
sent, since it would be an empty write, which reaches no responder, and gets its line too.
When the conversation goes out of step or the responder ends, responder-host writes that
request's line and exits with 1 at once, reading no more input.

Exit status:
  0  every reply was verified or was the untagged answer to a request without a command,
     and the responder ended with exit code 0
  1  a reply was not verified, the responder could not be started, did not answer or did
     not end with 0, a conformance case failed, or standard output could not be written or
     standard input read
  2  bad arguments, a bad secret file, or a line of input longer than {request_limit} bytes
)usage";

}  // namespace

std::string_view host_secret_file_setting() {
  return k_host_secret_file;
}

namespace {

// What --help says of the default secret file: the path when it is absolute, else where it is
// looked for.
std::string default_secret_description() {
  const std::string_view setting = host_secret_file_setting();
  if (std::filesystem::path(setting).is_absolute()) {
    return std::string(setting);
  }
  return std::string(setting) +
         " in the directory above the one\n                       that holds responder-host";
}

}  // namespace

std::string host_usage() {
  const std::pair<std::string_view, std::string> numbers[] = {
      {"{timeout}",
       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(k_default_timeout).count())},
      {"{error_limit}", std::to_string(ResponderOptions{}.error_limit)},
      {"{request_limit}", std::to_string(k_max_request_size)},
      {"{secret_file}", default_secret_description()},
  };
  std::string usage(k_usage);
  for (const auto& [name, value] : numbers) {
    usage.replace(usage.find(name), name.size(), value);
  }
  return usage;
}

namespace {

// Decimal seconds, "0.25" or "10", to whole milliseconds: at least 1 ms, at most a year.
Result<std::chrono::milliseconds> parse_seconds(std::string_view text) {
  // One message serves every way a number can be wrong, so it states the accepted form rather than
  // the fault.
  const Error bad{"--timeout takes a number of seconds from 0.001 up, such as 0.5 or 10, or none"};
  if (text == "none") {
    // The largest duration stands for no limit. It is far beyond the bound checked below, so no
    // number typed by a user can mean the same.
    return std::chrono::milliseconds::max();
  }
  const std::size_t dot = text.find('.');
  // Without a dot, find gives npos and substr takes the whole text, so "10" needs no case of its
  // own.
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
  // An empty text passes this test, which is why the emptiness of both parts is checked
  // separately.
  const auto all_digits = [](std::string_view digits) {
    return digits.find_first_not_of("0123456789") == std::string_view::npos;
  };
  // Refuses ".5", "5.", signs and spaces; a second dot lands in the fraction and fails the digit
  // test. Eight digits at most keep stoll and the multiplication by 1000 well within long long.
  if (whole.empty() || whole.size() > 8 || !all_digits(whole) || !all_digits(fraction) ||
      (dot != std::string_view::npos && fraction.empty())) {
    return bad;
  }
  long long ms = std::stoll(std::string(whole)) * 1000;
  long long scale = 100;
  // The first three decimals count 100, 10 and 1 ms: "0.25" gives 0 + 200 + 50 = 250. Further
  // digits are dropped, not rounded, so "0.0019" is 1 ms.
  for (std::size_t i = 0; i < fraction.size() && i < 3; ++i, scale /= 10) {
    ms += (fraction[i] - '0') * scale;
  }
  // Zero is tested after the conversion, so "0.0009", which comes to 0 ms, is refused like "0".
  // The upper bound is 366 days, itself still accepted.
  if (ms <= 0 || ms > 366LL * 24 * 3600 * 1000) {
    return bad;
  }
  return std::chrono::milliseconds(ms);
}

}  // namespace

namespace {

// What an option with a value does with it: stores it, or says why it cannot.
using TakeValue = Result<Done> (*)(HostOptions& options, std::string_view value);

Result<Done> take_timeout(HostOptions& options, std::string_view value) {
  auto timeout = parse_seconds(value);
  if (!timeout) {
    return timeout.failure();
  }
  options.timeout = timeout.value();
  return Done{};
}

Result<Done> take_seed(HostOptions& options, std::string_view value) {
  std::uint64_t seed = 0;
  const auto [end, problem] = std::from_chars(value.data(), value.data() + value.size(), seed);
  if (problem != std::errc{} || end != value.data() + value.size()) {
    return Error{"--seed takes a whole number from 0 to 18446744073709551615"};
  }
  options.seed = seed;
  return Done{};
}

// Every option, named once: a flag sets its field, an option with a value hands the value to
// its taker, given as "--name value" or "--name=value".
struct OptionRule {
  std::string_view name;
  bool HostOptions::*flag;
  TakeValue take;
};
constexpr OptionRule k_options[] = {
    {"-", &HostOptions::requests_from_input, nullptr},
    {"-h", &HostOptions::help, nullptr},
    {"--help", &HostOptions::help, nullptr},
    {"--version", &HostOptions::version, nullptr},
    {"--check", &HostOptions::check, nullptr},
    {"--conformance", &HostOptions::conformance, nullptr},
    {"--tap", &HostOptions::tap, nullptr},
    {"--pass-stderr", &HostOptions::pass_stderr, nullptr},
    {"--responder", nullptr,
     [](HostOptions& options, std::string_view value) -> Result<Done> {
       options.responder = value;
       return Done{};
     }},
    {"--secret-file", nullptr,
     [](HostOptions& options, std::string_view value) -> Result<Done> {
       options.secret_file = value;
       return Done{};
     }},
    {"--launcher", nullptr,
     [](HostOptions& options, std::string_view value) -> Result<Done> {
       options.launcher.emplace_back(value);
       return Done{};
     }},
    {"--timeout", nullptr, take_timeout},
    {"--seed", nullptr, take_seed},
};

const OptionRule* find_option(std::string_view name) {
  for (const OptionRule& rule : k_options) {
    if (rule.name == name) {
      return &rule;
    }
  }
  return nullptr;
}

}  // namespace

Result<HostOptions> parse_host_options(const std::vector<std::string_view>& arguments) {
  HostOptions options;
  bool options_ended = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (options_ended || argument.empty() || argument[0] != '-') {
      if (const std::string problem = request_problem(argument); !problem.empty()) {
        return Error{problem};
      }
      options.requests.emplace_back(argument);
      continue;
    }
    if (argument == "--") {
      options_ended = true;
      continue;
    }
    const std::size_t equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    const OptionRule* rule = find_option(name);
    if (rule == nullptr || (rule->flag != nullptr && equals != std::string_view::npos)) {
      // Escaped, as replies are: the argument may hold any byte, and the error is one line.
      return Error{"unknown option '" + printable(argument) + "'"};
    }
    if (rule->flag != nullptr) {
      options.*(rule->flag) = true;
      continue;
    }
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = argument.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      value = arguments[++i];
    }
    if (value.empty()) {
      return Error{"option '" + std::string(name) + "' needs a value"};
    }
    if (auto taken = rule->take(options, value); !taken) {
      return taken.failure();
    }
  }
  if (options.help || options.version) {
    return options;
  }
  const int modes = (options.check ? 1 : 0) + (options.conformance ? 1 : 0) +
                    (options.requests_from_input ? 1 : 0) + (options.requests.empty() ? 0 : 1);
  if (modes == 0) {
    return Error{
        "nothing to do: give --check, --conformance, requests, or - to read them from standard "
        "input"};
  }
  if (modes > 1) {
    return Error{"--check, --conformance, requests and - cannot be combined"};
  }
  if (options.conformance && options.pass_stderr) {
    return Error{
        "--pass-stderr cannot go with --conformance: standard error is part of what it "
        "checks"};
  }
  if (options.seed && !options.conformance) {
    return Error{"--seed goes with --conformance"};
  }
  if (options.tap && !options.conformance) {
    return Error{"--tap goes with --conformance"};
  }
  return options;
}

}  // namespace responder
