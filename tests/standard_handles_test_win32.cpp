// The kinds of standard handle a Windows host may give the responder, from the host's side: a
// pipe that blocks, overlapped or not, is read and written request by request; an output pipe
// in PIPE_NOWAIT mode is waited out when it is full; an input pipe in that mode and a file opened
// for overlapped I/O, which one blocking call cannot use, are refused at start with exit code 1,
// with nothing written.

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/responder_fixture.h"

namespace responder {
namespace {

// Both ends of a named pipe: the server's, made with `open_mode` and `pipe_mode`, and a client
// end connected to it.
struct NamedPipe {
  HANDLE server = INVALID_HANDLE_VALUE;
  HANDLE client = INVALID_HANDLE_VALUE;
  NamedPipe(DWORD open_mode, DWORD pipe_mode, DWORD buffer = 4096) {
    static int made = 0;
    const std::string name = "\\\\.\\pipe\\responder-handles-" +
                             std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++made);
    server = CreateNamedPipeA(name.c_str(), open_mode, pipe_mode, 1, buffer, buffer, 0, nullptr);
    const DWORD access = (open_mode & PIPE_ACCESS_INBOUND) != 0 ? GENERIC_WRITE : GENERIC_READ;
    client = CreateFileA(name.c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  ~NamedPipe() {
    for (HANDLE handle : {server, client}) {
      if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
      }
    }
  }
  bool made() const { return server != INVALID_HANDLE_VALUE && client != INVALID_HANDLE_VALUE; }
};

class StandardHandles : public testing_support::ResponderTest {
 protected:
  // A file in the test's directory holding `content`, opened with `flags`.
  HANDLE file(const std::string& name, const std::string& content, DWORD access, DWORD flags) {
    const std::string path = write_file(name, content);
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
  }
};

// A stream one blocking call cannot use: the responder ends with 1 and writes nothing.
TEST_F(StandardHandles, RefusesAStreamItCannotWaitOn) {
  const struct {
    const char* what;
    std::function<void(SpawnOptions&, std::function<void()>&)> give;
  } cases[] = {
      {"input: a PIPE_NOWAIT pipe",
       [](SpawnOptions& options, std::function<void()>& release) {
         auto* pipe = new NamedPipe(PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_NOWAIT);
         ASSERT_TRUE(pipe->made()) << GetLastError();
         options.input = StreamSetup::given;
         options.tests.input_stream = reinterpret_cast<std::intptr_t>(pipe->server);
         release = [pipe] { delete pipe; };
       }},
      {"input: a file opened for overlapped I/O",
       [this](SpawnOptions& options, std::function<void()>& release) {
         const HANDLE input = file("input", "7;Version", GENERIC_READ, FILE_FLAG_OVERLAPPED);
         ASSERT_NE(input, INVALID_HANDLE_VALUE) << GetLastError();
         options.input = StreamSetup::given;
         options.tests.input_stream = reinterpret_cast<std::intptr_t>(input);
         release = [input] { CloseHandle(input); };
       }},
      {"output: a file opened for overlapped I/O",
       [this](SpawnOptions& options, std::function<void()>& release) {
         const HANDLE output = file("output", "", GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
         ASSERT_NE(output, INVALID_HANDLE_VALUE) << GetLastError();
         options.output = StreamSetup::given;
         options.tests.output_stream = reinterpret_cast<std::intptr_t>(output);
         release = [output] { CloseHandle(output); };
       }},
  };
  for (const auto& c : cases) {
    SpawnOptions options;
    std::function<void()> release = [] {};
    c.give(options, release);
    ChildProcess child = start(options);
    if (options.output == StreamSetup::pipe) {
      auto written = child.read_to_end(testing_support::scaled(std::chrono::seconds(10)));
      ASSERT_TRUE(written) << c.what << ": " << written.error();
      EXPECT_EQ(written.value(), "") << c.what;
    }
    EXPECT_EQ(finish(child), 1) << c.what;
    release();
  }
}

// A handle that is no stream at all, an event: the first read or write fails, and the responder
// ends as at the end of input, with 0, having written nothing.
TEST_F(StandardHandles, EndsOnAHandleThatIsNoStream) {
  for (const bool as_input : {true, false}) {
    SCOPED_TRACE(as_input ? "input: an event" : "output: an event");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE event = CreateEventW(&inherit, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr) << GetLastError();
    SpawnOptions options;
    if (as_input) {
      options.input = StreamSetup::given;
      options.tests.input_stream = reinterpret_cast<std::intptr_t>(event);
    } else {
      options.output = StreamSetup::given;
      options.tests.output_stream = reinterpret_cast<std::intptr_t>(event);
    }
    ChildProcess child = start(options);
    if (as_input) {
      auto written = child.read_to_end(testing_support::scaled(std::chrono::seconds(10)));
      ASSERT_TRUE(written) << written.error();
      EXPECT_EQ(written.value(), "");
    } else {
      ASSERT_TRUE(child.write("7;Version", testing_support::scaled(std::chrono::seconds(10))));
    }
    EXPECT_EQ(finish(child), 0);
    CloseHandle(event);
  }
}

// A PIPE_NOWAIT output pipe is not refused: the responder writes its replies there, and waits
// out one that is full. (Wine's pipes take the replies of a host that reads late, so this
// cannot make the pipe full; the wait is what Windows documents for such a pipe.)
TEST_F(StandardHandles, WritesToANoWaitOutputPipe) {
  // The input holds every request; the output, a few replies.
  NamedPipe input(PIPE_ACCESS_INBOUND, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                  1 << 20);
  NamedPipe output(PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_NOWAIT, 128);
  ASSERT_TRUE(input.made() && output.made()) << GetLastError();
  SpawnOptions options;
  options.input = StreamSetup::given;
  options.tests.input_stream = reinterpret_cast<std::intptr_t>(input.server);
  options.output = StreamSetup::given;
  options.tests.output_stream = reinterpret_cast<std::intptr_t>(output.server);
  ChildProcess child = start(options);
  // More replies than the output holds, each request a message of its own.
  constexpr int k_requests = 300;
  for (int i = 0; i < k_requests; ++i) {
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(input.client, "7;Version", 9, &n, nullptr)) << GetLastError();
  }
  const std::string reply = tagged("7", "0;4.4");
  std::string replies;
  while (replies.size() < reply.size() * k_requests) {
    char buffer[4096];
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(output.client, buffer, sizeof buffer, &n, nullptr)) << GetLastError();
    replies.append(buffer, n);
  }
  std::string expected;
  for (int i = 0; i < k_requests; ++i) {
    expected += reply;
  }
  EXPECT_EQ(replies, expected);
  CloseHandle(input.client);
  input.client = INVALID_HANDLE_VALUE;
  EXPECT_EQ(finish(child), 0);
}

// The server end of a named pipe that no client has connected to fails every read: the
// responder ends as at the end of its input, with 0, and writes nothing.
TEST_F(StandardHandles, EndsOnANamedPipeNoClientHasConnected) {
  const std::string name =
      "\\\\.\\pipe\\responder-unconnected-" + std::to_string(GetCurrentProcessId());
  const HANDLE server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND,
                                         PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
  SpawnOptions options;
  options.input = StreamSetup::given;
  options.tests.input_stream = reinterpret_cast<std::intptr_t>(server);
  ChildProcess child = start(options);
  auto written = child.read_to_end(testing_support::scaled(std::chrono::seconds(10)));
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written.value(), "");
  EXPECT_EQ(finish(child), 0);
  CloseHandle(server);
}

