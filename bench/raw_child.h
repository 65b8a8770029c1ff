#pragma once

// The raw loop an integrator would write without the host kit: start the responder with two
// pipes, write a request, read what one read returns. No deadline, no verification, no guard:
// what the kit is measured against.

#include <cstdint>
#include <string_view>

namespace responder::bench {

class RawChild {
 public:
  explicit RawChild(const char* path);
  RawChild(const RawChild&) = delete;
  RawChild& operator=(const RawChild&) = delete;

  // One write of `request` and one read of the reply; false when the child stopped answering.
  bool send(std::string_view request);
  // Closes both pipes and waits for the child to end.
  void finish();
  // The pid (POSIX) or process handle (Windows).
  std::intptr_t process_id() const { return m_process; }

 private:
  std::intptr_t m_process = -1;
  std::intptr_t m_input = -1;
  std::intptr_t m_output = -1;
};

}  // namespace responder::bench
