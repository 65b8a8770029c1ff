/*
 * Initialises OpenSSL's TLS from plain C, exiting 0 only on success.
 */
#include <openssl/ssl.h>

int main(void) {
  return OPENSSL_init_ssl(0, NULL) == 1 ? 0 : 1;
}
