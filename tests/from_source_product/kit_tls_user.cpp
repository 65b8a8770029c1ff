// One program that uses the kit and OpenSSL's TLS: it must hold one libcrypto, the system's.
#include <openssl/ssl.h>

#include <responder/host/reply_check.h>

int main() {
  const auto secret = responder::parse_tag_secret("abcdef");
  if (!secret || OPENSSL_init_ssl(0, nullptr) != 1) {
    return 1;
  }
  return responder::reply_tag("7", *secret).size() == 32 ? 0 : 1;
}
