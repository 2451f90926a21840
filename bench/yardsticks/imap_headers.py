"""The bare client: logs in over TLS, fetches the header fields that Tavik synchronises, and prints the seconds the
exchange took. Arguments: port, CA file, user, password, count."""
import imaplib
import ssl
import sys
import time

import socket


class Client(imaplib.IMAP4_SSL):
    """Reaches the server on loopback and checks its certificate for the name it has, as Tavik does."""

    def _create_socket(self, timeout):
        raw = socket.create_connection(("127.0.0.1", self.port), timeout)
        return self.ssl_context.wrap_socket(raw, server_hostname="mail.test")


port, ca_file, user, password, count = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
context = ssl.create_default_context(cafile=ca_file)
start = time.monotonic()
client = Client("mail.test", int(port), ssl_context=context)
client.login(user, password)
client.select("INBOX")
status, answers = client.fetch(f"1:{count}", "(UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])")
fetched = sum(1 for answer in answers if isinstance(answer, tuple))
client.logout()
if status != "OK" or fetched != count:
    sys.exit(f"fetched {fetched} of {count}: {status}")
print(time.monotonic() - start)
