#!/usr/bin/python3
"""HTTP and HTTPS test servers on 127.0.0.1 for the service tests.

Started by tests/servers/TestServers.cpp. Makes a CA and a server certificate
(subjectAltName IP:127.0.0.1) in a temporary folder, listens on two free
ports, then talks JSON lines: it prints {"http", "https", "ca"} once, and
answers each command read on standard input with one line. End of input ends it.

Commands:
  {"cmd": "script", "path": P, "answers": [A, ...]}  answers for the target P
      (path with query, else the path alone; percent-decoded before they are
      compared); each request takes the next, the
      last one stays. Unscripted targets get 404.
  {"cmd": "requests"}  every request so far, in arrival order, raw: request
      line, headers in order, body (base64), and whether it came over TLS;
      "sent": body bytes of a flood sent so far.
  {"cmd": "clear"}     forgets requests and answers.

An answer A: "status" (200), "reason" (the standard phrase), "headers" [[name,
value], ...], "body" (base64) and "delivery":
  "sized"    Content-Length and the whole body (the default);
  "chunked"  chunked transfer, "chunk" bytes a chunk (1024 unless given),
             "interval" s between them;
  "trickle"  Content-Length, then "chunk" bytes (1 unless given) every "interval" s;
  "stall"    Content-Length, "after" bytes, then nothing until the peer leaves;
  "cut"      Content-Length, "after" bytes, then the connection is closed;
  "silence"  nothing at all until the peer leaves;
  "flood"    chunked transfer of the body over and over until the peer leaves
             or "after" bytes are sent, then nothing for "interval" s, then
             the connection is closed: a server that would send without end,
             bounded for the machine.
"""
import base64
import http
import http.server
import json
import os
import select
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

LOCK = threading.Lock()
REQUESTS = []
ANSWERS = {}  # target -> list of answers
STOP = threading.Event()


def make_certificates(folder):
    def run(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
        "-subj", "/CN=Zuno Test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(folder, "server.ext"), "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                  "extendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")
    return os.path.join(folder, "ca.pem")


def next_answer(target, path):
    with LOCK:
        answers = ANSWERS.get(target) or ANSWERS.get(path)
        if not answers:
            return {"status": 404}
        return answers.pop(0) if len(answers) > 1 else answers[0]


def wait_for_peer_to_leave(sock, seconds=None):
    """Holds the connection without a word until the peer closes it."""
    deadline = None if seconds is None else time.monotonic() + seconds
    while not STOP.is_set() and (deadline is None or time.monotonic() < deadline):
        try:
            readable, _, _ = select.select([sock], [], [], 0.2)
            if readable and not sock.recv(4096):
                return True
        except (OSError, ValueError):
            return True
    return False


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        if isinstance(self.request, ssl.SSLSocket):
            self.request.settimeout(10)
            self.request.do_handshake()
            self.request.settimeout(None)
        super().setup()

    def log_message(self, *args):
        pass

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                if size == 0:
                    self.rfile.readline()
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        return self.rfile.read(int(self.headers.get("Content-Length", 0)))

    def handle_any(self):
        body = self.read_body()
        self.record = {
            "line": self.requestline,
            "headers": [[n, v] for n, v in self.headers.raw_items()],
            "body": base64.b64encode(body).decode(),
            "https": isinstance(self.request, ssl.SSLSocket),
            "sent": 0,
        }
        with LOCK:
            REQUESTS.append(self.record)
        target = urllib.parse.unquote(self.path)
        self.answer(next_answer(target, target.split("?")[0]))

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = handle_any

    def answer(self, a):
        self.close_connection = True
        delivery = a.get("delivery", "sized")
        if delivery == "silence":
            wait_for_peer_to_leave(self.request)
            return
        status = a.get("status", 200)
        reason = a.get("reason")
        if reason is None:
            try:
                reason = http.HTTPStatus(status).phrase
            except ValueError:
                reason = "Unknown"
        body = base64.b64decode(a.get("body", ""))
        head = "HTTP/1.1 %d %s\r\n" % (status, reason)
        for name, value in a.get("headers", []):
            head += "%s: %s\r\n" % (name, value)
        if delivery in ("chunked", "flood"):
            head += "Transfer-Encoding: chunked\r\n"
        else:
            head += "Content-Length: %d\r\n" % len(body)
        head += "Connection: close\r\n\r\n"
        out = self.wfile
        out.write(head.encode("latin-1"))
        out.flush()
        interval = a.get("interval", 0)
        if delivery == "sized":
            out.write(body)
        elif delivery == "chunked":
            step = a.get("chunk") or 1024
            for i in range(0, len(body), step):
                piece = body[i:i + step]
                out.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                out.flush()
                if interval and wait_for_peer_to_leave(self.request, interval):
                    return
            out.write(b"0\r\n\r\n")
        elif delivery == "trickle":
            step = a.get("chunk") or 1
            for i in range(0, len(body), step):
                if i and wait_for_peer_to_leave(self.request, interval):
                    return
                out.write(body[i:i + step])
                out.flush()
        elif delivery == "flood":
            piece = b"%x\r\n%s\r\n" % (len(body), body)
            try:
                while self.record["sent"] < a.get("after", 0) and not STOP.is_set():
                    out.write(piece)
                    with LOCK:
                        self.record["sent"] += len(body)
                out.flush()
            except OSError:
                return  # the peer left
            if not wait_for_peer_to_leave(self.request, interval):
                self.request.shutdown(socket.SHUT_RDWR)
            return
        elif delivery in ("stall", "cut"):
            out.write(body[:a.get("after", 0)])
            out.flush()
            if delivery == "stall":
                wait_for_peer_to_leave(self.request)
            else:
                self.request.shutdown(socket.SHUT_RDWR)
            return
        out.flush()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that rejects the certificate or leaves early


def serve(context=None):
    server = Server(("127.0.0.1", 0), Handler)
    if context:
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    folder = tempfile.mkdtemp(prefix="zuno-servers-")
    ca = make_certificates(folder)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
    plain, secure = serve(), serve(context)
    print(json.dumps({"http": plain.server_address[1], "https": secure.server_address[1], "ca": ca}),
          flush=True)
    for line in sys.stdin:
        command = json.loads(line)
        reply = {"ok": True}
        with LOCK:
            if command["cmd"] == "script":
                ANSWERS[command["path"]] = list(command["answers"])
            elif command["cmd"] == "requests":
                reply = {"requests": REQUESTS}
            elif command["cmd"] == "clear":
                REQUESTS.clear()
                ANSWERS.clear()
        print(json.dumps(reply), flush=True)
    STOP.set()
    subprocess.run(["rm", "-rf", folder])


if __name__ == "__main__":
    main()
