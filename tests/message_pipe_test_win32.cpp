// A host may hand the responder a message-mode named pipe. A message longer than the request
// buffer then makes ReadFile fail with ERROR_MORE_DATA after filling it; those bytes are a
// request, and the rest of the message is the next one.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/responder_fixture.h"

namespace responder {
namespace {

class MessagePipe : public testing_support::ResponderTest {};

TEST_F(MessagePipe, AnswersALongMessageInPieces) {
  const std::string name = "\\\\.\\pipe\\responder-test-" + std::to_string(GetCurrentProcessId());
  const HANDLE server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND,
                                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                         0, 16384, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
  const HANDLE client =
      CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();

  SpawnOptions options;
  options.input = StreamSetup::given;
  options.tests.input_stream = reinterpret_cast<std::intptr_t>(server);
  ChildProcess child = start(options);
  CloseHandle(server);

  const std::string message = "7;Version;" + std::string(4086, 'a') + "8;Version";
  DWORD written = 0;
  ASSERT_TRUE(
      WriteFile(client, message.data(), static_cast<DWORD>(message.size()), &written, nullptr));
  ASSERT_EQ(written, message.size());
  CloseHandle(client);

  auto replies = child.read_to_end(testing_support::scaled(std::chrono::seconds(10)));
  ASSERT_TRUE(replies) << replies.error();
  EXPECT_EQ(replies.value(), tagged("7", "0;4.4") + tagged("8", "0;4.4"));
  EXPECT_EQ(finish(child), 0);
}

}  // namespace
}  // namespace responder
