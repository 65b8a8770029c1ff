// Starts a responder, checks its version and tag, and says what it found.
//   example_host SECRET_FILE [RESPONDER]
// Without RESPONDER, the one installed with the package (EXAMPLE_RESPONDER, from CMake's
// responder::responder target).

#include <cstdio>
#include <string>

#include <responder/host/responder_client.h>
#include <responder/host/secret_file.h>

#ifndef EXAMPLE_RESPONDER
#define EXAMPLE_RESPONDER ""
#endif

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: example_host SECRET_FILE [RESPONDER]\n");
    return 2;
  }
  const std::string responder = argc == 3 ? argv[2] : EXAMPLE_RESPONDER;
  auto secret = responder::read_tag_secret_file(argv[1]);
  if (!secret) {
    std::fprintf(stderr, "example_host: %s\n", secret.error().c_str());
    return 2;
  }
  auto client = responder::ResponderClient::start({responder}, secret.value());
  if (!client) {
    std::fprintf(stderr, "example_host: %s\n", client.error().c_str());
    return 1;
  }
  auto reply = client->send("42;Version");
  if (!reply) {
    std::fprintf(stderr, "example_host: %s\n", reply.error().c_str());
    return 1;
  }
  if (reply->verdict != responder::TagVerdict::verified ||
      reply->result != responder::k_version_result) {
    std::fprintf(stderr, "example_host: unexpected reply (%s%s%s)\n",
                 responder::describe(reply->verdict), reply->problem.empty() ? "" : ": ",
                 reply->problem.c_str());
    return 1;
  }
  auto exit_code = client->close();
  if (!exit_code || exit_code.value() != 0) {
    std::fprintf(stderr, "example_host: the responder did not end cleanly\n");
    return 1;
  }
  std::printf("example_host: responder version %.*s, tag verified\n",
              static_cast<int>(responder::k_version_text.size()), responder::k_version_text.data());
  return 0;
}
