#!/usr/bin/env python3
"""A small HTTP server for the download tests, bound to the loopback only.

It serves the files of one folder. A test selects special behaviours per
path in a JSON file that is read again on every request:

    {"/path": {"kind": KIND, ...}}

Kinds:
    status     answer with "code" (default 404) and an HTML "body"
    300        "300 Multiple Choices" with an HTML list, no Location
    304        "304 Not Modified", no body, whatever the request says
    redirect   a chain of "hops" redirections (302) ending at "target"
    html       an HTML error page with status 200 in place of the file
    empty      status 200 with an empty body
    truncated  announces the whole file but sends only half of it
    slow       sends the file in "pieces" parts, "delay" seconds apart
    reject     refuses an upload with "code" (default 500)

Every request is appended as one JSON line to the log file: method, path,
headers and, for PUT, the length of the body received. PUT stores the body
under the served folder. The chosen port is written to the port file once the
server listens.
"""

import argparse
import html
import json
import os
import sys
import threading
import time
import urllib.parse
from http import HTTPStatus
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

_log_lock = threading.Lock()


class Handler(SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    behaviours_path = ""
    log_path = ""

    def log_message(self, format, *args):  # noqa: A002 - quiet server
        pass

    # --------------------------------------------------------------- helpers
    def _plain_path(self):
        path = self.path.split("?", 1)[0]
        return urllib.parse.unquote(path)

    def _query(self):
        parts = self.path.split("?", 1)
        return urllib.parse.parse_qs(parts[1]) if len(parts) > 1 else {}

    def _behaviour(self):
        try:
            with open(self.behaviours_path, encoding="utf-8") as stream:
                table = json.load(stream)
        except (OSError, ValueError):
            return None
        return table.get(self._plain_path())

    def _record(self, extra=None):
        entry = {
            "method": self.command,
            "path": self._plain_path(),
            "headers": {k: v for k, v in self.headers.items()},
        }
        if extra:
            entry.update(extra)
        with _log_lock, open(self.log_path, "a", encoding="utf-8") as stream:
            stream.write(json.dumps(entry) + "\n")

    def _send_body(self, code, body, content_type="text/html", length=None):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data) if length is None else length))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def _file_bytes(self):
        path = self.translate_path(self.path)
        with open(path, "rb") as stream:
            return stream.read()

    @staticmethod
    def _error_page(code, text):
        return (
            "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">\n<html>\n<head><title>"
            + str(code) + " " + html.escape(text) + "</title></head>\n<body><h1>"
            + html.escape(text) + "</h1></body>\n</html>\n"
        )

    # --------------------------------------------------------------- methods
    def do_GET(self):
        self._record()
        rule = self._behaviour()
        if not rule:
            return super().do_GET()
        kind = rule.get("kind")
        if kind == "status":
            code = int(rule.get("code", 404))
            return self._send_body(code, rule.get("body", self._error_page(code, "Error")))
        if kind == "300":
            page = self._error_page(300, "Multiple Choices")
            return self._send_body(300, page)
        if kind == "304":
            self.send_response(HTTPStatus.NOT_MODIFIED)
            self.end_headers()
            return None
        if kind == "redirect":
            left = int(self._query().get("left", [rule.get("hops", 1)])[0])
            if left <= 0:
                self.send_response(302)
                self.send_header("Location", rule["target"])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return None
            base = urllib.parse.quote(self._plain_path())
            self.send_response(302)
            self.send_header("Location", base + "?left=" + str(left - 1))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return None
        if kind == "html":
            return self._send_body(200, self._error_page(404, "Not Found"))
        if kind == "empty":
            return self._send_body(200, b"", "application/octet-stream")
        if kind == "truncated":
            data = self._file_bytes()
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            return None
        if kind == "slow":
            data = self._file_bytes()
            pieces = max(1, int(rule.get("pieces", 4)))
            delay = float(rule.get("delay", 0.3))
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            step = max(1, (len(data) + pieces - 1) // pieces)
            for start in range(0, len(data), step):
                self.wfile.write(data[start : start + step])
                self.wfile.flush()
                time.sleep(delay)
            return None
        return super().do_GET()

    def do_HEAD(self):
        self._record()
        return super().do_HEAD()

    def do_PUT(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length > 0 else b""
        self._record({"received": len(body)})
        rule = self._behaviour()
        if rule and rule.get("kind") == "reject":
            code = int(rule.get("code", 500))
            return self._send_body(code, self._error_page(code, "Rejected"))
        target = self.translate_path(self.path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as stream:
            stream.write(body)
        return self._send_body(201, "created\n", "text/plain")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--behaviours", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port-file", required=True)
    options = parser.parse_args()

    root = os.path.abspath(options.root)

    class Bound(Handler):
        behaviours_path = options.behaviours
        log_path = options.log

        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=root, **kwargs)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Bound)
    server.daemon_threads = True
    port_file = options.port_file
    with open(port_file + ".part", "w", encoding="utf-8") as stream:
        stream.write(str(server.server_address[1]))
    os.rename(port_file + ".part", port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
