#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "responder/host/responder_client.h"
#include "responder/host/result.h"

namespace responder {

struct HostOptions {
  bool help = false;
  bool version = false;
  bool check = false;
  bool conformance = false;           // the whole protocol, case by case
  std::optional<std::uint64_t> seed;  // --seed: replays a conformance run's random requests
  bool tap = false;                   // --tap: the conformance run as TAP version 13
  std::vector<std::string> launcher;  // --launcher WORD...: the command that runs the responder
  bool pass_stderr = false;  // the responder gets our standard error instead of a captured one
  bool requests_from_input = false;  // "-": one request per line of standard input
  std::vector<std::string> requests;
  std::string responder;    // empty: the responder beside responder-host
  std::string secret_file;  // empty: host_secret_file_setting()
  std::chrono::milliseconds timeout = k_default_timeout;  // each call's; max(): none
};

// Parses responder-host's arguments (without the program name). Every request given on the
// command line is checked here, before anything is started, so a bad one sends none.
Result<HostOptions> parse_host_options(const std::vector<std::string_view>& arguments);

std::string host_usage();

// RESPONDER_HOST_SECRET_FILE as the build set it: where --secret-file's default is, absolute or
// relative to the directory above the one that holds responder-host.
std::string_view host_secret_file_setting();

}  // namespace responder
