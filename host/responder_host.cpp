// responder-host: starts a responder, talks to it over pipes and verifies its tags.

#include <cstdio>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "host/child_process.h"
#include "host/host_options.h"
#include "host/printable.h"
#include "host/program_directory.h"
#include "host/reply_check.h"
#include "host/secret_file.h"
#include "protocol/tag.h"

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

std::string random_identifier() {
  std::random_device source;
  static constexpr char k_hex_digits[] = "0123456789abcdef";
  std::string identifier;
  for (int i = 0; i < 16; ++i) {
    identifier += k_hex_digits[source() & 0x0f];
  }
  return identifier;
}

// One request, one reply: the reply is what a single read returns, as the responder writes it
// in a single write.
Result<std::string> send_request(ChildProcess& child, std::string_view request) {
  auto written = child.write(request);
  if (!written) {
    return Error{"cannot send the request: " + written.error()};
  }
  auto reply = child.read_some();
  if (!reply) {
    return Error{"no reply: " + reply.error()};
  }
  if (reply.value().empty()) {
    return Error{"the responder closed its output instead of replying"};
  }
  return reply;
}

// Closes the pipes and reaps the responder; it must end with 0 once its input is closed.
int finish(ChildProcess& child, int exit_code) {
  auto ended = child.finish();
  if (!ended) {
    return fail(k_exit_failed, "responder: " + ended.error());
  }
  if (ended.value() != 0) {
    return fail(k_exit_failed, "the responder exited with code " + std::to_string(ended.value()));
  }
  return exit_code;
}

int run_check(ChildProcess& child, const std::string& responder, const TagSecret& secret) {
  const std::string identifier = random_identifier();
  const Tag tag = compute_tag(identifier, secret);
  const std::string expected = std::string(tag.data(), tag.size()) + ";0;4.4";
  auto reply = send_request(child, identifier + ";Version");
  if (!reply) {
    return fail(k_exit_failed, "check failed: expected \"" + expected + "\", got " + reply.error());
  }
  if (reply.value() != expected) {
    const ReplyCheck check = check_reply(identifier + ";Version", reply.value(), secret);
    return fail(k_exit_failed, std::string("check failed (") + describe(check.verdict) +
                                   "): expected \"" + expected + "\", got \"" +
                                   printable(reply.value()) + "\"");
  }
  std::printf("responder %s: version 4.4, tag verified\n", responder.c_str());
  return finish(child, k_exit_ok);
}

// Sends one request and prints it with its reply and verdict. False when there was no reply.
bool send_and_show(ChildProcess& child, std::string_view request, const TagSecret& secret,
                   int& exit_code) {
  auto reply = send_request(child, request);
  if (!reply) {
    fail(k_exit_failed, "request \"" + printable(request) + "\": " + reply.error());
    exit_code = k_exit_failed;
    return false;
  }
  const ReplyCheck check = check_reply(request, reply.value(), secret);
  if (check.verdict == TagVerdict::not_verified) {
    exit_code = k_exit_failed;
  }
  std::printf("%s -> %s (%s)\n", printable(request).c_str(), printable(reply.value()).c_str(),
              describe(check.verdict));
  std::fflush(stdout);
  return true;
}

int run_requests(ChildProcess& child, const HostOptions& options, const TagSecret& secret) {
  int exit_code = k_exit_ok;
  for (const std::string& request : options.requests) {
    if (!send_and_show(child, request, secret, exit_code)) {
      return finish(child, exit_code);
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
        finish(child, exit_code);
        return fail(k_exit_usage, problem);
      }
      if (!send_and_show(child, line, secret, exit_code)) {
        break;
      }
    }
  }
  return finish(child, exit_code);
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
      return fail(k_exit_usage, "cannot find the responder beside responder-host: give --responder");
    }
    options->responder = directory + "/" + k_responder_name;
  }
  auto child = ChildProcess::start({options->responder});
  if (!child) {
    return fail(k_exit_failed, child.error());
  }
  if (options->check) {
    return run_check(child.value(), options->responder, secret.value());
  }
  return run_requests(child.value(), options.value(), secret.value());
}

}  // namespace
}  // namespace responder

int main(int argc, char** argv) { return responder::run(argc, argv); }
