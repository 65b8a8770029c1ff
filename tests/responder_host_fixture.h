#pragma once

// What the responder-host suites share: a fixture that runs the real command against the real
// responder (or a near one) and gives its exit code, output and standard error.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "host/process/child_process.h"
#include "tests/responder_under_test.h"

namespace responder::host_testing {

// For the suites too, which take them in with `using namespace host_testing`.
using namespace std::chrono_literals;
using testing_support::make_temporary_directory;
using testing_support::required_environment;
using testing_support::scaled;

// A duration as responder-host's --timeout takes it, in seconds.
inline std::string seconds_text(std::chrono::milliseconds duration) {
  std::string fraction = std::to_string(duration.count() % 1000);
  fraction.insert(0, 3 - fraction.size(), '0');
  return std::to_string(duration.count() / 1000) + "." + fraction;
}

// Tags and random identifiers differ from run to run: runs of 32 or 16 lowercase hex digits
// become <tag> and <id> so that the rest of a line can be compared exactly.
inline std::string masked(const std::string& text) {
  std::string result;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size() &&
           ((text[end] >= '0' && text[end] <= '9') || (text[end] >= 'a' && text[end] <= 'f'))) {
      ++end;
    }
    if (end - i == 32 || end - i == 16) {
      result += end - i == 32 ? "<tag>" : "<id>";
      i = end;
    } else {
      result.append(text, i, std::max<std::size_t>(end - i, 1));
      i = std::max(end, i + 1);
    }
  }
  return result;
}

struct Outcome {
  int exit_code = -1;
  std::string output;
  std::string error;
};

class ResponderHost : public testing::Test {
 protected:
  void SetUp() override {
    m_directory = make_temporary_directory();
    m_host = required_environment("RESPONDER_HOST");
    m_responder = required_environment("RESPONDER_PATH");
    m_secret_file = required_environment("RESPONDER_SECRET_FILE");
  }
  void TearDown() override { std::filesystem::remove_all(m_directory); }

  Outcome run(std::vector<std::string> arguments, std::string_view input = "",
              SpawnOptions options = {}) {
    arguments.insert(arguments.begin(), m_host);
    return run_command(arguments, input, options);
  }

  Outcome run_command(const std::vector<std::string>& command, std::string_view input = "",
                      SpawnOptions options = {}) {
    options.error = StreamSetup::pipe;
    auto child = ChildProcess::start(command, options);
    EXPECT_TRUE(child) << child.error();
    Outcome outcome;
    if (!child) {
      return outcome;
    }
    if (!input.empty() && options.input == StreamSetup::pipe) {
      EXPECT_TRUE(child->write(input));
    }
    child->close_input();
    // A conformance run as TAP writes a line for each of its thousands of cases.
    auto output = child->read_to_end(scaled(30s), 16 << 20);
    auto error = child->read_error_to_end(scaled(30s));
    auto code = child->finish(scaled(30s));
    EXPECT_TRUE(output) << output.error();
    EXPECT_TRUE(error) << error.error();
    EXPECT_TRUE(code) << code.error();
    outcome.exit_code = code ? code.value() : -1;
    outcome.output = output ? output.value() : "";
    outcome.error = error ? error.value() : "";
    return outcome;
  }

  // responder-host against the fake responder: responder-host starts a responder without
  // arguments, so the fake's come through the environment that it passes on.
  Outcome run_fake(const std::vector<std::string>& fake, std::vector<std::string> arguments) {
    std::string list;
    for (const std::string& word : fake) {
      list += word + "\n";
    }
    SpawnOptions options;
    options.tests.extra_environment = {"RESPONDER_FAKE_ARGUMENTS=" + list};
    arguments.insert(arguments.begin(), {"--responder", required_environment("RESPONDER_FAKE"),
                                         "--secret-file", m_secret_file});
    return run(arguments, "", options);
  }

  std::vector<std::string> with_build(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(),
                     {"--responder", m_responder, "--secret-file", m_secret_file});
    return arguments;
  }

  // Private, as a secret file should be.
  std::string write_file(const std::string& name, const std::string& content) {
    const std::string path = m_directory + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return path;
  }

  std::string m_directory;
  std::string m_host;
  std::string m_responder;
  std::string m_secret_file;
};

}  // namespace responder::host_testing
