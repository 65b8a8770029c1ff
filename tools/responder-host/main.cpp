// responder-host: starts a responder, talks to it over pipes and verifies its tags.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "conformance.h"
#include "host/printable.h"
#include "host_options.h"
#include "line_reader.h"
#include "own_streams.h"
#include "program_directory.h"
#include "responder/host/responder_client.h"
#include "responder/host/secret_file.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "host/system/wide_text.h"
#endif

namespace responder {
namespace {

// The version the responder answers is the project's own: 4.4.x answers "4.4".
static_assert(std::string_view(RESPONDER_VERSION).substr(0, k_version_text.size()) ==
                  k_version_text &&
              RESPONDER_VERSION[k_version_text.size()] == '.');

constexpr int k_exit_ok = 0;
constexpr int k_exit_failed = 1;
constexpr int k_exit_usage = 2;

#ifdef _WIN32
constexpr const char* k_responder_name = "responder.exe";
#else
constexpr const char* k_responder_name = "responder";
#endif

int fail(int exit_code, const std::string& message) {
  std::fprintf(stderr, "responder-host: %s\n", message.c_str());
  return exit_code;
}

// Standard output is what a caller of responder-host reads; if it cannot take a line, going
// on would report success that nobody saw.
bool emit(const std::string& text) {
  return write_standard_output(text);
}

int output_failed() {
  return fail(k_exit_failed, std::string("cannot write standard output: ") + std::strerror(errno));
}

// What the responder wrote to its standard error, escaped as its replies are: a responder
// writes nothing there, so anything is shown, but never raw on a terminal.
void show_error_output(const ResponderClient& client) {
  const CapturedOutput& errors = client.error_output();
  if (errors.total == 0) {
    return;
  }
  const std::string shown = "responder-host: the responder wrote " + std::to_string(errors.total) +
                            " bytes to its standard error: " +
                            quoted_excerpt(errors.bytes, errors.bytes.size(), errors.total);
  std::fprintf(stderr, "%s\n", shown.c_str());
}

// Closes the pipes and reaps the responder; it must end with 0 once its input is closed.
int finish(ResponderClient& client, int exit_code) {
  auto ended = client.close();
  show_error_output(client);
  if (!ended && ended.error_kind() == ErrorKind::out_of_step) {
    // Its cause was reported with the request that caused it; close() killed the responder.
    return k_exit_failed;
  }
  if (!ended) {
    return fail(k_exit_failed, "responder: " + ended.error());
  }
  if (ended.value() != 0) {
    return fail(k_exit_failed, "the responder exited with code " + std::to_string(ended.value()));
  }
  return exit_code;
}

int run_check(ResponderClient& client, const std::string& responder) {
  auto checked = client.check_version();
  if (!checked) {
    fail(k_exit_failed, "check failed: " + checked.error());
    finish(client, k_exit_failed);
    return k_exit_failed;
  }
  // Only a responder that also ends cleanly passes.
  const int exit_code = finish(client, k_exit_ok);
  if (exit_code == k_exit_ok && !emit("responder " + responder + ": version " +
                                      std::string(k_version_text) + ", tag verified\n")) {
    return output_failed();
  }
  return exit_code;
}

// shown: its line is written and the conversation goes on; stopped: its line is written, but
// the conversation cannot go on (out of step, or the responder ended).
enum class Sent { shown, stopped, output_failed };

// Sends one request and prints it with its reply and verdict, or with why it got none: every
// request gets its line on standard output, so that a program driving responder-host reads one
// line for each it wrote.
Sent send_and_show(ResponderClient& client, std::string_view request, int& exit_code) {
  auto reply = client.send(request);
  if (!reply) {
    const bool refused = reply.error_kind() == ErrorKind::request_refused;
    if (!refused) {
      fail(k_exit_failed, "request \"" + printable(request) + "\": " + reply.error());
      exit_code = k_exit_failed;
    }
    const std::string line = printable(request) + " -> " + (refused ? "not sent" : "no reply") +
                             " (" + error_kind_name(reply.error_kind()) + ": " +
                             printable(reply.error()) + ")\n";
    if (!emit(line)) {
      return Sent::output_failed;
    }
    return refused ? Sent::shown : Sent::stopped;
  }
  std::string verdict = describe(reply->verdict);
  if (reply->verdict == TagVerdict::not_verified) {
    exit_code = k_exit_failed;
    verdict += ": " + reply->problem;
  }
  const std::string shown =
      reply->reply.size() > k_quote_limit ? quoted_excerpt(reply->reply) : printable(reply->reply);
  if (!emit(printable(request) + " -> " + shown + " (" + verdict + ")\n")) {
    return Sent::output_failed;
  }
  // What was read was not this request's answer, which may still come: nothing more is sent.
  return reply->verdict == TagVerdict::not_verified ? Sent::stopped : Sent::shown;
}

int run_requests(ResponderClient& client, const HostOptions& options) {
  int exit_code = k_exit_ok;
  for (const std::string& request : options.requests) {
    const Sent sent = send_and_show(client, request, exit_code);
    if (sent == Sent::output_failed) {
      return output_failed();
    }
    if (sent == Sent::stopped) {
      return finish(client, exit_code);
    }
  }
  if (options.requests_from_input) {
#ifdef _WIN32
    // Requests are bytes: a CR or a Ctrl-Z in a line must reach the responder as it is.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    // Straight from the descriptor: a line is answered as soon as it has come, so a program
    // that writes one line and waits for its verdict is answered.
    LineReader lines(read_standard_input, k_max_request_size);
    std::string line;
    for (;;) {
      const LineReader::Status status = lines.next(line);
      if (status == LineReader::Status::end) {
        break;
      }
      if (status == LineReader::Status::failed) {
        finish(client, exit_code);
        return fail(k_exit_failed, "cannot read standard input: " + lines.error());
      }
      if (status == LineReader::Status::too_long) {
        finish(client, exit_code);
        return fail(k_exit_usage, "line " + std::to_string(lines.line_number()) +
                                      " of standard input is longer than " +
                                      std::to_string(k_max_request_size) + " bytes");
      }
      // An empty line is not sent (an empty write reaches no responder), but gets its line.
      const Sent sent = send_and_show(client, line, exit_code);
      if (sent == Sent::output_failed) {
        return output_failed();
      }
      if (sent == Sent::stopped) {
        break;
      }
    }
  }
  return finish(client, exit_code);
}

// The build's RESPONDER_HOST_SECRET_FILE: as it is when absolute, else in the directory above
// the program's own (by default <build>/tag-secret beside <build>/bin, <prefix>/tag-secret
// beside <prefix>/bin). Empty when it is relative and the program cannot find itself.
std::string default_secret_file() {
  const std::string setting(host_secret_file_setting());
  if (std::filesystem::path(setting).is_absolute()) {
    return setting;
  }
  const std::string directory = program_directory();
  const std::size_t slash = directory.find_last_of("/\\");
  if (directory.empty() || slash == std::string::npos) {
    return "";
  }
  return directory.substr(0, slash + 1) + setting;
}

int run(const std::vector<std::string>& argument_strings) {
  prepare_process();
#ifdef _WIN32
  // The same bytes on every platform: no CR added before each line feed.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  const std::vector<std::string_view> arguments(argument_strings.begin(), argument_strings.end());
  auto options = parse_host_options(arguments);
  if (!options) {
    return fail(k_exit_usage, options.error() + " (see --help)");
  }
  if (options->help || options->version) {
    const bool shown = emit(
        options->help ? host_usage() : std::string("responder-host ") + RESPONDER_VERSION + "\n");
    return shown ? k_exit_ok : output_failed();
  }
  if (options->secret_file.empty()) {
    options->secret_file = default_secret_file();
    if (options->secret_file.empty()) {
      return fail(k_exit_usage, "cannot find the default secret file: give --secret-file");
    }
  }
  std::string warning;
  auto secret = read_tag_secret_file(options->secret_file, &warning);
  if (!secret) {
    return fail(k_exit_usage, secret.error());
  }
  if (!warning.empty()) {
    std::fprintf(stderr, "responder-host: warning: %s\n", warning.c_str());
  }
  if (options->responder.empty()) {
    const std::string directory = program_directory();
    if (directory.empty()) {
      return fail(k_exit_usage,
                  "cannot find the responder beside responder-host: give --responder");
    }
    options->responder = directory + "/" + k_responder_name;
  }
  std::vector<std::string> command = options->launcher;
  command.push_back(options->responder);
  if (options->conformance) {
    ConformanceRun run;
    run.command = command;
    run.under_launcher = !options->launcher.empty();
    run.secret = secret.value();
    run.timeout = options->timeout;
    run.seed = options->seed ? *options->seed : std::random_device{}();
    run.tap = options->tap;
    return run_conformance(run, emit);
  }
  ResponderOptions responder_options;
  responder_options.capture_error = !options->pass_stderr;
  auto client = ResponderClient::start(command, secret.value(), responder_options);
  if (!client) {
    return fail(k_exit_failed, client.error());
  }
  client->set_timeout(options->timeout);
  if (options->check) {
    return run_check(client.value(), options->responder);
  }
  return run_requests(client.value(), options.value());
}

}  // namespace
}  // namespace responder

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    arguments.push_back(responder::narrow(argv[i]));
  }
  return responder::run(arguments);
}
#else
int main(int argc, char** argv) {
  return responder::run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
