/* A host in C99 over the kit's C interface, built against the installed package:
 *
 *   c_host [--timeout MS] SECRET_FILE COMMAND [+ COMMAND]...
 *
 * Each COMMAND is a responder's program and its arguments; a lone "+" starts the next. The
 * first responder gets every blocking call. Then one thread sends to all of them at once and
 * waits on their handles together (poll() on POSIX, WaitForMultipleObjects() on Windows), so a
 * responder that never answers holds up none of the others: each reply is printed as it comes,
 * and the silent one's timeout last. Exits 0 when every responder answered with a verified
 * tag, 1 when one did not, 2 on a wrong command line.
 */
#include <responder/responder_c.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#endif

#define MAX_RESPONDERS 32

struct responder_slot {
  const char** command;
  size_t count;
  responder_client* client;
  char request[32];
  int pending; /* a send begun and not yet taken */
  int verified;
};

static void say_error(const char* what, const responder_error* error) {
  fprintf(stderr, "c_host: %s: %s (%s)\n", what, error->message,
          responder_error_kind_name(error->kind));
}

/* Every blocking call on one responder: the version check, one send judged, the timeout. */
static int blocking_calls(responder_client* client, uint32_t timeout_ms) {
  responder_error error;
  responder_reply reply;
  char bytes[RESPONDER_READ_SIZE];
  int rc;
  /* No responder_error: a failure's return value is the negative of its kind. */
  rc = responder_set_timeout(client, timeout_ms, NULL);
  if (rc < 0) {
    fprintf(stderr, "c_host: set_timeout: %s\n", responder_error_kind_name(rc));
    return 0;
  }
  if (responder_check_version(client, &error) != RESPONDER_OK) {
    say_error("check_version", &error);
    return 0;
  }
  responder_reply_init(&reply);
  reply.bytes = bytes;
  reply.bytes_capacity = sizeof bytes;
  if (responder_send(client, "c-host;Version", 14, &reply, &error) != RESPONDER_OK) {
    say_error("send", &error);
    return 0;
  }
  if (reply.verdict != RESPONDER_VERIFIED) {
    fprintf(stderr, "c_host: %s: %s\n", responder_verdict_name(reply.verdict), reply.problem);
    return 0;
  }
  printf("c_host: responder version %s, tag verified, %lu bytes\n", reply.result + 2,
         (unsigned long)reply.bytes_size);
  return 1;
}

/* Takes what the responder in `slot` has: a reply, or the end of its send's timeout. */
static void take(struct responder_slot* slot, size_t index) {
  responder_reply reply;
  responder_error error;
  int status;
  responder_reply_init(&reply);
  status = responder_take_reply(slot->client, &reply, &error);
  if (status == RESPONDER_PENDING) {
    return;
  }
  slot->pending = 0;
  if (status != RESPONDER_OK) {
    printf("responder %lu: %s\n", (unsigned long)index, error.message);
  } else if (reply.verdict != RESPONDER_VERIFIED) {
    printf("responder %lu: %s: %s\n", (unsigned long)index, responder_verdict_name(reply.verdict),
           reply.problem);
  } else {
    printf("responder %lu: tag verified, %s\n", (unsigned long)index, reply.result);
    slot->verified = 1;
  }
  fflush(stdout);
}

/* Waits for any pending responder's handle, with no interval of its own: a handle is ready for
 * its reply, for the end of its output, for its captured standard error and for its timeout,
 * so the wait ends for every outcome. Then takes from those that are ready. Returns how many
 * were pending. */
static size_t wait_round(struct responder_slot* slots, size_t count) {
  size_t i;
  size_t waiting = 0;
#ifdef _WIN32
  HANDLE handles[MAX_RESPONDERS];
  size_t owners[MAX_RESPONDERS];
  for (i = 0; i < count; ++i) {
    if (slots[i].pending) {
      handles[waiting] = (HANDLE)responder_wait_handle(slots[i].client);
      owners[waiting++] = i;
    }
  }
  if (waiting == 0) {
    return 0;
  }
  WaitForMultipleObjects((DWORD)waiting, handles, FALSE, INFINITE);
  for (i = 0; i < waiting; ++i) {
    if (WaitForSingleObject(handles[i], 0) == WAIT_OBJECT_0) {
      take(&slots[owners[i]], owners[i]);
    }
  }
#else
  struct pollfd entries[MAX_RESPONDERS];
  size_t owners[MAX_RESPONDERS];
  for (i = 0; i < count; ++i) {
    if (slots[i].pending) {
      entries[waiting].fd = (int)responder_wait_handle(slots[i].client);
      entries[waiting].events = POLLIN;
      entries[waiting].revents = 0;
      owners[waiting++] = i;
    }
  }
  if (waiting == 0) {
    return 0;
  }
  poll(entries, (nfds_t)waiting, -1);
  for (i = 0; i < waiting; ++i) {
    if (entries[i].revents != 0) {
      take(&slots[owners[i]], owners[i]);
    }
  }
#endif
  /* The silent ones: their take says timed out once their timeout has passed. */
  for (i = 0; i < count; ++i) {
    if (slots[i].pending) {
      take(&slots[i], i);
    }
  }
  waiting = 0;
  for (i = 0; i < count; ++i) {
    waiting += slots[i].pending ? 1u : 0u;
  }
  return waiting;
}

