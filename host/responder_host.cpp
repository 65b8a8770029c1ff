// responder-host: starts a responder, talks to it over pipes and verifies its tags.

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "host/host_options.h"
#include "host/printable.h"
#include "host/program_directory.h"
#include "host/responder_client.h"
#include "host/secret_file.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace responder {
namespace {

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

// Closes the pipes and reaps the responder; it must end with 0 once its input is closed.
int finish(ResponderClient& client, int exit_code) {
  auto ended = client.close();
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
    return fail(k_exit_failed, "check failed: " + checked.error());
  }
  // Only a responder that also ends cleanly passes.
  const int exit_code = finish(client, k_exit_ok);
  if (exit_code == k_exit_ok) {
    std::printf("responder %s: version 4.4, tag verified\n", responder.c_str());
  }
  return exit_code;
}

// Sends one request and prints it with its reply and verdict. False when there was no reply.
bool send_and_show(ResponderClient& client, std::string_view request, int& exit_code) {
  auto reply = client.send(request);
  if (!reply) {
    fail(k_exit_failed, "request \"" + printable(request) + "\": " + reply.error());
    exit_code = k_exit_failed;
    return false;
  }
  if (reply->verdict == TagVerdict::not_verified) {
    exit_code = k_exit_failed;
  }
  std::printf("%s -> %s (%s)\n", printable(request).c_str(), printable(reply->reply).c_str(),
              describe(reply->verdict));
  std::fflush(stdout);
  return true;
}

int run_requests(ResponderClient& client, const HostOptions& options) {
  int exit_code = k_exit_ok;
  for (const std::string& request : options.requests) {
    if (!send_and_show(client, request, exit_code)) {
      return finish(client, exit_code);
    }
  }
  if (options.requests_from_input) {
#ifdef _WIN32
    // Requests are bytes: a CR or a Ctrl-Z in a line must reach the responder as it is.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.empty()) {
        continue;
      }
      if (const std::string problem = request_problem(line); !problem.empty()) {
        finish(client, exit_code);
        return fail(k_exit_usage, problem);
      }
      if (!send_and_show(client, line, exit_code)) {
        break;
      }
    }
  }
  return finish(client, exit_code);
}

int run(int argc, char** argv) {
#ifdef _WIN32
  // The same bytes on every platform: no CR added before each line feed.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  auto options = parse_host_options(arguments);
  if (!options) {
    return fail(k_exit_usage, options.error() + " (see --help)");
  }
  if (options->help) {
    std::fputs(k_host_usage, stdout);
    return k_exit_ok;
  }
  if (options->secret_file.empty()) {
    options->secret_file = RESPONDER_DEFAULT_SECRET_FILE;
  }
  auto secret = read_tag_secret_file(options->secret_file);
  if (!secret) {
    return fail(k_exit_usage, secret.error());
  }
  if (options->responder.empty()) {
    const std::string directory = program_directory();
    if (directory.empty()) {
      return fail(k_exit_usage,
                  "cannot find the responder beside responder-host: give --responder");
    }
    options->responder = directory + "/" + k_responder_name;
  }
  auto client = ResponderClient::start({options->responder}, secret.value());
  if (!client) {
    return fail(k_exit_failed, client.error());
  }
  if (options->check) {
    return run_check(client.value(), options->responder);
  }
  return run_requests(client.value(), options.value());
}

}  // namespace
}  // namespace responder

int main(int argc, char** argv) {
  return responder::run(argc, argv);
}
