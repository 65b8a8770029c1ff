// The floor a responder can reach: the same reads and writes, a fixed 38-byte reply, no parsing
// and no digest. Built and linked like the responder, so what the two differ by is our work.
// Built with RESPONDER_FLOOR_DIGEST, it also takes one MD5 of the identifier (the bytes before
// the first ';') and a secret for each request, as the responder must: what the responder adds
// beyond that is its parsing and its reply.

#include <unistd.h>

#ifdef RESPONDER_FLOOR_DIGEST
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <cstring>
#endif

int main() {
  static const char k_reply[] = "00000000000000000000000000000000;0;4.4";
  char request[4096];
  for (;;) {
    const ssize_t size = read(0, request, sizeof request);
    if (size <= 0) {
      return 0;
    }
#ifdef RESPONDER_FLOOR_DIGEST
    const void* end = std::memchr(request, ';', static_cast<std::size_t>(size));
    const auto identifier = end == nullptr
                                ? static_cast<std::size_t>(size)
                                : static_cast<std::size_t>(static_cast<const char*>(end) - request);
    MD5_CTX context;
    MD5_Init(&context);
    MD5_Update(&context, request, identifier);
    MD5_Update(&context, "uvwxyz", 6);
    unsigned char digest[MD5_DIGEST_LENGTH];
    MD5_Final(digest, &context);
#endif
    if (write(1, k_reply, sizeof k_reply - 1) <= 0) {
      return 0;
    }
  }
}