/* Ends one responder: a close for one that answered, a kill for one that did not. */
static void finish(struct responder_slot* slot, size_t index) {
  responder_error error;
  char output[256];
  uint64_t total = 0;
  size_t kept;
  int exit_code = -1;
  if (slot->verified) {
    if (responder_close(slot->client, &exit_code, &error) == RESPONDER_OK) {
      printf("responder %lu: closed, exit code %d\n", (unsigned long)index, exit_code);
    } else {
      printf("responder %lu: close: %s\n", (unsigned long)index, error.message);
    }
  } else if (responder_kill(slot->client, &error) == RESPONDER_OK) {
    printf("responder %lu: killed\n", (unsigned long)index);
  }
  kept = responder_error_output(slot->client, output, sizeof output, &total);
  if (total != 0) {
    printf("responder %lu: wrote %lu bytes on standard error, %lu kept\n", (unsigned long)index,
           (unsigned long)total, (unsigned long)kept);
  }
  responder_free(slot->client);
  slot->client = NULL;
}

int main(int argc, char** argv) {
  struct responder_slot slots[MAX_RESPONDERS];
  size_t count = 0;
  size_t i;
  int first = 1;
  int all_verified = 1;
  uint32_t timeout_ms = RESPONDER_DEFAULT_TIMEOUT_MS;
  const char* secret_file;
  responder_options options;
  responder_error error;

  if (argc > 2 && strcmp(argv[1], "--timeout") == 0) {
    timeout_ms = (uint32_t)strtoul(argv[2], NULL, 10);
    argv += 2;
    argc -= 2;
  }
  if (argc < 3) {
    fprintf(stderr, "usage: c_host [--timeout MS] SECRET_FILE COMMAND [+ COMMAND]...\n");
    return 2;
  }
  secret_file = argv[1];
  /* Split the commands at each lone "+", in place: argv is ours to change. */
  for (i = 2; i < (size_t)argc && count < MAX_RESPONDERS; ++i) {
    if (strcmp(argv[i], "+") == 0) {
      argv[i] = NULL;
      first = 1;
    } else if (first) {
      slots[count].command = (const char**)&argv[i];
      slots[count].count = 0;
      slots[count].client = NULL;
      slots[count].pending = 0;
      slots[count].verified = 0;
      ++count;
      first = 0;
    }
    if (argv[i] != NULL) {
      ++slots[count - 1].count;
    }
  }
  /* The library loaded must be the header's major version, and at least its minor one. */
  if (responder_c_version_number() / 10000 != RESPONDER_C_VERSION_MAJOR ||
      responder_c_version_number() < RESPONDER_C_VERSION_NUMBER) {
    fprintf(stderr, "c_host: built for the C interface %d, but the library is %ld\n",
            RESPONDER_C_VERSION_NUMBER, (long)responder_c_version_number());
    return 1;
  }
  printf("c_host: kit %s\n", responder_version());

  responder_options_init(&options);
  options.capture_error = 1;
  for (i = 0; i < count; ++i) {
    if (responder_start(slots[i].command, slots[i].count, secret_file, &options, &slots[i].client,
                        &error) != RESPONDER_OK) {
      say_error("start", &error);
      while (i > 0) {
        responder_free(slots[--i].client);
      }
      return 1;
    }
  }
  if (!blocking_calls(slots[0].client, timeout_ms)) {
    all_verified = 0;
  }
  for (i = 0; i < count; ++i) {
    responder_set_timeout(slots[i].client, timeout_ms, NULL);
    sprintf(slots[i].request, "%lu;Version", (unsigned long)i);
    if (responder_begin_send(slots[i].client, slots[i].request, strlen(slots[i].request), &error) ==
        RESPONDER_OK) {
      slots[i].pending = 1;
    } else {
      printf("responder %lu: %s\n", (unsigned long)i, error.message);
    }
  }
  while (wait_round(slots, count) > 0) {
  }
  for (i = 0; i < count; ++i) {
    all_verified = all_verified && slots[i].verified;
    finish(&slots[i], i);
  }
  return all_verified ? 0 : 1;
}
