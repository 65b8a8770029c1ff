#!/usr/bin/env python3
"""An asyncio host over the responder package: several responders driven from one event loop.

    host_asyncio.py [--timeout MS] LIBRARY SECRET_FILE COMMAND [+ COMMAND]...

LIBRARY is lib/libresponder_c.so.1 of the Linux package. Each COMMAND (a responder, or a
launcher and its arguments) is started and sent one version request with AsyncClient.send(),
which awaits the client's wait handle on the loop and keeps no timer of its own: the handle is
ready when the reply has come, when the output has ended, when captured standard error has
bytes and when the timeout has passed, so each outcome reaches the loop as it happens. One
responder that never answers holds up none of the others; its timeout is simply the last line.
Exits 0 when every reply was verified, 1 otherwise, 2 on a wrong command line.
"""

import asyncio
import sys

import responder


def commands(words):
    """COMMAND [+ COMMAND]... as lists of words."""
    groups = [[]]
    for word in words:
        if word == "+":
            groups.append([])
        else:
            groups[-1].append(word)
    return groups if all(groups) else None


async def ask(index, client):
    """One version request; says its outcome as it comes, so the lines are in that order."""
    try:
        reply = await client.send(f"asyncio-{index};Version")
    except responder.ResponderError as error:
        print(f"responder {index}: {error.message}", flush=True)
        return False
    if reply.verdict != responder.Verdict.VERIFIED:
        print(f"responder {index}: tag not verified: {reply.problem}", flush=True)
        return False
    print(f"responder {index}: tag verified, {reply.result.decode()}", flush=True)
    return True


async def run(library, secret_file, groups, timeout):
    clients = []
    try:
        for index, group in enumerate(groups):
            try:
                clients.append(responder.AsyncClient.start(group, secret=secret_file,
                                                           timeout=timeout, library=library))
            except responder.ResponderError as error:
                print(f"responder {index}: cannot start: {error.message}")
                return 1
        verified = await asyncio.gather(*(ask(i, client) for i, client in enumerate(clients)))
        # A close for a responder that answered, a kill for one that did not.
        for index, (client, answered) in enumerate(zip(clients, verified)):
            if answered:
                try:
                    print(f"responder {index}: closed, exit code {client.close()}")
                except responder.ResponderError as error:
                    print(f"responder {index}: close: {error.message}")
            else:
                client.kill()
                print(f"responder {index}: killed")
        return 0 if all(verified) else 1
    finally:
        for client in clients:
            client.kill()


def main(argv):
    timeout = responder.DEFAULT_TIMEOUT
    if len(argv) > 2 and argv[1] == "--timeout":
        if not argv[2].isdigit() or not 0 < int(argv[2]) < 0xFFFFFFFF:
            print(f"host_asyncio: --timeout takes milliseconds, 1 or more: {argv[2]}",
                  file=sys.stderr)
            return 2
        timeout = int(argv[2]) / 1000
        argv = argv[:1] + argv[3:]
    groups = commands(argv[3:]) if len(argv) > 3 else None
    if groups is None:
        print("usage: host_asyncio.py [--timeout MS] LIBRARY SECRET_FILE COMMAND [+ COMMAND]...",
              file=sys.stderr)
        return 2
    try:
        responder.load(argv[1])
    except responder.LibraryError as error:
        print(f"host_asyncio: {error}", file=sys.stderr)
        return 1
    return asyncio.run(run(argv[1], argv[2], groups, timeout))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
