#include "protocol/tag.h"

// The MD5_* functions are deprecated since OpenSSL 3.0 in favour of EVP, and still shipped by 3.x.
// We keep them deliberately: EVP's first use loads the system openssl.cnf and honours
// OPENSSL_CONF and OPENSSL_MODULES, so it would make the responder read files and let a
// configuration load code into it. This is the only file that touches libcrypto.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <cstring>

namespace responder {
namespace {

// Both hex digits of every byte value, so that a digest byte costs one lookup and one copy.
constexpr auto k_hex_pairs = [] {
  constexpr char digits[] = "0123456789abcdef";
  std::array<char, 512> pairs{};
  for (std::size_t byte = 0; byte < 256; ++byte) {
    pairs[2 * byte] = digits[byte >> 4];
    pairs[2 * byte + 1] = digits[byte & 0x0f];
  }
  return pairs;
}();

}  // namespace

Tag compute_tag(std::string_view identifier, const TagSecret& secret) {
  MD5_CTX context;
  MD5_Init(&context);
  MD5_Update(&context, identifier.data(), identifier.size());
  MD5_Update(&context, secret.bytes.data(), secret.bytes.size());
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5_Final(digest, &context);

  Tag tag;
  for (std::size_t i = 0; i < MD5_DIGEST_LENGTH; ++i) {
    std::memcpy(&tag[2 * i], &k_hex_pairs[2 * std::size_t{digest[i]}], 2);
  }
  return tag;
}

}  // namespace responder
