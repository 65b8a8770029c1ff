"""A host of ten lines over the responder package: host_package.py LIBRARY SECRET_FILE RESPONDER"""
import sys

import responder

library, secret, program = sys.argv[1:4]
with responder.Client.start(program, secret=secret, library=library) as client:
    reply = client.send("7;Version")
    print(reply.reply.decode(), "(tag verified)" if reply.verdict == responder.Verdict.VERIFIED else "")
sys.exit(0 if reply.verdict == responder.Verdict.VERIFIED else 1)
