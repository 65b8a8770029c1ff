#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "raw_child.h"

extern char** environ;

namespace responder::bench {

RawChild::RawChild(const char* path) {
  int to_child[2];
  int from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
    std::perror("pipe2");
    std::exit(1);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  char* const arguments[] = {const_cast<char*>(path), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, path, &actions, nullptr, arguments, environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", path);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(to_child[0]);
  close(from_child[1]);
  m_process = pid;
  m_input = to_child[1];
  m_output = from_child[0];
}

bool RawChild::send(std::string_view request) {
  char reply[64];
  return write(static_cast<int>(m_input), request.data(), request.size()) ==
             static_cast<ssize_t>(request.size()) &&
         read(static_cast<int>(m_output), reply, sizeof reply) > 0;
}

void RawChild::finish() {
  // End of input lets the child leave its loop; waiting first could hang.
  close(static_cast<int>(m_input));
  close(static_cast<int>(m_output));
  int status = 0;
  waitpid(static_cast<pid_t>(m_process), &status, 0);
}

}  // namespace responder::bench
