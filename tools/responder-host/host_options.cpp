#include "host_options.h"

#include "responder/host/responder_client.h"

namespace responder {

// Every number in it comes from the definition the program uses.
std::string host_usage() {
  const std::string default_timeout = std::to_string(
      std::chrono::duration_cast<std::chrono::seconds>(k_default_reply_timeout).count());
  const std::string error_limit = std::to_string(ResponderOptions{}.error_limit);
  const std::string request_limit = std::to_string(k_max_request_size);
  return std::string("usage: responder-host [OPTION...] --check\n") +
         "       responder-host [OPTION...] [--] REQUEST...\n"
         "       responder-host [OPTION...] -\n"
         "\n"
         "Starts a responder, talks to it over pipes and verifies the tags of its replies.\n"
         "\n"
         "  --check              send a version query with a fresh identifier and verify the "
         "reply\n"
         "  REQUEST...           send each request in turn and print each reply with its verdict\n"
         "  -                    read the requests from standard input, one per line\n"
         "  --responder PATH     the responder to start (default: the one beside responder-host)\n"
         "  --secret-file FILE   the tag secret (default: tag-secret in the directory above the "
         "one\n"
         "                       that holds responder-host)\n"
         "  --timeout SECONDS    how long to wait for each reply, decimals allowed, or 'none' for\n"
         "                       no limit (default: " +
         default_timeout +
         ")\n"
         "  --pass-stderr        hand the responder this program's standard error as it is; by\n"
         "                       default what it writes there is shown afterwards, escaped like "
         "its\n"
         "                       replies, its first " +
         error_limit +
         " bytes and a count of the rest\n"
         "  -h, --help           show this text\n"
         "  --version            show responder-host's version\n"
         "\n"
         "With -, each line is one request without its line feed (a CR before it stays), and its\n"
         "verdict is written before the next line is read; an empty line is skipped, since it "
         "would\n"
         "be an empty write, which reaches no responder.\n"
         "\n"
         "Exit status:\n"
         "  0  every reply was verified or was the untagged answer to a request without a "
         "command,\n"
         "     and the responder ended with exit code 0\n"
         "  1  a reply was not verified, the responder could not be started, did not answer or "
         "did\n"
         "     not end with 0, or standard output could not be written or standard input read\n"
         "  2  bad arguments, a bad secret file, or a line of input longer than " +
         request_limit + " bytes\n";
}

namespace {

// Decimal seconds, "0.25" or "10", to whole milliseconds: at least 1 ms, at most a year.
Result<std::chrono::milliseconds> parse_seconds(std::string_view text) {
  const Error bad{"--timeout takes a number of seconds from 0.001 up, such as 0.5 or 10, or none"};
  if (text == "none") {
    return std::chrono::milliseconds::max();
  }
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
  const auto all_digits = [](std::string_view digits) {
    return digits.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (whole.empty() || whole.size() > 8 || !all_digits(whole) || !all_digits(fraction) ||
      (dot != std::string_view::npos && fraction.empty())) {
    return bad;
  }
  long long ms = std::stoll(std::string(whole)) * 1000;
  long long scale = 100;
  for (std::size_t i = 0; i < fraction.size() && i < 3; ++i, scale /= 10) {
    ms += (fraction[i] - '0') * scale;
  }
  if (ms <= 0 || ms > 366LL * 24 * 3600 * 1000) {
    return bad;
  }
  return std::chrono::milliseconds(ms);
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
    if (argument == "-") {
      options.requests_from_input = true;
      continue;
    }
    if (argument == "--help" || argument == "-h") {
      options.help = true;
      continue;
    }
    if (argument == "--version") {
      options.version = true;
      continue;
    }
    if (argument == "--check") {
      options.check = true;
      continue;
    }
    if (argument == "--pass-stderr") {
      options.pass_stderr = true;
      continue;
    }
    // The options with a value, as "--name value" or "--name=value".
    const std::size_t equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    if (name != "--responder" && name != "--secret-file" && name != "--timeout") {
      return Error{"unknown option '" + std::string(argument) + "'"};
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
    if (name == "--timeout") {
      auto timeout = parse_seconds(value);
      if (!timeout) {
        return timeout.failure();
      }
      options.timeout = timeout.value();
    } else {
      (name == "--responder" ? options.responder : options.secret_file) = value;
    }
  }
  if (options.help || options.version) {
    return options;
  }
  const int modes = (options.check ? 1 : 0) + (options.requests_from_input ? 1 : 0) +
                    (options.requests.empty() ? 0 : 1);
  if (modes == 0) {
    return Error{"nothing to do: give --check, requests, or - to read them from standard input"};
  }
  if (modes > 1) {
    return Error{"--check, requests and - cannot be combined"};
  }
  return options;
}

}  // namespace responder
