"""Clients that connect to a proxy, begin a request head and never end it, as a flood of slow clients does.

slow_clients.py PORT COUNT: prints "ready" once all have connected, then holds them, and connects again in the place
of each one that the proxy closes, until its input ends.
"""
import resource
import selectors
import socket
import sys

HEAD_START = b"GET http://site.test/ HTTP/1.1\r\nHost: site.test\r\n"

port, count = int(sys.argv[1]), int(sys.argv[2])
_, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
watch = selectors.DefaultSelector()


def connect():
    client = socket.create_connection(("127.0.0.1", port))
    client.sendall(HEAD_START)
    watch.register(client, selectors.EVENT_READ)


for _ in range(count):
    connect()
print("ready", flush=True)
watch.register(sys.stdin, selectors.EVENT_READ)
while True:
    for key, _ in watch.select():
        if key.fileobj is sys.stdin:
            if not sys.stdin.read(1):
                sys.exit(0)
            continue
        try:
            closed = not key.fileobj.recv(4096)
        except ConnectionError:
            closed = True
        if closed:
            watch.unregister(key.fileobj)
            key.fileobj.close()
            connect()
