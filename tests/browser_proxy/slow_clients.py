"""Clients that connect to a proxy, begin a request head and never end it, as a flood of slow clients does.

slow_clients.py PORT COUNT: prints "ready" once all have connected, and holds them until its input ends.
"""
import resource
import socket
import sys

port, count = int(sys.argv[1]), int(sys.argv[2])
_, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
held = []
for _ in range(count):
    client = socket.create_connection(("127.0.0.1", port))
    client.sendall(b"GET http://site.test/ HTTP/1.1\r\nHost: site.test\r\n")
    held.append(client)
print("ready", flush=True)
sys.stdin.read()
