#include "tests/responder_under_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>

#include "host/secret_file.h"

namespace responder::testing_support {

namespace {

// The build's own programs, unless the environment points the suite elsewhere.
const char* built_default(std::string_view name) {
  if (name == "RESPONDER_COMMAND" || name == "RESPONDER_PATH") {
    return RESPONDER_BUILT_RESPONDER;
  }
  if (name == "RESPONDER_HOST") {
    return RESPONDER_BUILT_HOST;
  }
  if (name == "RESPONDER_ECHO") {
    return RESPONDER_BUILT_ECHO;
  }
  if (name == "RESPONDER_SECRET_FILE") {
    return RESPONDER_BUILT_SECRET_FILE;
  }
  return nullptr;
}

}  // namespace

std::string required_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    value = built_default(name);
  }
  if (value == nullptr) {
    ADD_FAILURE() << name << " is not set";
    std::abort();
  }
  return value;
}

std::vector<std::string> responder_command() {
  std::istringstream words(required_environment("RESPONDER_COMMAND"));
  std::vector<std::string> command;
  for (std::string word; words >> word;) {
    command.push_back(word);
  }
  return command;
}

TagSecret responder_secret() {
  auto secret = read_tag_secret_file(required_environment("RESPONDER_SECRET_FILE"));
  if (!secret) {
    ADD_FAILURE() << secret.error();
    std::abort();
  }
  return secret.value();
}

std::string make_temporary_directory() {
  static std::atomic<int> counter{0};
  std::random_device random;
  const auto path =
      std::filesystem::temp_directory_path() /
      ("responder-test-" + std::to_string(random()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(path);
  return path.string();
}

}  // namespace responder::testing_support
