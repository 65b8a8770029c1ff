// Before any header that may bring in stdlib.h: it declares rand_s only then.
#define _CRT_RAND_S
#include <stdlib.h>

#include "host/process/named_pipe_win32.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "host/system/system_message.h"

namespace responder {
namespace {

// A security descriptor whose DACL allows the process's own user everything and nobody else
// anything. The buffers are DWORD-aligned, as a SID and an ACL must be.
class OwnerOnly {
 public:
  bool make() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      return false;
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    m_user.resize(size / sizeof(DWORD) + 1);
    const bool got = GetTokenInformation(token, TokenUser, m_user.data(),
                                         static_cast<DWORD>(m_user.size() * sizeof(DWORD)), &size);
    CloseHandle(token);
    if (!got) {
      return false;
    }
    const PSID sid = reinterpret_cast<TOKEN_USER*>(m_user.data())->User.Sid;
    const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
    m_acl.resize(acl_size / sizeof(DWORD) + 1);
    auto* acl = reinterpret_cast<ACL*>(m_acl.data());
    if (!InitializeAcl(acl, acl_size, ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) ||
        !InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&m_descriptor, TRUE, acl, FALSE)) {
      return false;
    }
    m_attributes = {sizeof m_attributes, &m_descriptor, FALSE};
    return true;
  }
  SECURITY_ATTRIBUTES* attributes() { return &m_attributes; }

 private:
  std::vector<DWORD> m_user;
  std::vector<DWORD> m_acl;
  SECURITY_DESCRIPTOR m_descriptor{};
  SECURITY_ATTRIBUTES m_attributes{};
};

}  // namespace

std::wstring random_pipe_name() {
  // rand_s is msvcrt's front to the system's random source (RtlGenRandom).
  unsigned char random[16] = {};
  for (std::size_t i = 0; i < sizeof random; i += sizeof(unsigned int)) {
    unsigned int value = 0;
    if (rand_s(&value) != 0) {
      return L"";
    }
    std::memcpy(random + i, &value, sizeof value);
  }
  wchar_t name[96];
  int n = std::swprintf(name, sizeof name / sizeof name[0], L"\\\\.\\pipe\\responder-host-%lu-",
                        GetCurrentProcessId());
  for (const unsigned char byte : random) {
    n += std::swprintf(name + n, sizeof name / sizeof name[0] - static_cast<std::size_t>(n),
                       L"%02x", byte);
  }
  return std::wstring(name, static_cast<std::size_t>(n));
}

PipeFailure make_child_pipe(PipeFlow flow, PipeEnds& ends,
                            const std::function<std::wstring()>& next_name) {
  OwnerOnly security;
  if (!security.make()) {
    return {PipeStep::security_descriptor, GetLastError()};
  }
  const bool child_reads = flow == PipeFlow::to_child;
  const DWORD direction = child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND;
  DWORD failure = ERROR_SUCCESS;
  for (int attempt = 0; attempt < k_pipe_name_tries; ++attempt) {
    const std::wstring name = next_name ? next_name() : random_pipe_name();
    if (name.empty()) {
      return {PipeStep::name_source, 0};
    }
    // FILE_FLAG_FIRST_PIPE_INSTANCE: a name someone else made first fails here instead of
    // giving us another instance of their pipe.
    const HANDLE server = CreateNamedPipeW(
        name.c_str(), direction | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536,
        65536, 0, security.attributes());
    if (server == INVALID_HANDLE_VALUE) {
      failure = GetLastError();
      if (failure == ERROR_ACCESS_DENIED || failure == ERROR_PIPE_BUSY) {
        continue;  // the name is taken
      }
      return {PipeStep::create, failure};
    }
    const HANDLE client = CreateFileW(name.c_str(), child_reads ? GENERIC_READ : GENERIC_WRITE, 0,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (client == INVALID_HANDLE_VALUE) {
      failure = GetLastError();
      CloseHandle(server);
      if (failure == ERROR_PIPE_BUSY) {
        continue;  // someone else connected first: that pipe is theirs now, and closed
      }
      return {PipeStep::open, failure};
    }
    ends = PipeEnds{server, client};
    return {};
  }
  return {PipeStep::names_taken, failure};
}

}  // namespace responder
