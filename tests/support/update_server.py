#!/usr/bin/env python3
"""An update server for the tests, on loopback, and what it needs.

  update_server.py pki DIR
      Makes in DIR a test certificate authority (ca.crt), a server certificate
      it signed for 127.0.0.1, 127.0.0.2 and localhost (server.crt,
      server.key), and two minisign key pairs without passwords:
      trusted.pub/trusted.key and unknown.pub/unknown.key.

  update_server.py serve --root DIR --ready FILE [--cert CRT --key KEY]
      Serves the files of DIR over HTTP (HTTPS with a certificate), one thread
      per connection, and writes its port to FILE once it listens. Each GET
      is appended to DIR/.requests (its path, one a line). DIR/.rules.json,
      read at every request, changes how a path answers:
        {"/atualiza/x": {"status": 302, "location": "http://127.0.0.2:1/x",
                         "length": "1000000000000000", "send": 100,
                         "trickle_ms": 200, "stall": true}}
      status: the status code (a file that is not there: 404); location: a
      Location header; length: the Content-Length sent in place of the
      file's (null: none); send: bytes of the body sent before the connection
      is closed; trickle_ms: one byte of the body every so many milliseconds;
      stall: nothing after those bytes, the connection held open until the
      client leaves. Ends with SIGTERM.
"""
import argparse
import http.server
import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time


def run(*args, **kwargs):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kwargs)


def make_pki(out):
    os.makedirs(out, exist_ok=True)
    p = lambda name: os.path.join(out, name)
    with open(p("ca.cnf"), "w") as f:
        f.write("[req]\ndistinguished_name=dn\n[dn]\n"
                "[ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                "subjectKeyIdentifier=hash\n"
                "[server]\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,IP:127.0.0.2,DNS:localhost\n"
                "authorityKeyIdentifier=keyid\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    run("openssl", "req", "-x509", *ec, "-keyout", p("ca.key"), "-out", p("ca.crt"), "-days", "3",
        "-subj", "/CN=zolt-pdv test CA", "-config", p("ca.cnf"), "-extensions", "ca")
    run("openssl", "req", "-new", *ec, "-keyout", p("server.key"), "-out", p("server.csr"),
        "-subj", "/CN=127.0.0.1", "-config", p("ca.cnf"))
    run("openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.crt"), "-CAkey", p("ca.key"),
        "-CAcreateserial", "-out", p("server.crt"), "-days", "3", "-extfile", p("ca.cnf"),
        "-extensions", "server")
    for name in ("trusted", "unknown"):
        run("minisign", "-G", "-W", "-f", "-p", p(name + ".pub"), "-s", p(name + ".key"), stdin=subprocess.DEVNULL)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        with Handler.lock:
            with open(os.path.join(self.root, ".requests"), "a") as f:
                f.write(path + "\n")
        try:
            with open(os.path.join(self.root, ".rules.json")) as f:
                rule = json.load(f).get(path, {})
        except (OSError, ValueError):
            rule = {}
        local = os.path.normpath(os.path.join(self.root, path.lstrip("/")))
        body = b""
        status = 404
        if local.startswith(os.path.abspath(self.root) + os.sep) and os.path.isfile(local):
            with open(local, "rb") as f:
                body = f.read()
            status = 200
        status = rule.get("status", status)
        if status == 404 and not body:
            body = b"nao encontrado"
        self.send_response(status)
        if "location" in rule:
            self.send_header("Location", rule["location"])
        length = rule.get("length", len(body))
        if length is not None:
            self.send_header("Content-Length", str(length))
        self.send_header("Connection", "close")
        self.end_headers()
        body = body[: rule.get("send", len(body))]
        if rule.get("stall"):
            try:
                self.wfile.write(body)
                self.wfile.flush()
            except OSError:
                return
            self.hold()
            return
        if "trickle_ms" in rule:
            for i in range(len(body)):
                try:
                    self.wfile.write(body[i : i + 1])
                    self.wfile.flush()
                except OSError:
                    return
                time.sleep(rule["trickle_ms"] / 1000)
        else:
            try:
                self.wfile.write(body)
            except OSError:
                return
        self.close_connection = True

    def hold(self):
        # Until the client gives up (a read returns nothing) or five minutes.
        self.connection.settimeout(0.2)
        end = time.monotonic() + 300
        while time.monotonic() < end:
            try:
                if not self.connection.recv(1):
                    return
            except socket.timeout:
                continue
            except (OSError, ssl.SSLError):
                return


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    tls = None

    def get_request(self):
        sock, addr = super().get_request()
        if self.tls:
            # The handshake is made in the connection's own thread.
            sock = self.tls.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, addr

    def handle_error(self, request, client_address):
        pass  # a client that refused the certificate, or left early


def serve(args):
    Handler.root = os.path.abspath(args.root)
    server = Server((args.host, 0), Handler)
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.tls = ctx
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    tmp = args.ready + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, args.ready)
    server.serve_forever(poll_interval=0.05)


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    pki = sub.add_parser("pki")
    pki.add_argument("dir")
    srv = sub.add_parser("serve")
    srv.add_argument("--root", required=True)
    srv.add_argument("--ready", required=True)
    srv.add_argument("--host", default="127.0.0.1")
    srv.add_argument("--cert")
    srv.add_argument("--key")
    args = parser.parse_args()
    if args.command == "pki":
        make_pki(args.dir)
    else:
        serve(args)


if __name__ == "__main__":
    main()
