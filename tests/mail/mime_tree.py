"""Prints what Python's own mail parser finds in a message file, as JSON: the top headers by name, and each part
in order with its depth, type, charset, transfer encoding, file name and decoded body."""

import email
import email.policy
import json
import sys

with open(sys.argv[1], "rb") as source:
    message = email.message_from_binary_file(source, policy=email.policy.default)


def depth_walk(part, depth):
    yield depth, part
    if part.is_multipart():
        for child in part.iter_parts():
            yield from depth_walk(child, depth + 1)


parts = []
for depth, part in depth_walk(message, 0):
    entry = {"depth": depth, "type": part.get_content_type(), "charset": part.get_param("charset"),
             "encoding": part.get("Content-Transfer-Encoding"), "disposition": part.get_content_disposition(),
             "filename": part.get_filename()}
    if not part.is_multipart():
        body = part.get_payload(decode=True)
        entry["body"] = body.decode("utf-8") if part.get_content_maintype() == "text" else body.hex()
    parts.append(entry)

headers = {name: str(value) for name, value in message.items()}
print(json.dumps({"headers": headers, "header_names": [name for name, _ in message.items()], "parts": parts,
                  "lines_ok": all(len(line) <= 998 for line in open(sys.argv[1], "rb").read().split(b"\r\n")),
                  "ascii": all(byte < 128 for byte in open(sys.argv[1], "rb").read())}))
