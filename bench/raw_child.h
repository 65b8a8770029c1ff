#pragma once

// The raw loop an integrator would write without the host kit: start the responder with two
// pipes, write a request, read what one read returns. No deadline, no verification, no guard:
// what the kit is measured against.
//
// Started with Calls::the_kits, it makes the system calls a ResponderClient send makes, on pipes
// set up as the kit sets up its own, and does nothing else: the floor that the kit's promises
// (a look for bytes already waiting, a write that never blocks, a wait with a deadline) put
// under any host that keeps them. Calls::the_waitable_kits makes those of a waitable send, its
// host's wait included: the same, and the handle armed as the send begins and put to rest as it
// ends (Linux: an epoll set's entry changed each way; Windows: the read's event reset), so that
// a loop that watches it between sends is not kept awake.

#include <cstdint>
#include <string_view>

namespace responder::bench {

enum class Calls { raw, the_kits, the_waitable_kits };

class RawChild {
 public:
  explicit RawChild(const char* path, Calls calls = Calls::raw);
  RawChild(const RawChild&) = delete;
  RawChild& operator=(const RawChild&) = delete;

  // One write of `request` and one read of the reply; false when the child stopped answering.
  // With Calls::the_kits, also false when bytes were waiting before the write or no reply came
  // within ten seconds.
  bool send(std::string_view request);
  // Closes both pipes and waits for the child to end.
  void finish();
  // The pid (POSIX) or process handle (Windows).
  std::intptr_t process_id() const { return m_process; }

 private:
  std::intptr_t m_process = -1;
  std::intptr_t m_input = -1;
  std::intptr_t m_output = -1;
  std::intptr_t m_event = -1;       // Windows, Calls::the_kits: what the write waits on
  std::intptr_t m_read_event = -1;  // and what the read does
  // Linux, Calls::the_waitable_kits: the handle, an epoll set whose one entry is the set of
  // sources (the output, and a timer at the deadline).
  int m_handle = -1;
  int m_sources = -1;
  int m_timer = -1;
  Calls m_calls;
};

}  // namespace responder::bench
