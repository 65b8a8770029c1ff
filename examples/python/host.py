#!/usr/bin/env python3
"""A host for the responder in Python 3 with its standard library alone, written from the
README's protocol section: it starts the responder, sends requests, and verifies each reply.

    python3 examples/python/host.py RESPONDER SECRET_FILE [REQUEST...]

Without requests it checks the version with a fresh identifier. It prints each request, the
reply and the verdict, and exits 0 when every reply verified (or was the untagged answer to a
request without a command), 1 otherwise, 2 for a bad secret file.
"""

import hashlib
import os
import re
import subprocess
import sys

MAX_REQUEST = 4096
MAX_REPLY = 44
BAD_MESSAGE = b"Bad_Message"
RESULT = re.compile(rb"(Bad_Message|[0-9]+(;[^\r\n]*)?)\Z")
TAG = re.compile(rb"[0-9a-f]{32}\Z")


def read_secret(path):
    with open(path, "rb") as secret_file:
        text = secret_file.read(16)
    for ending in (b"\r\n", b"\n", b""):
        if text.endswith(ending):
            secret = text[: len(text) - len(ending)]
            if len(secret) == 6 and secret.isascii() and secret.isalnum():
                return secret
    raise ValueError(f"secret file '{path}' must hold six ASCII letters or digits")


def fields(request):
    """The responder's split: trailing CR and LF trimmed, then fields at semicolons."""
    trimmed = request.rstrip(b"\r\n") or request
    parts = trimmed.split(b";")
    if trimmed.endswith(b";"):
        parts.pop()
    return parts if trimmed else []


def tag(identifier, secret):
    return hashlib.md5(identifier + secret).hexdigest().encode()


def one_reply(data):
    if len(data) > MAX_REPLY:
        return False
    if data == BAD_MESSAGE:
        return True
    return (len(data) > 33 and TAG.match(data[:32]) is not None and data[32:33] == b";"
            and RESULT.match(data[33:]) is not None)


def verdict(request, reply, secret):
    """("verified" | "untagged" | "not verified", result or None)."""
    if not one_reply(reply):
        return "not verified", None
    parts = fields(request)
    if reply == BAD_MESSAGE:
        return ("untagged", BAD_MESSAGE) if len(parts) < 2 else ("not verified", None)
    if len(parts) < 2 or reply[:32] != tag(parts[0], secret):
        return "not verified", None
    return "verified", reply[33:]


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[3].strip(), file=sys.stderr)
        return 2
    try:
        secret = read_secret(argv[2])
    except (OSError, ValueError) as error:
        print(f"host.py: {error}", file=sys.stderr)
        return 2
    requests = [a.encode() for a in argv[3:]] or [os.urandom(8).hex().encode() + b";Version"]
    child = subprocess.Popen([argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    status = 0
    for request in requests:
        if not 1 <= len(request) <= MAX_REQUEST:
            print(f"host.py: a request must be 1 to {MAX_REQUEST} bytes", file=sys.stderr)
            status = 1
            continue
        # One write, one read: whatever one read returns is one request, and one reply.
        os.write(child.stdin.fileno(), request)
        reply = os.read(child.stdout.fileno(), 65536)
        if not reply:
            print("host.py: the responder ended instead of replying", file=sys.stderr)
            status = 1
            break
        judged, result = verdict(request, reply, secret)
        if judged == "not verified":
            status = 1
        print(f"{request!r} -> {reply!r} ({judged}{', result ' + repr(result) if result else ''})")
    child.stdin.close()
    if child.wait() != 0:
        print(f"host.py: the responder exited with {child.returncode}", file=sys.stderr)
        status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
