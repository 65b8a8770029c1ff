#include "host/process/windows_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace responder {
namespace {

TEST(WindowsRulesTest, ReadsExitCodesAndExceptionStatuses) {
  const struct {
    std::uint32_t code;
    int exit_code;       // when it is an exit code
    const char* status;  // when it is an exception status
  } cases[] = {
      {0, 0, nullptr},
      {7, 7, nullptr},
      {0x7FFFFFFF, 0x7FFFFFFF, nullptr},
      {0xFFFFFFFF, -1, nullptr},  // exit(-1): the reserved bit is set, so not an NTSTATUS
      {0xFFFFFFFE, -2, nullptr},
      {0xC0000005, 0, "0xC0000005"},  // access violation
      {0xC000013A, 0, "0xC000013A"},  // ended by Ctrl+C
      {0xC0000409, 0, "0xC0000409"},  // stack buffer overrun (__fastfail)
      {0x80000003, 0, "0x80000003"},  // breakpoint: severity warning
      {0xE06D7363, 0, "0xE06D7363"},  // an unhandled C++ exception: customer bit set
  };
  for (const auto& c : cases) {
    const auto status = windows_exit_status(c.code);
    if (c.status == nullptr) {
      ASSERT_TRUE(status) << std::hex << c.code << ": " << status.error();
      EXPECT_EQ(status.value(), c.exit_code);
    } else {
      ASSERT_FALSE(status) << std::hex << c.code;
      EXPECT_EQ(status.error(), std::string("the child ended with exception status ") + c.status);
    }
  }
}

TEST(WindowsRulesTest, KnowsWhatCmdExeWouldRun) {
  const struct {
    const char* path;
    bool batch;
  } cases[] = {
      {"C:\\tools\\wrapper.cmd", true},
      {"wrapper.bat", true},
      {"W.CMD", true},
      {"w.Bat", true},
      {"w.cmd.", true},
      {"w.cmd . .", true},
      {"w.cmd ", true},
      {"responder.exe", false},
      {"w.cmdx", false},
      {"w.cmd.exe", false},
      {"C:\\dir.cmd\\r.exe", false},
      {"cmd", false},
      {".bat", true},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_batch_file(c.path), c.batch) << c.path;
  }
}

TEST(WindowsRulesTest, TellsConsolePseudoHandlesFromRealOnes) {
  const struct {
    std::uintptr_t handle;
    bool character_device;
    bool pseudo;
  } cases[] = {
      {0x3, true, true},    {0x7, true, true},
      {0x13, true, true},   {0x3, false, false},  // a pipe or file whose value merely ends in 11
      {0x4, true, false},  // a real handle to a character device (Windows 8 and later)
      {0x84, false, false}, {0x1, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_console_pseudo_handle(c.handle, c.character_device), c.pseudo)
        << c.handle << " " << c.character_device;
  }
}

}  // namespace
}  // namespace responder