// Overlapped pipe ends block as any pipe does for a call without an OVERLAPPED: each request is
// answered in its turn, and the next one too.
TEST_F(StandardHandles, ConversesOverOverlappedPipeEnds) {
  NamedPipe input(PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE | PIPE_WAIT);
  NamedPipe output(PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE | PIPE_WAIT);
  ASSERT_TRUE(input.made() && output.made()) << GetLastError();
  SpawnOptions options;
  options.input = StreamSetup::given;
  options.tests.input_stream = reinterpret_cast<std::intptr_t>(input.server);
  options.output = StreamSetup::given;
  options.tests.output_stream = reinterpret_cast<std::intptr_t>(output.server);
  ChildProcess child = start(options);
  for (const char* identifier : {"7", "8"}) {
    const std::string request = std::string(identifier) + ";Version";
    DWORD n = 0;
    ASSERT_TRUE(
        WriteFile(input.client, request.data(), static_cast<DWORD>(request.size()), &n, nullptr));
    char reply[64];
    ASSERT_TRUE(ReadFile(output.client, reply, sizeof reply, &n, nullptr)) << GetLastError();
    EXPECT_EQ(std::string(reply, n), tagged(identifier, "0;4.4"));
  }
  CloseHandle(input.client);
  input.client = INVALID_HANDLE_VALUE;
  EXPECT_EQ(finish(child), 0);
}

}  // namespace
}  // namespace responder
