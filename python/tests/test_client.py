"""The blocking client against the real responder and the fakes: each case a row."""

from __future__ import annotations

import time
from collections.abc import Callable
from dataclasses import dataclass
from pathlib import Path

import pytest

import responder
from responder import Client, Reply, Verdict

from .conftest import Kit


@dataclass(frozen=True)
class Case:
    name: str
    # The command, from the kit; the secret file the client reads.
    command: Callable[[Kit], list[str]]
    request: bytes | str
    # The reply's verdict, result and bytes (None: any), or the error the send raises.
    verdict: Verdict | None = None
    result: bytes | None = None
    reply: bytes | None = None
    raises: type[responder.ResponderError] | None = None
    # What the next send raises, once this one is over (None: it is answered).
    then: type[responder.ResponderError] | None = None
    timeout: float | None = 5.0


def real(kit: Kit) -> list[str]:
    return [kit.responder]


def fake(*words: str) -> Callable[[Kit], list[str]]:
    return lambda kit: [kit.fake, *[kit.secret if word == "SECRET" else word for word in words]]


CASES = [
    Case("verified", real, "7;Version", Verdict.VERIFIED, b"0;4.4"),
    Case("verified, the request as text", real, "8;Version", Verdict.VERIFIED, b"0;4.4"),
    Case("untagged", real, b"7", Verdict.UNTAGGED, b"Bad_Message", b"Bad_Message"),
    Case("a NUL in the reply, kept", fake("echo"), b"7;Ver\0sion", Verdict.NOT_VERIFIED, b"",
         b"7;Ver\0sion", then=responder.OutOfStep),
    Case("two replies in one read, then out of step", fake("twice", "SECRET"), "7;Version",
         Verdict.NOT_VERIFIED, b"", then=responder.OutOfStep),
    Case("a verified other version", fake("other-version", "SECRET"), "7;Version",
         Verdict.VERIFIED, b"0;9.9"),
    Case("ended", fake("exit", "3"), "7;Version", raises=responder.Ended, then=responder.Ended),
    Case("timed out, then out of step", fake("sleep"), "7;Version", raises=responder.TimedOut,
         then=responder.OutOfStep, timeout=0.3),
    Case("a request too long", real, b"7" * 4097, raises=responder.RequestRefused),
]


@pytest.mark.parametrize("case", CASES, ids=[case.name for case in CASES])
def test_each_reply_has_its_verdict(kit: Kit, case: Case) -> None:
    with Client.start(case.command(kit), secret=kit.secret, timeout=case.timeout,
                      library=kit.library) as client:
        if case.raises is not None:
            with pytest.raises(case.raises):
                client.send(case.request)
        else:
            reply = client.send(case.request)
            assert reply.verdict == case.verdict, reply
            assert case.result is None or reply.result == case.result, reply
            assert case.reply is None or reply.reply == case.reply, reply
        if case.then is not None:
            with pytest.raises(case.then):
                client.send("9;Version")
        client.kill()


def test_a_wrong_secret_is_not_verified(kit: Kit, tmp_path: Path) -> None:
    other = tmp_path / "other-secret"
    other.write_text("Other1\n")
    other.chmod(0o600)
    with Client.start(kit.responder, secret=other, library=kit.library) as client:
        reply = client.send("7;Version")
        assert reply.verdict == Verdict.NOT_VERIFIED
        assert reply.result == b""
        assert "another secret" in reply.problem
        with pytest.raises(responder.OutOfStep):
            client.send("8;Version")
        # close() says so too: the client is not waited for, and its responder is killed.
        with pytest.raises(responder.OutOfStep):
            client.close()


def test_a_conversation_ends_with_the_exit_code(kit: Kit) -> None:
    client = Client.start([kit.responder], secret=kit.secret, library=kit.library)
    client.check_version()
    assert client.send("7;Version") == Reply(Verdict.VERIFIED, b"0;4.4", "",
                                             client.send("7;Version").reply)
    assert client.close() == 0
    with pytest.raises(responder.Closed):
        client.send("7;Version")


def test_kill_ends_it_at_once_and_the_block_kills_on_an_exception(kit: Kit) -> None:
    client = Client.start(fake("sleep")(kit), secret=kit.secret, library=kit.library)
    started = time.monotonic()
    client.kill()
    assert time.monotonic() - started < 5
    with pytest.raises(responder.Closed):
        client.send("7;Version")
    with pytest.raises(KeyError):
        with Client.start(fake("sleep")(kit), secret=kit.secret, library=kit.library) as other:
            raise KeyError("the block failed")
    with pytest.raises(responder.Closed):
        other.send("7;Version")


@pytest.mark.parametrize(
    "start, raises",
    [
        (lambda kit: Client.start("/nonexistent/responder", secret=kit.secret,
                                  library=kit.library), responder.CannotStart),
        (lambda kit: Client.start(kit.responder, secret="/nonexistent/secret",
                                  library=kit.library), responder.BadSecret),
        (lambda kit: Client.start(kit.responder, secret=kit.secret, timeout=0,
                                  library=kit.library), responder.RequestRefused),
    ],
    ids=["no such program", "no such secret file", "a zero timeout"],
)
def test_a_start_that_cannot_be_says_why(
    kit: Kit, start: Callable[[Kit], Client], raises: type[responder.ResponderError]
) -> None:
    with pytest.raises(raises) as caught:
        start(kit)
    assert caught.value.message
    assert caught.value.kind == raises.kind


def test_a_library_not_found_names_each_place(tmp_path: Path) -> None:
    missing = tmp_path / "libresponder_c.so.1"
    with pytest.raises(responder.LibraryError, match=str(missing)):
        responder.load(missing)


def test_close_tells_bytes_written_after_the_last_reply(kit: Kit) -> None:
    client = Client.start(fake("again", "5", "SECRET")(kit), secret=kit.secret,
                          library=kit.library)
    assert client.send("7;Version").verdict == Verdict.VERIFIED
    # The fake writes the second copy before it reads again, so before it sees its input end.
    with pytest.raises(responder.WrongReply):
        client.close()


def test_set_timeout_bounds_the_next_call(kit: Kit) -> None:
    with Client.start(fake("sleep")(kit), secret=kit.secret, library=kit.library) as client:
        client.set_timeout(0.2)
        started = time.monotonic()
        with pytest.raises(responder.TimedOut):
            client.send("7;Version")
        assert time.monotonic() - started >= 0.2
        client.kill()
