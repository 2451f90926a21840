"""A real SMTP server for the tests: STARTTLS on one port, TLS from the first byte on another, and a port in the
clear that offers no STARTTLS. Any user logs in with the password through PLAIN or LOGIN, or as the one user
with XOAUTH2 and a bearer token. Each
accepted mail is kept as N.eml beside N.json, which holds its envelope and who sent it."""

import argparse
import asyncio
import base64
import json
import os
import ssl

import logging
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

# The port in TLS from the first byte takes AUTH without STARTTLS, which aiosmtpd warns about each time.
warnings.simplefilter("ignore")
logging.getLogger("mail.log").setLevel(logging.ERROR)

parser = argparse.ArgumentParser()
parser.add_argument("--folder", required=True)
parser.add_argument("--cert", required=True)
parser.add_argument("--key", required=True)
parser.add_argument("--user", required=True)
parser.add_argument("--password", required=True)
parser.add_argument("--stall-data", type=float, default=0,
                    help="seconds to wait, with the mail kept, before accepting it: a client can be killed meanwhile")
parser.add_argument("--token", help="the bearer token that XOAUTH2 takes; without it XOAUTH2 is not offered")
args = parser.parse_args()

received = 0


def authenticator(server, session, envelope, mechanism, auth_data):
    # Any user with the password, so that several accounts can send; who it was is kept with the mail.
    ok = isinstance(auth_data, LoginPassword) and auth_data.password.decode() == args.password
    return AuthResult(success=ok, handled=False, auth_data=auth_data)


class Handler:
    async def handle_DATA(self, server, session, envelope):
        global received
        received += 1
        base = os.path.join(args.folder, str(received))
        with open(base + ".eml.part", "wb") as out:
            out.write(envelope.original_content)
        with open(base + ".json.part", "w") as out:
            json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
                       "login": session.auth_data.login.decode() if isinstance(session.auth_data, LoginPassword)
                       else session.auth_data}, out)
        os.rename(base + ".json.part", base + ".json")
        os.rename(base + ".eml.part", base + ".eml")
        await asyncio.sleep(args.stall_data)
        return "250 OK"


class OauthHandler(Handler):
    async def auth_XOAUTH2(self, server, command):
        if len(command) < 2:
            return AuthResult(success=False, handled=False, message="501 5.5.2 initial response required")
        fields = base64.b64decode(command[1]).decode().split("\x01")
        if fields[:2] == ["user=" + args.user, "auth=Bearer " + args.token]:
            return AuthResult(success=True, auth_data=args.user)
        # As the big providers do: the error as a JSON challenge, then the refusal once the client answers.
        await server.challenge_auth(json.dumps({"status": "401", "schemes": "bearer"}))
        return AuthResult(success=False, handled=False, message="535 5.7.8 Authentication credentials invalid")


def server_context():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    return context


async def main():
    loop = asyncio.get_running_loop()
    handler = OauthHandler() if args.token else Handler()
    common = {"hostname": "mail.test", "authenticator": authenticator, "auth_required": True}
    servers = [
        await loop.create_server(
            lambda: SMTP(handler, tls_context=server_context(), require_starttls=True, **common),
            "127.0.0.1", 0),
        await loop.create_server(
            lambda: SMTP(handler, auth_require_tls=False, **common),
            "127.0.0.1", 0, ssl=server_context()),
        await loop.create_server(lambda: SMTP(handler, **common), "127.0.0.1", 0),
    ]
    # Ports of its own choosing, which no other test can take first: STARTTLS, TLS, plain.
    print(*(server.sockets[0].getsockname()[1] for server in servers), flush=True)
    await asyncio.gather(*(server.serve_forever() for server in servers))


asyncio.run(main())
