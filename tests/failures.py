#!/usr/bin/env python3
"""The failed tests in JUnit files (ctest's --output-junit, GoogleTest's --gtest_output=xml).

  failures.py FILE...              a line for each failed test: its name and first failure line
  failures.py --wine-start FILE... the names of the failed tests whose program Wine could not
                                   start at all, one a line; exits 1 if any other test failed
  failures.py --wine-start-output  exits 0 if the output on standard input shows that Wine could
                                   not start its program at all, else 1

A missing or empty file (a run that stopped before it wrote one) holds no failures.
"""

import re
import sys
import xml.etree.ElementTree as tree

# What Wine writes when it cannot start a program at all, before any code of ours runs; and the
# same failure met by a test that starts a program itself: the kit's message for a
# CreateProcessW that Wine failed with ERROR_INTERNAL_ERROR.
WINE_START = re.compile(r"ShellExecuteEx failed|wine: could not load|wine: failed to start|"
                        r"wine client error|wineserver: could not|"
                        r"cannot start '[^']*\.exe': Internal error")
# GoogleTest's "file:line: Failure" and the shell tests' "FAILED: ..." lines.
# GoogleTest's XML gives the place alone on the first line of a failure's message.
FAILURE = re.compile(r"^(.*?:\d+): Failure$|^(.*\.\w+:\d+)$|FAILED: |^test: ")
LIMIT = 300


def cases(path):
    try:
        root = tree.parse(path).getroot()
    except (OSError, tree.ParseError):
        return
    for case in root.iter("testcase"):
        failures = case.findall("failure") + case.findall("error")
        if case.get("status") not in ("fail", "failed") and not failures:
            continue
        name = case.get("name", "?")
        if case.get("classname") and "." not in name and case.get("classname") != name:
            name = case.get("classname") + "." + name
        text = "\n".join(failure.get("message", "") + "\n" + "".join(failure.itertext())
                         for failure in failures)
        out = case.find("system-out")
        if out is not None:
            text += "\n" + "".join(out.itertext())
        yield name, text


def first_failure(text):
    lines = [line.rstrip() for line in text.splitlines() if line.strip()]
    for i, line in enumerate(lines):
        match = FAILURE.search(line)
        if match:
            where = match.group(1) or match.group(2)
            if where:
                # GoogleTest's message takes a few lines: "Expected equality...", the two sides.
                rest = " / ".join(line.strip() for line in lines[i + 1:i + 4]
                                  if not line.startswith("[ "))
                return (where.strip() + ": " + rest)[:LIMIT]
            return line.strip()[:LIMIT]
    return (lines[-1].strip() if lines else "(no output)")[:LIMIT]


def main(arguments):
    if arguments == ["--wine-start-output"]:
        text = sys.stdin.buffer.read().decode(errors="replace")
        return 0 if WINE_START.search(text) else 1
    wine_start = arguments[:1] == ["--wine-start"]
    files = arguments[1:] if wine_start else arguments
    other = False
    for path in files:
        for name, text in cases(path):
            if wine_start:
                if WINE_START.search(text):
                    print(name)
                else:
                    other = True
            else:
                print(f"  {name}: {first_failure(text)}")
    return 1 if other else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
