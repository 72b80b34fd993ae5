#!/usr/bin/python3
"""A platform URL service on loopback that takes its time: every POST is answered with
--reply after --delay seconds. Counts requests in --count-file. Exits by itself after
--lifetime seconds."""
import argparse
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--address", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--reply", required=True)
    ap.add_argument("--delay", type=float, default=0.0)
    ap.add_argument("--count-file", required=True)
    ap.add_argument("--lifetime", type=float, default=120.0)
    args = ap.parse_args()
    lock = threading.Lock()
    count = [0]

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            self.rfile.read(int(self.headers.get("Content-Length", "0")))
            with lock:
                count[0] += 1
                with open(args.count_file, "w") as f:
                    f.write(str(count[0]))
            time.sleep(args.delay)
            reply = args.reply.encode("utf-8")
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
    httpd.serve_forever(poll_interval=0.1)


if __name__ == "__main__":
    main()
