// A host may hand the responder a message-mode named pipe. A message longer than the request
// buffer then makes ReadFile fail with ERROR_MORE_DATA after filling it; those bytes are a
// request, and the rest of the message is the next one. An empty message arrives as a read of
// no bytes that succeeds: it is the empty request, not the end of input, which a message-mode
// pipe shows as a failed read.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/responder_fixture.h"

namespace responder {
namespace {

class MessagePipe : public testing_support::ResponderTest {
 protected:
  // Starts the responder on a message-mode pipe, writes each of `messages` as one message, closes
  // the pipe and returns what the responder wrote until it ended, and its exit code.
  std::pair<std::string, int> answers_to(const std::vector<std::string>& messages) {
    const std::string name = "\\\\.\\pipe\\responder-test-" + std::to_string(GetCurrentProcessId());
    const HANDLE server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND,
                                           PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                           0, 16384, 0, nullptr);
    EXPECT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
    const HANDLE client =
        CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();

    SpawnOptions options;
    options.input = StreamSetup::given;
    options.tests.input_stream = reinterpret_cast<std::intptr_t>(server);
    ChildProcess child = start(options);
    CloseHandle(server);
    for (const std::string& message : messages) {
      DWORD written = 0;
      EXPECT_TRUE(
          WriteFile(client, message.data(), static_cast<DWORD>(message.size()), &written, nullptr));
      EXPECT_EQ(written, message.size());
    }
    CloseHandle(client);
    auto replies = child.read_to_end(testing_support::scaled(std::chrono::seconds(10)));
    EXPECT_TRUE(replies) << replies.error();
    return {replies ? replies.value() : "", finish(child)};
  }
};

TEST_F(MessagePipe, AnswersALongMessageInPieces) {
  const auto [replies, exit_code] =
      answers_to({"7;Version;" + std::string(4086, 'a') + "8;Version"});
  EXPECT_EQ(replies, tagged("7", "0;4.4") + tagged("8", "0;4.4"));
  EXPECT_EQ(exit_code, 0);
}

// An empty message is answered as the empty request is, untagged, and the next is answered too:
// the host that wrote it waits for a reply in strict turns.
TEST_F(MessagePipe, AnswersAnEmptyMessageAndGoesOn) {
  const auto [replies, exit_code] = answers_to({"", "7;Version", ""});
  EXPECT_EQ(replies, "Bad_Message" + tagged("7", "0;4.4") + "Bad_Message");
  EXPECT_EQ(exit_code, 0);
}

}  // namespace
}  // namespace responder
