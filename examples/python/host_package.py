"""A host over the responder package: host_package.py LIBRARY SECRET_FILE RESPONDER"""
import sys

import responder

try:
    with responder.Client.start(sys.argv[3], secret=sys.argv[2], library=sys.argv[1]) as client:
        client.check_version()
        reply = client.send("py-1;Version")
except responder.ResponderError as error:
    sys.exit(f"host_package: {error.message}")
print(f"host_package: {reply.reply.decode()}, tag verified, version {reply.result.decode()[2:]}")
