// Starts a responder, checks its version and tag, and says what it found.
//   example_host RESPONDER SECRET_FILE

#include <cstdio>

#include <responder/host/responder_client.h>
#include <responder/host/secret_file.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: example_host RESPONDER SECRET_FILE\n");
    return 2;
  }
  auto secret = responder::read_tag_secret_file(argv[2]);
  if (!secret) {
    std::fprintf(stderr, "example_host: %s\n", secret.error().c_str());
    return 2;
  }
  auto client = responder::ResponderClient::start({argv[1]}, secret.value());
  if (!client) {
    std::fprintf(stderr, "example_host: %s\n", client.error().c_str());
    return 1;
  }
  auto reply = client->send("42;Version");
  if (!reply) {
    std::fprintf(stderr, "example_host: %s\n", reply.error().c_str());
    return 1;
  }
  auto exit_code = client->close();
  if (reply->verdict != responder::TagVerdict::verified || reply->result != "0;4.4") {
    std::fprintf(stderr, "example_host: unexpected reply (%s): %s\n",
                 responder::describe(reply->verdict), reply->reply.c_str());
    return 1;
  }
  if (!exit_code || exit_code.value() != 0) {
    std::fprintf(stderr, "example_host: the responder did not end cleanly\n");
    return 1;
  }
  std::printf("example_host: responder version 4.4, tag verified\n");
  return 0;
}
