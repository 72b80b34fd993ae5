#!/usr/bin/python3
# Stand-in for the display program in launcher tests. It records how it was
# started (argv as bytes, parent, working directory, inherited descriptors) in
# records/<pid>.json of its working directory, then behaves like an instance:
# it listens on the launch description's "hp_port" and answers
# POST /api/v1/closeexe by leaving. Every step is appended to events.log.
# "stub": "silent" in the launch description makes it leave without listening.
# It never lives longer than LIFETIME seconds, whatever happens.
import json
import os
import sys
import time
from http.server import BaseHTTPRequestHandler, HTTPServer

LIFETIME = 40.0
BIND_PATIENCE = 10.0
PREFIX = "monitor://"

started = time.monotonic()
cwd = os.getcwd()
pid = os.getpid()


def event(text):
    fd = os.open(os.path.join(cwd, "events.log"), os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    try:
        os.write(fd, (text + "\n").encode())
    finally:
        os.close(fd)


def open_descriptors():
    names = os.listdir("/proc/self/fd")
    found = {}
    for name in names:
        try:
            found[name] = os.readlink("/proc/self/fd/" + name)
        except OSError:
            pass
    return found


def record():
    data = {
        "pid": pid,
        "ppid": os.getppid(),
        "argv_hex": [os.fsencode(a).hex() for a in sys.argv],
        "cwd": cwd,
        "fds": open_descriptors(),
    }
    folder = os.path.join(cwd, "records")
    os.makedirs(folder, exist_ok=True)
    tmp = os.path.join(folder, "%d.tmp" % pid)
    with open(tmp, "w") as f:
        json.dump(data, f)
    os.rename(tmp, os.path.join(folder, "%d.json" % pid))


def launch_description():
    if len(sys.argv) != 2 or not sys.argv[1].startswith(PREFIX):
        return {}
    try:
        value = json.loads(sys.argv[1][len(PREFIX):])
    except ValueError:
        return {}
    return value if isinstance(value, dict) else {}


class Handler(BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        if self.path != "/api/v1/closeexe":
            self.send_error(404)
            return
        event("close %d %d" % (self.server.server_port, pid))
        body = b'{"result":0}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
        self.server.closing = True

    def log_message(self, *args):
        pass


def serve(port):
    server = None
    while server is None:
        try:
            server = HTTPServer(("127.0.0.1", port), Handler)
        except OSError:
            # The instance we replace may still hold the port for a moment.
            if time.monotonic() - started > BIND_PATIENCE:
                event("bindfail %d %d" % (port, pid))
                return
            time.sleep(0.05)
    server.closing = False
    server.timeout = 0.2
    event("ready %d %d" % (port, pid))
    while not server.closing and time.monotonic() - started < LIFETIME:
        server.handle_request()
    server.server_close()


def main():
    record()
    launch = launch_description()
    port = launch.get("hp_port")
    event("start %s %d" % (port, pid))
    if launch.get("stub") == "silent" or not isinstance(port, int):
        return
    serve(port)


main()
