// Checks the responder its own build made, through the C++ kit and through the C interface.
//   from_source_host SECRET_FILE [RESPONDER]
// Without RESPONDER, the one this build made ($<TARGET_FILE:responder::responder>).

#include <cstdio>
#include <string>

#include <responder/host/responder_client.h>
#include <responder/host/secret_file.h>
#include <responder/responder_c.h>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: from_source_host SECRET_FILE [RESPONDER]\n");
    return 2;
  }
  const std::string responder = argc == 3 ? argv[2] : FROM_SOURCE_RESPONDER;
  auto secret = responder::read_tag_secret_file(argv[1]);
  if (!secret) {
    std::fprintf(stderr, "from_source_host: %s\n", secret.error().c_str());
    return 2;
  }
  auto client = responder::ResponderClient::start({responder}, secret.value());
  if (!client || !client->check_version()) {
    std::fprintf(stderr, "from_source_host: the C++ kit did not verify %s\n", responder.c_str());
    return 1;
  }
  const char* command[] = {responder.c_str()};
  responder_client* c_client = nullptr;
  const int started = responder_start(command, 1, argv[1], nullptr, &c_client, nullptr);
  const int checked = started < 0 ? started : responder_check_version(c_client, nullptr);
  responder_free(c_client);
  if (checked < 0) {
    std::fprintf(stderr, "from_source_host: the C interface said %s\n",
                 responder_error_kind_name(checked));
    return 1;
  }
  std::printf("from_source_host: responder version 4.4, tag verified by the C++ kit and in C\n");
  return 0;
}
