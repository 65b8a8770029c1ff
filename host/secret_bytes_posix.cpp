#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "host/secret_bytes.h"
#include "host/system/system_message.h"

namespace responder {

SecretBytes read_secret_bytes(const std::string& path, std::size_t limit) {
  const auto failure = [](int error) {
    return SecretBytes{SecretBytes::Outcome::failed, static_cast<SystemCode>(error), "", false};
  };
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer, forever.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return failure(errno);
  }
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    // Saved first, since close may overwrite errno.
    const int error = errno;
    close(fd);
    return failure(error);
  }
  if (!S_ISREG(status.st_mode)) {
    close(fd);
    return {SecretBytes::Outcome::not_regular, 0, "", false};
  }
  // One group or other bit is enough: 0640 leaves 040 under the mask, 0600 leaves nothing.
  const bool exposed = (status.st_mode & (S_IRWXG | S_IRWXO)) != 0;
  std::string bytes(limit, '\0');
  std::size_t size = 0;
  // A read may return fewer bytes than asked, so only 0 means the end.
  while (size < limit) {
    const ssize_t n = read(fd, bytes.data() + size, limit - size);
    if (n == 0) {
      break;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      const int error = errno;
      close(fd);
      return failure(error);
    }
    size += static_cast<std::size_t>(n);
  }
  close(fd);
  bytes.resize(size);
  return {SecretBytes::Outcome::read, 0, std::move(bytes), exposed};
}

}  // namespace responder
