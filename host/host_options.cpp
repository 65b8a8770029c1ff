/*
 * Turns command-line arguments into a HostOptions, or into an Error that holds the message to
 * show. One pass sorts them into requests, mode switches and option values, and stops at the first
 * bad one. The checks on how the modes combine come after that pass, so the order of the arguments
 * does not matter to them. The usage text is written by hand and has to change together with the
 * parser.
 */
#include "host/host_options.h"

#include "host/responder_client.h"

namespace responder {

const char* const k_host_usage =
    "usage: responder-host [--responder PATH] [--secret-file FILE] --check\n"
    "       responder-host [--responder PATH] [--secret-file FILE] [--] REQUEST...\n"
    "       responder-host [--responder PATH] [--secret-file FILE] -\n"
    "\n"
    "Starts a responder, talks to it over pipes and verifies the tags of its replies.\n"
    "\n"
    "  --check             send a version query with a fresh identifier and verify the reply\n"
    "  REQUEST...          send each request in turn and print each reply with its verdict\n"
    "  -                   read the requests from standard input, one per line\n"
    "  --responder PATH    the responder to start (default: the one beside responder-host)\n"
    "  --secret-file FILE  the tag secret (default: the tag-secret of the build it came from)\n"
    "  --help              show this text\n"
    "\n"
    "Exit status: 0 when every reply verified, 1 when one did not or the responder failed,\n"
    "2 for bad arguments or a bad secret file.\n";

Result<HostOptions> parse_host_options(const std::vector<std::string_view>& arguments) {
  HostOptions options;
  bool options_ended = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // An empty argument is handled as a request, which also keeps argument[0] from being read on
    // an empty view. After "--" even "--check" and "-" are requests.
    if (options_ended || argument.empty() || argument[0] != '-') {
      if (const std::string problem = request_problem(argument); !problem.empty()) {
        return Error{problem};
      }
      options.requests.emplace_back(argument);
      continue;
    }
    if (argument == "--") {
      options_ended = true;
    } else if (argument == "-") {
      options.requests_from_input = true;
    } else if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--check") {
      options.check = true;
    } else if (argument == "--responder" || argument == "--secret-file") {
      // The value is taken as it stands, even with a leading dash: "--responder --check" makes
      // "--check" the path, and ++i below keeps it from being parsed again.
      if (i + 1 == arguments.size() || arguments[i + 1].empty()) {
        return Error{"option '" + std::string(argument) + "' needs a value"};
      }
      (argument == "--responder" ? options.responder : options.secret_file) = arguments[++i];
    } else if (argument.starts_with("--responder=") || argument.starts_with("--secret-file=")) {
      // The first '=' ends the name, so "--secret-file=a=b" gives the value "a=b". The third
      // character, 'r' or 's', then tells the two options apart.
      const std::size_t equals = argument.find('=');
      const std::string_view value = argument.substr(equals + 1);
      if (value.empty()) {
        return Error{"option '" + std::string(argument.substr(0, equals)) + "' needs a value"};
      }
      (argument[2] == 'r' ? options.responder : options.secret_file) = value;
    } else {
      return Error{"unknown option '" + std::string(argument) + "'"};
    }
  }
  // Help excuses a missing or mixed mode, but not a bad argument, which has already returned its
  // error from the loop.
  if (options.help) {
    return options;
  }
  // Counts the kinds of mode, not the requests: three requests still count as one.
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
