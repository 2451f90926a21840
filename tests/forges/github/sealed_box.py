"""With no argument prints a repository's public key; with a sealed box, what is in it."""
import base64
import sys

from nacl.public import PrivateKey, SealedBox

key = PrivateKey(bytes(range(32)))
if len(sys.argv) == 1:
    sys.stdout.buffer.write(base64.b64encode(bytes(key.public_key)))
else:
    sys.stdout.buffer.write(SealedBox(key).decrypt(base64.b64decode(sys.argv[1])))
