#!/usr/bin/env python3
"""A stand-in for the web services the lookups ask, for tests: it listens on
127.0.0.1 only and answers from a table of routes.

    service_stand_in.py --routes ROUTES.json --port-file PORTFILE --log LOGFILE
                        [--port N]

It listens on a free port (or on port N) and writes that port's number to
PORTFILE once it listens (written whole, under a temporary name renamed into
place, so a reader never sees half of it). Every request appends one line to
LOGFILE: "GET <path?query> <User-Agent>" ("-" when none came). SIGTERM stops
it.

ROUTES.json is a list of routes, tried in order; the first that matches
answers:
  "path": "/ws/2/discid/XYZ"   the exact path, without the query, or
  "prefix": "/accuraterip/"     any path that starts with it
  "query": "fmt=json"           optional: the exact query string as well
  "status": 200                 (default 200)
  "body": "text"  or  "body_file": "file relative to ROUTES.json's folder"
  "headers": {"Location": "/x"} extra headers; "{port}" in a value becomes
                                the port listened on
  "delay": 0.5                  seconds to wait before answering
  "hang": true                  never answers; the connection stays open
  "huge": N                     answers 200 with N bytes, streamed without a
                                Content-Length (the end of the body is the
                                end of the connection) ...
  "declare_length": true        ... or with a Content-Length of N
  "sequence": [{...}, {...}]    the n-th request to this route is answered by
                                the n-th entry (route fields); the last one
                                repeats
Anything unmatched answers 404 with {"error": "Not Found"}.
"""

import argparse
import json
import os
import signal
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

STOPPING = threading.Event()
CHUNK = 64 * 1024


class Routes:
    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            self.routes = json.load(f)
        if not isinstance(self.routes, list):
            raise SystemExit(f"{path}: the routes must be a JSON list")
        self.folder = os.path.dirname(os.path.abspath(path))
        self.hits = [0] * len(self.routes)
        self.lock = threading.Lock()

    def answer_for(self, path, query):
        """The route fields answering this request, or None."""
        for index, route in enumerate(self.routes):
            if "path" in route and route["path"] != path:
                continue
            if "prefix" in route and not path.startswith(route["prefix"]):
                continue
            if "path" not in route and "prefix" not in route:
                continue
            if "query" in route and route["query"] != query:
                continue
            with self.lock:
                hit = self.hits[index]
                self.hits[index] += 1
            sequence = route.get("sequence")
            if sequence:
                return sequence[min(hit, len(sequence) - 1)]
            return route
        return None

    def body_of(self, answer):
        if "body_file" in answer:
            with open(os.path.join(self.folder, answer["body_file"]), "rb") as f:
                return f.read()
        return answer.get("body", "").encode("utf-8")


def wait(seconds):
    """Sleeps, but ends at once when the server stops."""
    STOPPING.wait(seconds)


class Handler(BaseHTTPRequestHandler):
    server_version = "ServiceStandIn/1"
    routes = None
    log_path = None
    log_lock = threading.Lock()

    def log_message(self, format, *args):  # no chatter on stderr
        pass

    def log_request_line(self):
        agent = self.headers.get("User-Agent") or "-"
        with self.log_lock:
            with open(self.log_path, "a", encoding="utf-8") as log:
                log.write(f"GET {self.path} {agent}\n")

    def do_GET(self):
        self.log_request_line()
        path, _, query = self.path.partition("?")
        answer = self.routes.answer_for(path, query)
        try:
            if answer is None:
                self.send_body(404, {}, b'{"error": "Not Found"}')
                return
            if answer.get("delay"):
                wait(float(answer["delay"]))
            if answer.get("hang"):
                while not STOPPING.is_set():
                    wait(1.0)
                return
            if "huge" in answer:
                self.send_huge(int(answer["huge"]), bool(answer.get("declare_length")))
                return
            self.send_body(int(answer.get("status", 200)), answer.get("headers", {}),
                           self.routes.body_of(answer))
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client went away: nothing to tell it

    def header_value(self, value):
        return str(value).replace("{port}", str(self.server.server_address[1]))

    def send_body(self, status, headers, body):
        self.send_response(status)
        names = {name.lower() for name in headers}
        if "content-type" not in names:
            looks_json = body[:1] in (b"{", b"[")
            self.send_header("Content-Type",
                             "application/json" if looks_json else "text/plain; charset=utf-8")
        for name, value in headers.items():
            self.send_header(name, self.header_value(value))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_huge(self, size, declare_length):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if declare_length:
            self.send_header("Content-Length", str(size))
        self.send_header("Connection", "close")
        self.end_headers()
        block = b"x" * CHUNK
        left = size
        while left > 0 and not STOPPING.is_set():
            n = min(left, CHUNK)
            self.wfile.write(block[:n])
            left -= n
        self.close_connection = True


def write_whole(path, text):
    temporary = f"{path}.{os.getpid()}.tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(temporary, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--routes", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    Handler.routes = Routes(args.routes)
    Handler.log_path = args.log
    open(args.log, "a").close()

    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True

    def stop(signum, frame):
        STOPPING.set()
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    write_whole(args.port_file, f"{server.server_address[1]}\n")
    server.serve_forever(poll_interval=0.05)
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
