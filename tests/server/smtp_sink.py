#!/usr/bin/python3
"""A real SMTP server for the mail tests, on 127.0.0.1: plain, STARTTLS or TLS from the first
byte, AUTH LOGIN and PLAIN for one user, with or without 8BITMIME offered. Each received message
is written byte for byte to <out>/<n>.eml, with <out>/<n>.json telling the envelope, the AUTH
mechanism used, whether TLS was on, and the subject and body as Python's email package decodes
them. Prints "PORT <n>" once it listens and runs until it gets SIGTERM."""

import argparse
import email
import email.policy
import json
import os
import signal
import socket
import ssl

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Sink:
    def __init__(self, out, eight_bit_mime):
        self.out = out
        self.eight_bit_mime = eight_bit_mime
        self.count = 0

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        return [r for r in responses if self.eight_bit_mime or r != "250-8BITMIME"]

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        stem = os.path.join(self.out, str(self.count))
        facts = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "auth": session.auth_data if session.authenticated else None,
            "tls": server.transport.get_extra_info("ssl_object") is not None,
            "mail_options": envelope.mail_options,
            "seven_bit": all(b < 0x80 for b in envelope.original_content),
        }
        message = email.message_from_bytes(envelope.original_content, policy=email.policy.default)
        facts["subject"] = str(message["subject"])
        facts["content_type"] = message.get_content_type()
        facts["charset"] = message.get_content_charset()
        facts["transfer_encoding"] = message["content-transfer-encoding"]
        facts["body"] = message.get_content()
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
    parser.add_argument("--no-8bitmime", dest="eight_bit_mime", action="store_false")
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
    controller = Controller(Sink(args.out, args.eight_bit_mime), **options)
    controller.start()
    print("PORT", port, flush=True)
    signal.pause()
    controller.stop()


if __name__ == "__main__":
    main()
