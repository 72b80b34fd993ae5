#!/usr/bin/python3
"""A stand-in for a platform's URL service on loopback.

Records every request it receives (one JSON object per line in --record) and
answers POST /api/v1/isc with --reply, or, for a channel named in --urls (a JSON
object from channel to URL), with {"previewurl": that URL}. --silent accepts connections and never
answers. Exits by itself after --lifetime seconds.
"""
import argparse
import json
import socket
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--address", default="127.0.0.1")
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--record", required=True)
    ap.add_argument("--reply", default='{"previewurl":""}')
    ap.add_argument("--urls", default="{}")
    ap.add_argument("--silent", action="store_true")
    ap.add_argument("--delay", type=float, default=0.0, help="seconds before each answer")
    ap.add_argument("--lifetime", type=float, default=120.0)
    args = ap.parse_args()

    lock = threading.Lock()
    urls = json.loads(args.urls)

    if args.silent:
        srv = socket.socket()
        srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        srv.bind((args.address, args.port))
        srv.listen(16)
        open(args.record + ".ready", "w").close()
        held = []
        srv.settimeout(0.2)
        end = time.time() + args.lifetime
        while time.time() < end:
            try:
                conn, _ = srv.accept()
                held.append(conn)
            except socket.timeout:
                pass
        return

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length).decode("utf-8", "replace")
            entry = {
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body,
            }
            with lock, open(args.record, "a") as f:
                f.write(json.dumps(entry) + "\n")
            time.sleep(args.delay)
            reply = args.reply
            try:
                channel = json.loads(body).get("channel")
            except (ValueError, AttributeError):
                channel = None
            if isinstance(channel, str) and channel in urls:
                reply = json.dumps({"previewurl": urls[channel]})
            reply = reply.encode("utf-8")
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        def log_message(self, *a):
            pass

    httpd = ThreadingHTTPServer((args.address, args.port), Handler)
    httpd.daemon_threads = True
    threading.Timer(args.lifetime, httpd.shutdown).start()
    open(args.record + ".ready", "w").close()
    httpd.serve_forever(poll_interval=0.1)


if __name__ == "__main__":
    main()
