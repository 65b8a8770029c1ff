/* A libuv host over the kit's C interface: several responders driven by one uv_loop_t.
 *
 *   uv_host [--timeout MS] SECRET_FILE COMMAND [+ COMMAND]...
 *
 * Each COMMAND is a responder's program and its arguments; a lone "+" starts the next. Every
 * responder is sent one version request with the waitable send, and its wait handle is watched
 * with uv_poll for UV_READABLE. The loop keeps no uv_timer: the handle is ready when the reply
 * has come, when the output has ended, when captured standard error has bytes and when the
 * timeout has passed, so each outcome reaches the loop when it happens, and a responder that
 * never answers holds up none of the others. Each outcome is printed as it comes. Exits 0
 * when every reply was verified, 1 otherwise, 2 on a wrong command line.
 *
 * POSIX: uv_poll_init() takes the descriptor. (On Windows uv_poll takes sockets alone; a
 * Windows host waits on the HANDLE, as examples/c/host.c does.)
 */
/* uv.h names POSIX threads' types, which strict C99 hides without this. */
#define _XOPEN_SOURCE 700

#include <responder/responder_c.h>
#include <uv.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_RESPONDERS 32

struct responder_slot {
  uv_poll_t poll; /* first, so that a uv_handle_t* is a slot* */
  responder_client* client;
  size_t index;
  int watching;
  int verified;
};

static void on_closed(uv_handle_t* handle) {
  (void)handle;
}

/* Stops watching the handle. This comes before responder_close() or responder_free(): the
 * system may give the handle's number to the next descriptor opened, and a poll still
 * registered would watch that. */
static void stop_watching(struct responder_slot* slot) {
  if (slot->watching) {
    uv_poll_stop(&slot->poll);
    uv_close((uv_handle_t*)&slot->poll, on_closed);
    slot->watching = 0;
  }
}

static void on_ready(uv_poll_t* poll, int status, int events) {
  struct responder_slot* slot = (struct responder_slot*)poll;
  responder_reply reply;
  responder_error error;
  int taken;
  (void)status;
  (void)events;
  responder_reply_init(&reply);
  taken = responder_take_reply(slot->client, &reply, &error);
  if (taken == RESPONDER_PENDING) {
    return; /* a wake-up for standard error, which the take drained */
  }
  stop_watching(slot);
  if (taken != RESPONDER_OK) {
    printf("responder %lu: %s\n", (unsigned long)slot->index, error.message);
  } else if (reply.verdict != RESPONDER_VERIFIED) {
    printf("responder %lu: %s: %s\n", (unsigned long)slot->index,
           responder_verdict_name(reply.verdict), reply.problem);
  } else {
    printf("responder %lu: tag verified, %s\n", (unsigned long)slot->index, reply.result);
    slot->verified = 1;
  }
  fflush(stdout);
}

/* Sends the version request and watches the handle; 0 when either failed. */
static int begin(uv_loop_t* loop, struct responder_slot* slot) {
  responder_error error;
  char request[32];
  int failed;
  sprintf(request, "uv-%lu;Version", (unsigned long)slot->index);
  if (responder_begin_send(slot->client, request, strlen(request), &error) != RESPONDER_OK) {
    printf("responder %lu: %s\n", (unsigned long)slot->index, error.message);
    return 0;
  }
  failed = uv_poll_init(loop, &slot->poll, (int)responder_wait_handle(slot->client));
  if (failed == 0) {
    slot->watching = 1;
    failed = uv_poll_start(&slot->poll, UV_READABLE, on_ready);
  }
  if (failed != 0) {
    printf("responder %lu: uv_poll: %s\n", (unsigned long)slot->index, uv_strerror(failed));
    stop_watching(slot);
    return 0;
  }
  return 1;
}

/* A close for a responder that answered, a kill for one that did not; then the free. */
static void finish(struct responder_slot* slot) {
  responder_error error;
  int exit_code = -1;
  if (slot->verified) {
    if (responder_close(slot->client, &exit_code, &error) == RESPONDER_OK) {
      printf("responder %lu: closed, exit code %d\n", (unsigned long)slot->index, exit_code);
    } else {
      printf("responder %lu: close: %s\n", (unsigned long)slot->index, error.message);
    }
  } else if (responder_kill(slot->client, &error) == RESPONDER_OK) {
    printf("responder %lu: killed\n", (unsigned long)slot->index);
  }
  responder_free(slot->client);
  slot->client = NULL;
}

int main(int argc, char** argv) {
  struct responder_slot slots[MAX_RESPONDERS];
  const char** commands[MAX_RESPONDERS];
  size_t sizes[MAX_RESPONDERS];
  size_t count = 0;
  size_t i;
  int first = 1;
  int all_verified = 1;
  unsigned long timeout_ms = RESPONDER_DEFAULT_TIMEOUT_MS;
  responder_options options;
  responder_error error;
  uv_loop_t* loop = uv_default_loop();

  if (argc > 2 && strcmp(argv[1], "--timeout") == 0) {
    char* end = NULL;
    timeout_ms = strtoul(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || timeout_ms == 0 || timeout_ms >= RESPONDER_NO_TIMEOUT) {
      fprintf(stderr, "uv_host: --timeout takes milliseconds, 1 or more: %s\n", argv[2]);
      return 2;
    }
    argv += 2;
    argc -= 2;
  }
  if (argc < 3) {
    fprintf(stderr, "usage: uv_host [--timeout MS] SECRET_FILE COMMAND [+ COMMAND]...\n");
    return 2;
  }
  /* Split the commands at each lone "+", in place: argv is ours to change. */
  for (i = 2; i < (size_t)argc && count < MAX_RESPONDERS; ++i) {
    if (strcmp(argv[i], "+") == 0) {
      argv[i] = NULL;
      first = 1;
    } else if (first) {
      commands[count] = (const char**)&argv[i];
      sizes[count++] = 0;
      first = 0;
    }
    if (argv[i] != NULL) {
      ++sizes[count - 1];
    }
  }

  responder_options_init(&options);
  options.timeout_ms = (uint32_t)timeout_ms;
  options.capture_error = 1;
  for (i = 0; i < count; ++i) {
    memset(&slots[i], 0, sizeof slots[i]);
    slots[i].index = i;
    if (responder_start(commands[i], sizes[i], argv[1], &options, &slots[i].client, &error) !=
        RESPONDER_OK) {
      fprintf(stderr, "uv_host: start: %s\n", error.message);
      while (i > 0) {
        responder_free(slots[--i].client);
      }
      return 1;
    }
  }
  for (i = 0; i < count; ++i) {
    if (!begin(loop, &slots[i])) {
      all_verified = 0;
    }
  }
  uv_run(loop, UV_RUN_DEFAULT); /* returns when no poll is left: every send has its outcome */
  for (i = 0; i < count; ++i) {
    all_verified = all_verified && slots[i].verified;
    finish(&slots[i]);
  }
  uv_loop_close(loop);
  return all_verified ? 0 : 1;
}
