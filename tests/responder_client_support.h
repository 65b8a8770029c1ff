#pragma once

// What the ResponderClient suites share: a client of the responder under test, or of a fake.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "responder/host/responder_client.h"
#include "tests/responder_under_test.h"

namespace responder::testing_support {

// A started client for `command`; a start that fails fails the test and stops the program, as
// every test that needs a client has nothing to test without one.
inline ResponderClient start(const std::vector<std::string>& command,
                             const ResponderOptions& options = {}) {
  auto client = ResponderClient::start(command, responder_secret(), options);
  EXPECT_TRUE(client) << client.error();
  if (!client) {
    std::abort();
  }
  return std::move(client.value());
}

}  // namespace responder::testing_support
