#!/usr/bin/env python3
"""A stand-in for the Hugging Face hub on a loopback port, for the download tests: it serves the
files of one folder as a model repository at one commit, with the headers the hub sends
(x-repo-commit; ETag, the SHA-256 of files over 1 MB and a git hash of the others; Range), and
misbehaves as told.

usage: fake_hub.py FOLDER PORT_FILE [FAULT]
FAULT: status:N (every answer is HTTP N), cut:BYTES (a download closes the connection after BYTES
bytes, once), wrong-hash (the large file's ETag is not its hash), slow (a download waits 2 s
first), redirect (as the real hub does with large files: a 302 naming the commit, the file's
hash and size in x-linked-etag and x-linked-size, to a storage path whose answer names neither). The port it listens on is written to PORT_FILE; it serves until killed.
"""
import hashlib
import http.server
import os
import sys
import time

folder, port_file = sys.argv[1], sys.argv[2]
fault = sys.argv[3] if len(sys.argv) > 3 else ""
commit = "0123456789abcdef0123456789abcdef01234567"
cut_done = [False]


def tag(path):
    data = open(path, "rb").read()
    if len(data) > 1_000_000:
        digest = hashlib.sha256(data).hexdigest()
        return "0" * 64 if fault == "wrong-hash" else digest
    return hashlib.sha1(b"blob %d\0" % len(data) + data).hexdigest()


class Hub(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def target(self):
        # /OWNER/NAME/resolve/REVISION/FILE, or /storage/FILE where large files are redirected
        if self.path.startswith("/storage/"):
            path = os.path.join(folder, self.path[len("/storage/"):])
            return path if os.path.isfile(path) else None
        parts = self.path.split("/")
        if len(parts) != 6 or parts[3] != "resolve":
            return None
        path = os.path.join(folder, parts[5])
        return path if os.path.isfile(path) else None

    def answer(self, body):
        if fault.startswith("status:"):
            self.send_response(int(fault[7:]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        path = self.target()
        if path is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        data = open(path, "rb").read()
        if fault == "redirect" and not self.path.startswith("/storage/") and len(data) > 1_000_000:
            self.send_response(302)
            self.send_header("x-repo-commit", commit)
            self.send_header("x-linked-etag", '"%s"' % tag(path))
            self.send_header("x-linked-size", str(len(data)))
            self.send_header("Location", "/storage/" + os.path.basename(path))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        storage = self.path.startswith("/storage/")
        start = 0
        ranged = self.headers.get("Range")
        if ranged and ranged.startswith("bytes="):
            start = int(ranged[6:].split("-")[0])
        self.send_response(206 if start else 200)
        if not storage:
            self.send_header("x-repo-commit", commit)
        self.send_header("ETag", '"storage-%d"' % len(data) if storage else '"%s"' % tag(path))
        self.send_header("Content-Length", str(len(data) - start))
        if start:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))
        self.end_headers()
        if not body:
            return
        if fault == "slow":
            time.sleep(2)
        payload = data[start:]
        if fault.startswith("cut:") and not cut_done[0] and len(payload) > 1_000_000:
            cut_done[0] = True
            self.wfile.write(payload[: int(fault[4:])])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(payload)

    def do_HEAD(self):
        self.answer(False)

    def do_GET(self):
        self.answer(True)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Hub)
with open(port_file + ".new", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".new", port_file)
server.serve_forever()
