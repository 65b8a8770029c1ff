// A host may hand the responder either end of a message-type named pipe, in either read mode.
// A message longer than the request buffer then fills it (in message read mode ReadFile fails
// with ERROR_MORE_DATA after filling it); those bytes are a request, and the rest of the message
// is the next one. An empty message arrives as a read of no bytes that succeeds: it is the empty
// request, not the end of input, which such a pipe shows as a failed read.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/responder_fixture.h"

namespace responder {
namespace {

// Which end of a message-type pipe the responder reads, and in which read mode: a host may make
// the pipe and keep either end, and a client end opened with CreateFile reads in byte mode
// unless SetNamedPipeHandleState says otherwise. The pipe's type decides, not the read mode.
struct PipeEnd {
  const char* what;
  bool responder_reads_client;
  bool message_read_mode;
};
constexpr PipeEnd k_ends[] = {
    {"the server end, message read mode", false, true},
    {"the server end, byte read mode", false, false},
    {"the client end, byte read mode", true, false},
    {"the client end, message read mode", true, true},
};

class MessagePipe : public testing_support::ResponderTest {
 protected:
  // Starts the responder on `end` of a message-type pipe, writes each of `messages` as one
  // message from the other end (with `turns`, each once the reply to the one before has come,
  // as a host keeps its turns), closes it and returns what the responder wrote until it ended,
  // and its exit code.
  std::pair<std::string, int> answers_to(const PipeEnd& end,
                                         const std::vector<std::string>& messages, bool turns) {
    const std::string name = "\\\\.\\pipe\\responder-test-" + std::to_string(GetCurrentProcessId());
    const DWORD read_mode = end.message_read_mode ? PIPE_READMODE_MESSAGE : PIPE_READMODE_BYTE;
    const HANDLE server = CreateNamedPipeA(
        name.c_str(), end.responder_reads_client ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND,
        PIPE_TYPE_MESSAGE | (end.responder_reads_client ? PIPE_READMODE_BYTE : read_mode) |
            PIPE_WAIT,
        1, 16384, 16384, 0, nullptr);
    EXPECT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
    const HANDLE client = CreateFileA(
        name.c_str(),
        end.responder_reads_client ? GENERIC_READ | FILE_WRITE_ATTRIBUTES : GENERIC_WRITE, 0,
        nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
    if (end.responder_reads_client && end.message_read_mode) {
      DWORD mode = PIPE_READMODE_MESSAGE;
      EXPECT_TRUE(SetNamedPipeHandleState(client, &mode, nullptr, nullptr)) << GetLastError();
    }
    const HANDLE responder_end = end.responder_reads_client ? client : server;
    const HANDLE host_end = end.responder_reads_client ? server : client;

    SpawnOptions options;
    options.input = StreamSetup::given;
    options.tests.input_stream = reinterpret_cast<std::intptr_t>(responder_end);
    ChildProcess child = start(options);
    CloseHandle(responder_end);
    std::string replies;
    for (const std::string& message : messages) {
      DWORD written = 0;
      EXPECT_TRUE(WriteFile(host_end, message.data(), static_cast<DWORD>(message.size()), &written,
                            nullptr));
      EXPECT_EQ(written, message.size());
      if (turns) {
        auto reply = child.read_some(testing_support::scaled(std::chrono::seconds(10)));
        EXPECT_TRUE(reply) << reply.error();
        replies += reply ? reply.value() : "";
      }
    }
    CloseHandle(host_end);
    auto rest = child.read_to_end(testing_support::scaled(std::chrono::seconds(10)));
    EXPECT_TRUE(rest) << rest.error();
    return {replies + (rest ? rest.value() : ""), finish(child)};
  }
};

TEST_F(MessagePipe, AnswersALongMessageInPieces) {
  for (const PipeEnd& end : k_ends) {
    SCOPED_TRACE(end.what);
    const auto [replies, exit_code] =
        answers_to(end, {"7;Version;" + std::string(4086, 'a') + "8;Version"}, false);
    EXPECT_EQ(replies, tagged("7", "0;4.4") + tagged("8", "0;4.4"));
    EXPECT_EQ(exit_code, 0);
  }
}

// An empty message is answered as the empty request is, untagged, and the next is answered too,
// whatever the end and its read mode: the host that wrote it waits for a reply in strict turns.
TEST_F(MessagePipe, AnswersAnEmptyMessageAndGoesOn) {
  for (const PipeEnd& end : k_ends) {
    SCOPED_TRACE(end.what);
    const auto [replies, exit_code] = answers_to(end, {"", "7;Version", ""}, true);
    EXPECT_EQ(replies, "Bad_Message" + tagged("7", "0;4.4") + "Bad_Message");
    EXPECT_EQ(exit_code, 0);
  }
}

}  // namespace
}  // namespace responder
