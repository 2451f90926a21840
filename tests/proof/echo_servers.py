"""Mail and MQTT servers for the leak sweep that give back every byte that they were sent: an IMAP server (STARTTLS)
that refuses each login with all that it received, an SMTP server (TLS from the first byte) that refuses each AUTH
the same way, and an MQTT 3.1.1 broker in the clear that takes every login and publishes all that it received to
each filter subscribed. Base64 that a client sent is given back decoded too. Each connection adds a line to
connections.txt in the folder: what it served."""

import argparse
import base64
import binascii
import os
import socket
import ssl
import threading

parser = argparse.ArgumentParser()
parser.add_argument("--folder", required=True)
parser.add_argument("--cert", required=True)
parser.add_argument("--key", required=True)
args = parser.parse_args()

context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(args.cert, args.key)
counting = threading.Lock()


def count(service):
    with counting, open(os.path.join(args.folder, "connections.txt"), "a") as out:
        out.write(service + "\n")


def decoded(text):
    """Every word of the text that is base64, decoded, with control characters as spaces."""
    found = []
    for word in text.split():
        try:
            plain = base64.b64decode(word, validate=True).decode("utf-8", "replace")
        except (binascii.Error, ValueError):
            continue
        found.append("".join(c if c.isprintable() else " " for c in plain))
    return " ".join(found)


def echo_line(received):
    text = received.decode("utf-8", "replace")
    flat = " ".join(text.split())
    return (flat + " | " + decoded(text)).encode()


class Lines:
    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""
        self.received = b""

    def line(self):
        while b"\r\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.buffer += chunk
            self.received += chunk
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line

    def exactly(self, size):
        while len(self.buffer) < size:
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.buffer += chunk
            self.received += chunk
        data, self.buffer = self.buffer[:size], self.buffer[size:]
        return data


def serve_imap(sock):
    count("imap")
    sock.sendall(b"* OK [CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN AUTH=XOAUTH2] echo\r\n")
    lines = Lines(sock)
    while (line := lines.line()) is not None:
        # A literal: the client waits for the go-ahead, unless it is a non-synchronising one.
        while line.endswith(b"}") and b"{" in line:
            size = line[line.rindex(b"{") + 1:-1]
            if not size.endswith(b"+"):
                sock.sendall(b"+ go on\r\n")
            rest = lines.exactly(int(size.rstrip(b"+")))
            more = lines.line()
            if rest is None or more is None:
                return
            line += rest + more
        tag, _, command = line.partition(b" ")
        verb = command.split(b" ")[0].upper()
        if verb == b"CAPABILITY":
            sock.sendall(b"* CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN AUTH=XOAUTH2\r\n" + tag + b" OK done\r\n")
        elif verb == b"STARTTLS":
            sock.sendall(tag + b" OK begin TLS\r\n")
            sock = context.wrap_socket(sock, server_side=True)
            lines = Lines(sock)
        elif verb == b"AUTHENTICATE" and len(command.split(b" ")) < 3:
            sock.sendall(b"+ \r\n")
            if lines.line() is None:
                return
            sock.sendall(tag + b" NO [AUTHENTICATIONFAILED] " + echo_line(lines.received) + b"\r\n")
        elif verb == b"LOGOUT":
            sock.sendall(b"* BYE\r\n" + tag + b" OK bye\r\n")
            return
        else:
            sock.sendall(tag + b" NO [AUTHENTICATIONFAILED] " + echo_line(lines.received) + b"\r\n")


def serve_smtp(sock):
    count("smtp")
    sock = context.wrap_socket(sock, server_side=True)
    sock.sendall(b"220 echo ESMTP\r\n")
    lines = Lines(sock)
    while (line := lines.line()) is not None:
        verb = line.split(b" ")[0].upper()
        words = line.split(b" ")
        if verb in (b"EHLO", b"HELO"):
            sock.sendall(b"250-echo\r\n250-8BITMIME\r\n250 AUTH PLAIN LOGIN XOAUTH2\r\n")
        elif verb == b"AUTH":
            mechanism = words[1].upper() if len(words) > 1 else b""
            if mechanism == b"LOGIN":
                for prompt in ([] if len(words) > 2 else [b"VXNlcm5hbWU6"]) + [b"UGFzc3dvcmQ6"]:
                    sock.sendall(b"334 " + prompt + b"\r\n")
                    if lines.line() is None:
                        return
            elif len(words) < 3:
                sock.sendall(b"334 \r\n")
                if lines.line() is None:
                    return
            sock.sendall(b"535 5.7.8 " + echo_line(lines.received) + b"\r\n")
        elif verb == b"QUIT":
            sock.sendall(b"221 bye\r\n")
            return
        elif verb in (b"RSET", b"NOOP"):
            sock.sendall(b"250 ok\r\n")
        else:
            sock.sendall(b"530 5.7.0 " + echo_line(lines.received) + b"\r\n")


def mqtt_packet(kind, body):
    length = bytearray()
    size = len(body)
    while True:
        digit, size = size % 128, size // 128
        length.append(digit | (0x80 if size else 0))
        if not size:
            return bytes([kind]) + bytes(length) + body


def mqtt_string(text):
    return len(text).to_bytes(2, "big") + text


def serve_mqtt(sock):
    count("mqtt")
    received = b""
    buffer = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return
        received += chunk
        buffer += chunk
        while len(buffer) >= 2:
            size, shift, at = 0, 0, 1
            while at < len(buffer) and buffer[at] & 0x80:
                size += (buffer[at] & 0x7F) << shift
                shift += 7
                at += 1
            if at >= len(buffer):
                break
            size += (buffer[at] & 0x7F) << shift
            if len(buffer) < at + 1 + size:
                break
            kind, body = buffer[0], buffer[at + 1:at + 1 + size]
            buffer = buffer[at + 1 + size:]
            if kind >> 4 == 1:
                sock.sendall(mqtt_packet(0x20, b"\x00\x00"))
            elif kind >> 4 == 3 and (kind >> 1) & 3:
                sock.sendall(mqtt_packet(0x40, body[2 + int.from_bytes(body[:2], "big"):][:2]))
            elif kind >> 4 == 8:
                packet_id, rest, filters = body[:2], body[2:], []
                while len(rest) >= 3:
                    size = int.from_bytes(rest[:2], "big")
                    filters.append(rest[2:2 + size])
                    rest = rest[3 + size:]
                sock.sendall(mqtt_packet(0x90, packet_id + b"\x00" * len(filters)))
                text = received.decode("utf-8", "replace")
                echo = "".join(c if c.isprintable() else " " for c in text).encode() + b" | " + echo_line(received)
                for topic_filter in filters:
                    topic = topic_filter.replace(b"#", b"echo").replace(b"+", b"echo")
                    sock.sendall(mqtt_packet(0x30, mqtt_string(topic) + echo))
            elif kind >> 4 == 12:
                sock.sendall(mqtt_packet(0xD0, b""))
            elif kind >> 4 == 14:
                return


def listen(serve, address="127.0.0.1"):
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((address, 0))
    server.listen(64)

    def accept():
        while True:
            client, _ = server.accept()
            threading.Thread(target=guarded, args=(serve, client), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return server.getsockname()[1]


def guarded(serve, client):
    try:
        serve(client)
    except (OSError, ssl.SSLError, ValueError):
        pass
    finally:
        client.close()


# Ports of its own choosing, which no other test can take first: IMAP, SMTP, MQTT.
print(listen(serve_imap), listen(serve_smtp), listen(serve_mqtt), flush=True)
threading.Event().wait()
