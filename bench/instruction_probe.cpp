// One request, or one digest, in a function of its own, for callgrind to count:
//   valgrind --tool=callgrind --toggle-collect=probe_request instruction_probe request CASE
// CASE is small ("7;Version"), long_id (an identifier of 4088 bytes and ";Version", 4096 in
// all) or semicolons ("7;Version" and 4087 semicolons). The modes:
//   request  handle_request on the whole request
//   tag      compute_tag on its identifier: the digest and the hex
//   digest   MD5 alone over its identifier and the secret
// Built and linked as the responder is, on the same C library, so it needs no more of it than
// the responder does: no std::string, no stdio.

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "protocol/handle_request.h"
#include "protocol/tag.h"

using namespace responder;

namespace {

const TagSecret k_secret = *parse_tag_secret("uvwxyz");

void say(std::string_view text) {
  if (write(2, text.data(), text.size()) < 0) {
    return;
  }
}

char g_request[4096];

}  // namespace

extern "C" __attribute__((noinline)) std::size_t probe_request(std::string_view request) {
  return handle_request(request, k_secret).size;
}

extern "C" __attribute__((noinline)) char probe_tag(std::string_view identifier) {
  return compute_tag(identifier, k_secret)[0];
}

extern "C" __attribute__((noinline)) unsigned char probe_digest(std::string_view identifier) {
  MD5_CTX context;
  MD5_Init(&context);
  MD5_Update(&context, identifier.data(), identifier.size());
  MD5_Update(&context, k_secret.bytes.data(), k_secret.bytes.size());
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5_Final(digest, &context);
  return digest[0];
}

int main(int argc, char** argv) {
  if (argc != 3) {
    say("usage: instruction_probe request|tag|digest small|long_id|semicolons\n");
    return 2;
  }
  const std::string_view which = argv[2];
  constexpr std::string_view k_version = "7;Version";
  std::size_t request_size = 0;
  std::size_t identifier_size = 1;
  if (which == "small") {
    std::memcpy(g_request, k_version.data(), k_version.size());
    request_size = k_version.size();
  } else if (which == "long_id") {
    identifier_size = 4088;
    std::memset(g_request, 'x', identifier_size);
    std::memcpy(g_request + identifier_size, ";Version", 8);
    request_size = identifier_size + 8;
  } else if (which == "semicolons") {
    std::memcpy(g_request, k_version.data(), k_version.size());
    std::memset(g_request + k_version.size(), ';', 4087);
    request_size = k_version.size() + 4087;
  } else {
    say("instruction_probe: unknown case\n");
    return 2;
  }
  const std::string_view request(g_request, request_size);
  const std::string_view identifier(g_request, identifier_size);
  const std::string_view mode = argv[1];
  // Once outside the count, as in a conversation: the search asks the CPU what it has at its
  // first long request, and a request's figure is what every later one costs.
  static_cast<void>(handle_request(request, k_secret));
  unsigned long result = 0;
  if (mode == "request") {
    result = probe_request(request);
  } else if (mode == "tag") {
    result = static_cast<unsigned char>(probe_tag(identifier));
  } else if (mode == "digest") {
    result = probe_digest(identifier);
  } else {
    say("instruction_probe: unknown mode\n");
    return 2;
  }
  return result == 0 ? 1 : 0;
}
