"""A small HTTP(S) server for the client tests.

Prints its port on the first line of stdout, answers every request with a JSON echo of what it
received, and ends when its stdin closes (so it never outlives the test).

    http_test_server.py [--tls CERT KEY]

Paths: /status/N answers with status N and the body "status N"; /redirect sends a 302 to /echo;
/truncated promises 100 bytes and sends 10; /sized/N answers N bytes of "["; /hang promises 100
bytes and sends one, then nothing; /hanging answers how many /hang requests came; anything else
echoes.
"""
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    lock = threading.Lock()
    hanging = 0  # requests of /hang so far

    def log_message(self, *args):
        pass

    def _answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        if self.path.startswith("/status/"):
            code = int(self.path.split("/")[2].split("?")[0])
            self._send(code, f"status {code}".encode())
            return
        if self.path.startswith("/truncated"):
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"only ten b")
            self.wfile.flush()
            self.close_connection = True
            return
        if self.path.startswith("/hanging"):
            self._send(200, str(Handler.hanging).encode())
            return
        if self.path.startswith("/hang"):
            with Handler.lock:
                Handler.hanging += 1
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"{")
            self.wfile.flush()
            time.sleep(600)
            return
        if self.path.startswith("/sized/"):
            self._send(200, b"[" * int(self.path.split("/")[2]))
            return
        if self.path.startswith("/redirect"):
            self.send_response(302)
            self.send_header("Location", "/echo")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        echo = {
            "method": self.command,
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body,
            "peer_port": self.client_address[1],
        }
        self._send(200, json.dumps(echo).encode())

    def _send(self, code, data):
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = _answer
    do_POST = _answer


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if len(sys.argv) == 4 and sys.argv[1] == "--tls":
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)

    def watch_stdin():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
