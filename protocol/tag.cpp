#include "protocol/tag.h"

// The MD5_* functions are deprecated since OpenSSL 3.0 in favour of EVP, and still shipped by 3.x.
// We keep them deliberately: EVP's first use loads the system openssl.cnf and honours
// OPENSSL_CONF and OPENSSL_MODULES, so it would make the responder read files and let a
// configuration load code into it. This is the only file that touches libcrypto.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

namespace responder {

Tag compute_tag(std::string_view identifier, const TagSecret& secret) {
  MD5_CTX context;
  MD5_Init(&context);
  MD5_Update(&context, identifier.data(), identifier.size());
  MD5_Update(&context, secret.bytes.data(), secret.bytes.size());
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5_Final(digest, &context);

  static constexpr char k_hex_digits[] = "0123456789abcdef";
  Tag tag;
  for (std::size_t i = 0; i < MD5_DIGEST_LENGTH; ++i) {
    tag[2 * i] = k_hex_digits[digest[i] >> 4];
    tag[2 * i + 1] = k_hex_digits[digest[i] & 0x0f];
  }
  return tag;
}

}  // namespace responder
