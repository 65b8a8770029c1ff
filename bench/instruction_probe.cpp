// One request, or one digest, in a function of its own, for callgrind to count:
//   valgrind --tool=callgrind --toggle-collect=probe_request instruction_probe request CASE
// CASE is small ("7;Version"), long_id (an identifier of 4088 bytes and ";Version", 4096 in
// all) or semicolons ("7;Version" and 4087 semicolons). The modes:
//   request  handle_request on the whole request
//   tag      compute_tag on its identifier: the digest and the hex
//   digest   MD5 alone over its identifier and the secret

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "protocol/handle_request.h"
#include "protocol/tag.h"

using namespace responder;

namespace {

const TagSecret k_secret = parse_tag_secret("uvwxyz").value();

}  // namespace

extern "C" __attribute__((noinline)) std::size_t probe_request(const std::string& request) {
  return handle_request(request, k_secret).size;
}

extern "C" __attribute__((noinline)) char probe_tag(const std::string& identifier) {
  return compute_tag(identifier, k_secret)[0];
}

extern "C" __attribute__((noinline)) unsigned char probe_digest(const std::string& identifier) {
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
    std::fprintf(stderr, "usage: instruction_probe request|tag|digest small|long_id|semicolons\n");
    return 2;
  }
  std::string request;
  std::string identifier;
  if (std::strcmp(argv[2], "small") == 0) {
    request = "7;Version";
    identifier = "7";
  } else if (std::strcmp(argv[2], "long_id") == 0) {
    identifier = std::string(4088, 'x');
    request = identifier + ";Version";
  } else if (std::strcmp(argv[2], "semicolons") == 0) {
    request = "7;Version" + std::string(4087, ';');
    identifier = "7";
  } else {
    std::fprintf(stderr, "instruction_probe: unknown case '%s'\n", argv[2]);
    return 2;
  }
  unsigned long result = 0;
  if (std::strcmp(argv[1], "request") == 0) {
    result = probe_request(request);
  } else if (std::strcmp(argv[1], "tag") == 0) {
    result = static_cast<unsigned char>(probe_tag(identifier));
  } else if (std::strcmp(argv[1], "digest") == 0) {
    result = probe_digest(identifier);
  } else {
    std::fprintf(stderr, "instruction_probe: unknown mode '%s'\n", argv[1]);
    return 2;
  }
  return result == 0 ? 1 : 0;
}
