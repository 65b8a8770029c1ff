// libFuzzer target over the request function. For every input it checks what must hold:
//   - the reply is "Bad_Message", or 32 lowercase hex digits, ";", and "0;4.4" or "Bad_Message",
//     and so never longer than 44 bytes;
//   - a tag is MD5 of the bytes before the request's first semicolon, followed by the secret;
//   - the same request always gives the same reply, whatever came before it;
//   - the reply equals that of a plain model of the rules, built on std::string.

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/require.h"
#include "protocol/handle_request.h"
#include "tools/conformance/words.h"

using namespace responder;
using responder::fuzzing::require;

namespace {

const TagSecret k_secret = parse_tag_secret("uvwxyz").value();

std::string md5_hex(const std::string& bytes) {
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string hex;
  for (const unsigned char byte : digest) {
    hex += "0123456789abcdef"[byte >> 4];
    hex += "0123456789abcdef"[byte & 0x0f];
  }
  return hex;
}

// The rules as a person reads them: trim, split everything, look at field 1.
std::string model_reply(std::string request) {
  const std::size_t last = request.find_last_not_of("\r\n");
  if (last != std::string::npos) {
    request.resize(last + 1);
  }
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (start < request.size()) {
    const std::size_t semicolon = request.find(';', start);
    if (semicolon == std::string::npos) {
      fields.push_back(request.substr(start));
      break;
    }
    fields.push_back(request.substr(start, semicolon - start));
    start = semicolon + 1;
  }
  if (fields.size() < 2) {
    return "Bad_Message";
  }
  std::string result = "Bad_Message";
  for (const responder::conformance::CommandWords& known : responder::conformance::k_commands) {
    if (fields[1] == known.name) {
      result = known.result;
    }
  }
  return md5_hex(fields[0] + std::string(k_secret.view())) + ";" + result;
}

bool is_lower_hex(std::string_view text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > k_max_request_size) {
    return -1;
  }
  const std::string request(reinterpret_cast<const char*>(data), size);
  const Reply reply = handle_request(request, k_secret);
  const std::string_view bytes = reply.view();

  require(bytes.size() <= k_max_reply_size, "reply longer than 44 bytes");
  if (bytes != "Bad_Message") {
    require(bytes.size() > 33 && bytes[32] == ';', "reply is neither untagged nor tagged");
    require(is_lower_hex(bytes.substr(0, 32)), "tag is not 32 lowercase hex digits");
    const std::string_view result = bytes.substr(33);
    bool known_result = result == "Bad_Message";
    for (const responder::conformance::CommandWords& known : responder::conformance::k_commands) {
      known_result = known_result || result == known.result;
    }
    require(known_result, "result is neither a command's nor Bad_Message");
    const std::size_t semicolon = request.find(';');
    require(semicolon != std::string::npos, "a tag on a request without a semicolon");
    require(
        bytes.substr(0, 32) == md5_hex(request.substr(0, semicolon) + std::string(k_secret.view())),
        "tag is not that of the bytes before the first semicolon");
  }

  // Another request in between must change nothing.
  (void)handle_request("x;Version", k_secret);
  require(handle_request(request, k_secret).view() == bytes, "same request, different reply");
  require(model_reply(request) == bytes, "reply differs from the plain model");
  return 0;
}
