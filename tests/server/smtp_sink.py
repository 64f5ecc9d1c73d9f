#!/usr/bin/python3
"""A real SMTP server for the mail tests, on 127.0.0.1: plain, STARTTLS or TLS from the first
byte, AUTH LOGIN and PLAIN for one user. Each received message is written byte for byte to
<out>/<n>.eml, with <out>/<n>.json telling the envelope, the AUTH mechanism used and whether TLS
was on. Prints "PORT <n>" once it listens and runs until it gets SIGTERM."""

import argparse
import json
import os
import signal
import socket
import ssl

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Sink:
    def __init__(self, out):
        self.out = out
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        stem = os.path.join(self.out, str(self.count))
        facts = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "auth": session.auth_data if session.authenticated else None,
            "tls": server.transport.get_extra_info("ssl_object") is not None,
        }
        with open(stem + ".json.tmp", "w") as f:
            json.dump(facts, f)
        with open(stem + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content)
        os.rename(stem + ".json.tmp", stem + ".json")
        os.rename(stem + ".eml.tmp", stem + ".eml")
        return "250 OK queued"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["plain", "starttls", "implicit"], required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--out", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    args = parser.parse_args()

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == args.user.encode()
              and auth_data.password == args.password.encode())
        return AuthResult(success=ok, auth_data=mechanism)

    context = None
    if args.mode != "plain":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    with socket.socket() as probe:  # a free port; aiosmtpd needs one before it starts
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]

    options = dict(hostname="127.0.0.1", port=port, authenticator=authenticator, auth_require_tls=False,
                   server_hostname="sink.test")
    if args.mode == "starttls":
        options["tls_context"] = context
    elif args.mode == "implicit":
        options["ssl_context"] = context
    signal.signal(signal.SIGTERM, lambda *_: None)  # wakes pause() below, so the server stops cleanly
    controller = Controller(Sink(args.out), **options)
    controller.start()
    print("PORT", port, flush=True)
    signal.pause()
    controller.stop()


if __name__ == "__main__":
    main()
