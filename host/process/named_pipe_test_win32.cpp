// The child's pipes on Windows: names nobody can guess or squat, and a DACL for the user alone.

#include "host/process/named_pipe_win32.h"

#include <aclapi.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace responder {
namespace {

// Closes the handles when the test's scope ends, so an ASSERT that returns early leaks none of
// those already pushed.
struct Closer {
  std::vector<HANDLE> handles;
  ~Closer() {
    for (HANDLE handle : handles) {
      CloseHandle(handle);
    }
  }
};

// A pipe of someone else's under `name`, made before we look for it.
HANDLE squat(const std::wstring& name) {
  // One instance at most, so the name stays taken for as long as this handle is open.
  return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 512, 512, 0,
                          nullptr);
}

TEST(NamedPipeTest, NamesAreFreshAndRandom) {
  std::set<std::wstring> names;
  for (int i = 0; i < 100; ++i) {
    const std::wstring name = random_pipe_name();
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(name.rfind(L"\\\\.\\pipe\\responder-host-", 0), 0u);
    // The pid, a dash and 32 hex digits.
    EXPECT_EQ(name.size() - name.rfind(L'-') - 1, 32u);
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 100u);
}

TEST(NamedPipeTest, ATakenNameIsGivenUpForAFreshOne) {
  Closer closer;
  std::vector<std::wstring> taken;
  for (int i = 0; i < 3; ++i) {
    taken.push_back(random_pipe_name());
    const HANDLE other = squat(taken.back());
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    closer.handles.push_back(other);
  }
  const std::wstring fresh = random_pipe_name();
  std::size_t asked = 0;
  PipeEnds pipe;
  // The callback hands out the three taken names, then the fresh one without counting it, so
  // success comes on the fourth attempt, within the eight that k_pipe_name_tries allows, with
  // asked at 3.
  const PipeFailure failure = make_child_pipe(
      PipeFlow::to_child, pipe, [&] { return asked < taken.size() ? taken[asked++] : fresh; });
  ASSERT_EQ(failure.step, PipeStep::none) << failure.code;
  closer.handles.push_back(pipe.parent);
  closer.handles.push_back(pipe.child);
  EXPECT_EQ(asked, taken.size());
  const char byte = 'x';
  DWORD n = 0;
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  closer.handles.push_back(overlapped.hEvent);
  // The parent end is overlapped, so the write may still be pending here. GetOverlappedResult
  // waits for it on the event, and byte and overlapped must live until then.
  ASSERT_TRUE(WriteFile(pipe.parent, &byte, 1, nullptr, &overlapped) ||
              GetLastError() == ERROR_IO_PENDING);
  ASSERT_TRUE(GetOverlappedResult(pipe.parent, &overlapped, &n, TRUE));
  char got = 0;
  ASSERT_TRUE(ReadFile(pipe.child, &got, 1, &n, nullptr));
  EXPECT_EQ(got, 'x');
}

TEST(NamedPipeTest, GivesUpWhenEveryNameIsTaken) {
  Closer closer;
  const std::wstring name = random_pipe_name();
  const HANDLE other = squat(name);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  closer.handles.push_back(other);
  int asked = 0;
  PipeEnds pipe;
  // The same taken name comes back each time, so the count shows that the loop stops after
  // k_pipe_name_tries attempts.
  const PipeFailure failure = make_child_pipe(PipeFlow::from_child, pipe, [&] {
    ++asked;
    return name;
  });
  EXPECT_EQ(failure.step, PipeStep::names_taken);
  EXPECT_EQ(asked, k_pipe_name_tries);
}

TEST(NamedPipeTest, OnlyTheCurrentUserIsGranted) {
  PipeEnds pipe;
  ASSERT_EQ(make_child_pipe(PipeFlow::to_child, pipe).step, PipeStep::none);
  Closer closer{{pipe.parent, pipe.child}};
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // dacl points into descriptor, and so does the entry read from it: only descriptor is freed,
  // after the last use of either.
  ASSERT_EQ(GetSecurityInfo(pipe.parent, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  // A null DACL would grant access to everyone, so it must be ruled out before the entries are
  // counted.
  ASSERT_NE(dacl, nullptr);
  EXPECT_EQ(dacl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &ace));
  const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);

  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  closer.handles.push_back(token);
  std::vector<DWORD> user(256);
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(),
                                  static_cast<DWORD>(user.size() * sizeof(DWORD)), &size));
  const PSID own = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  // SidStart is the first DWORD of the SID stored inside the entry, so its address serves as the
  // SID.
  EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allowed->SidStart), own));
  LocalFree(descriptor);
}

}  // namespace
}  // namespace responder
