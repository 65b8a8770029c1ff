/*
 * Parses a tag secret through the kit's public header, exiting 0 on success.
 */
#include <responder/host/responder_client.h>

int main() {
  return responder::parse_tag_secret("abcdef") ? 0 : 1;
}
