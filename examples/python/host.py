#!/usr/bin/env python3
"""A host for the responder in Python 3 with its standard library alone, written from the
README's protocol section: it starts the responder, sends requests, and verifies each reply.

    python3 examples/python/host.py [--timeout MS] SECRET_FILE RESPONDER [REQUEST...]

Without requests it checks the version with a fresh identifier. It prints each request, the
reply and the verdict, and exits 0 when every reply verified (or was the untagged answer to a
request without a command), 1 otherwise, 2 for bad arguments or a bad secret file.

Every wait has a deadline (--timeout in milliseconds, 10000 unless given). The responder's output is read
by a thread of its own into a queue, which the main thread waits on with a timeout: that works
on Windows too, where select() takes no pipes. Before each write the queue is looked at: bytes
nobody asked for are a late or doubled reply, and the conversation is then out of step. A
responder that is gone shows as a broken pipe on the write, or as the end of its output. On any
of these the responder is killed and the host stops: what it owes may never come.
"""

import hashlib
import os
import queue
import re
import signal
import stat
import subprocess
import sys
import threading

MAX_REQUEST = 4096
MAX_REPLY = 44
DEFAULT_TIMEOUT_MS = 10000
BAD_MESSAGE = b"Bad_Message"
RESULT = re.compile(rb"(Bad_Message|[0-9]+(;[^\r\n]*)?)\Z")
TAG = re.compile(rb"[0-9a-f]{32}\Z")


def read_secret(path):
    # Opened without waiting (a FIFO would wait for a writer), then held to a regular file.
    fd = os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_BINARY", 0))
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise ValueError(f"secret file '{path}' is not a regular file")
        text = os.read(fd, 16)
    finally:
        os.close(fd)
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
    """("verified" | "untagged" | "not verified", result or None, why not verified or None)."""
    if not one_reply(reply):
        return ("not verified", None,
                "not one reply: 32 hex digits, ';' and a result, or Bad_Message, in at most "
                f"{MAX_REPLY} bytes")
    parts = fields(request)
    if reply == BAD_MESSAGE:
        if len(parts) < 2:
            return "untagged", BAD_MESSAGE, None
        return "not verified", None, "an untagged Bad_Message for a request with a command"
    if len(parts) < 2:
        return "not verified", None, "a tagged reply to a request without a command"
    if reply[:32] != tag(parts[0], secret):
        return ("not verified", None,
                "the tag is not this identifier's under this secret: another secret, or the "
                "reply to another request")
    return "verified", reply[33:], None


class Responder:
    """The responder as a child process, its output read by a thread into a queue."""

    def __init__(self, program):
        # On POSIX the responder leads a session, and so a process group, of its own, so that a
        # kill reaches whatever it started too. (On Windows, Popen.kill() ends the responder
        # alone: a tree needs a job object, which the standard library does not offer.)
        self.child = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      start_new_session=os.name == "posix")
        self.replies = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            data = os.read(self.child.stdout.fileno(), 65536)
            self.replies.put(data)
            if not data:
                return

    def unasked(self):
        """Bytes that came before a request was sent (a late or doubled reply), or b"" for none.
        The end of the output is not such bytes: it is left for the next read to find."""
        try:
            data = self.replies.get_nowait()
        except queue.Empty:
            return b""
        if not data:
            self.replies.put(data)
        return data

    def send(self, request, timeout):
        """The one read that answers one write, b"" when the responder ended, None on time-out."""
        os.write(self.child.stdin.fileno(), request)  # 4096 bytes at most: a pipe takes them
        try:
            return self.replies.get(timeout=timeout)
        except queue.Empty:
            return None

    def close(self, timeout):
        """Its exit code, or None when it did not end in time (it is killed then)."""
        self.child.stdin.close()
        try:
            return self.child.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            return None

    def kill(self):
        # The group is signalled only while the responder is unreaped: until then its id, and
        # its group's, cannot be another process's.
        if os.name == "posix" and self.child.returncode is None:
            try:
                os.killpg(self.child.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.child.kill()
        self.child.wait()


def parse_arguments(argv):
    arguments = argv[1:]
    timeout = DEFAULT_TIMEOUT_MS / 1000
    if arguments[:1] == ["--timeout"]:
        if len(arguments) < 2 or not arguments[1].isdigit() or int(arguments[1]) == 0:
            return None
        timeout = int(arguments[1]) / 1000
        arguments = arguments[2:]
    if len(arguments) < 2:
        return None
    return timeout, arguments[1], arguments[0], [a.encode() for a in arguments[2:]]


def main(argv):
    parsed = parse_arguments(argv)
    if parsed is None:
        print(__doc__.strip().splitlines()[3].strip(), file=sys.stderr)
        return 2
    timeout, program, secret_path, requests = parsed
    try:
        secret = read_secret(secret_path)
    except (OSError, ValueError) as error:
        print(f"host.py: {error}", file=sys.stderr)
        return 2
    requests = requests or [os.urandom(8).hex().encode() + b";Version"]
    try:
        responder = Responder(program)
    except OSError as error:
        print(f"host.py: cannot start {program!r}: {error.strerror or error}", file=sys.stderr)
        return 1
    status = 0
    for request in requests:
        if not 1 <= len(request) <= MAX_REQUEST:
            print(f"host.py: a request must be 1 to {MAX_REQUEST} bytes", file=sys.stderr)
            status = 1
            continue
        if responder.unasked():
            print("host.py: the responder wrote bytes nobody asked for: out of step", file=sys.stderr)
            responder.kill()
            return 1
        # One write, one read: whatever one read returns is one request, and one reply.
        try:
            reply = responder.send(request, timeout)
        except OSError:  # a broken pipe: the responder is gone
            reply = b""
        if reply is None:
            print(f"host.py: no reply within {timeout * 1000:g} ms: out of step", file=sys.stderr)
            responder.kill()
            return 1
        if not reply:
            print("host.py: the responder ended instead of replying", file=sys.stderr)
            status = 1
            break
        judged, result, why = verdict(request, reply, secret)
        said = f", result {result!r}" if result else f": {why}" if why else ""
        print(f"{request!r} -> {reply!r} ({judged}{said})")
        if judged == "not verified":
            # What was read is not this request's answer, which may still come.
            responder.kill()
            return 1
    code = responder.close(timeout)
    if code is None:
        print(f"host.py: the responder did not end within {timeout:g} s", file=sys.stderr)
        return 1
    if code != 0:
        print(f"host.py: the responder exited with {code}", file=sys.stderr)
        status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
