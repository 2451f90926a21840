"""Takes one upload and serves as many bytes back, holding neither in memory. Writes its address to the given file."""
import http.server
import os
import sys

PIECE = 1 << 20


class Handler(http.server.BaseHTTPRequestHandler):
    received = 0

    def do_POST(self):
        for _ in range(int(self.headers["Content-Length"]) // PIECE):
            Handler.received += len(self.rfile.read(PIECE))
        self.send_response(201)
        self.end_headers()

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", Handler.received)
        self.end_headers()
        for _ in range(Handler.received // PIECE):
            self.wfile.write(bytes(PIECE))


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[1] + ".new", "w") as file:
    file.write(f"http://127.0.0.1:{server.server_port}")
os.rename(file.name, sys.argv[1])
server.handle_request()
server.handle_request()
