#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/process/child_process.h"
#include "protocol/tag.h"
#include "tests/responder_under_test.h"

namespace responder::testing_support {

// Starts the responder under test and checks, whenever a run ends, that it wrote nothing to
// standard error.
class ResponderTest : public testing::Test {
 protected:
  void SetUp() override { m_secret = responder_secret(); }

  void TearDown() override {
    if (!m_directory.empty()) {
      std::filesystem::remove_all(m_directory);
    }
  }

  ChildProcess start(SpawnOptions options = {}, const std::vector<std::string>& arguments = {},
                     std::vector<std::string> command = responder_command()) {
    options.error = StreamSetup::pipe;
    command.insert(command.end(), arguments.begin(), arguments.end());
    auto child = ChildProcess::start(command, options);
    EXPECT_TRUE(child) << child.error();
    return std::move(child.value());
  }

  std::string tagged(std::string_view identifier, std::string_view result) const {
    const Tag tag = compute_tag(identifier, m_secret);
    return std::string(tag.data(), tag.size()) + ";" + std::string(result);
  }

  std::string exchange(ChildProcess& child, std::string_view request) {
    auto written = child.write(request, scaled(k_default_timeout));
    EXPECT_TRUE(written) << written.error();
    auto reply = child.read_some(scaled(k_default_timeout));
    EXPECT_TRUE(reply) << reply.error();
    return reply ? reply.value() : "";
  }

  // The child's exit code, after checking that it wrote nothing to standard error.
  int finish(ChildProcess& child, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    timeout = scaled(timeout);
    auto code = child.finish(timeout);
    EXPECT_TRUE(code) << code.error();
    auto error = child.read_error_to_end(timeout);
    EXPECT_TRUE(error) << error.error();
    EXPECT_EQ(error ? error.value() : "", "") << "the responder wrote to standard error";
    return code ? code.value() : -1;
  }

  // A file in this test's own directory, removed when the test ends.
  std::string write_file(const std::string& name, std::string_view content) {
    if (m_directory.empty()) {
      m_directory = make_temporary_directory();
    }
    const std::string path = m_directory + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  }

  TagSecret m_secret{};
  std::string m_directory;
};

}  // namespace responder::testing_support
