#!/usr/bin/env python3
"""A stand-in for the maker's service, on 127.0.0.1 only, for tests and benchmarks.

Started with an ephemeral port (or --port N); the first line on standard output is "PORT <n>".
It ends when its standard input closes, so a test that dies takes it along.

Besides the service's own routes it answers a control interface under /__double/:
  POST /__double/reset            forget programmed replies, the request log and the accounts
  POST /__double/program          {"method","path","replies":[reply...]}: the next requests of
                                  that route get these replies in turn; the last one stays
  POST /__double/account          {"code","session_id","pelta_id","email","name"}: a code that
                                  the sign-in exchange turns into that session of that account
  POST /__double/session          {"session_id", ...account}: a session that is signed in
  GET  /__double/diagnostics      the stored diagnostics uploads and submissions (diagnostics_routes)
  GET  /__double/log              every request so far: method, path, query, raw header lines
                                  in the order received, body
  /__double/sync_*                the sync service's state (sync_routes.py)
  POST /__double/update/...       the update routes' controls (update_routes.py)
A reply is {"status", "headers":[[name,value]...], "body", "delay_ms", "close" (drop the
connection without answering), "stall" (never answer), "chunks":[byte offsets] (send the body
chunked, cut at those offsets), "chunk_delay_ms", and for hostile replies:
  "repeat": {"piece", "times", "delay_ms", "suffix"}  after "body", the piece that many times
      (a few hundred megabytes stand for an endless body; with delay_ms one piece at a time, a
      drip), then the suffix; chunked unless the headers name a Content-Length, which is then
      sent as it is (a length that is a lie, a huge one);
  "header_flood": {"line", "times"}  that header line ("Name: value") that many times first}.
"""
import argparse
import base64
import json
import os
import secrets
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import diagnostics_routes  # noqa: E402
import sync_routes  # noqa: E402
import update_routes  # noqa: E402
import translate_routes  # noqa: E402
import image_translate_routes  # noqa: E402


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        self.programs = {}      # (method, path) -> list of replies
        self.log = []
        self.codes = {}         # code -> (session_id, account)
        self.sessions = {}      # session_id -> account
        self.stall_release = threading.Event()
        sync_routes.reset()


STATE = State()


def account_json(acc):
    return {
        "pelta_id": acc.get("pelta_id"),
        "pelta_email": acc.get("email"),
        "pelta_name": acc.get("name"),
        "is_login": True,
    }


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ServiceDouble/1"

    def log_message(self, fmt, *args):  # quiet
        pass

    def _body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _cookie_session(self):
        cookie = self.headers.get("Cookie") or ""
        for part in cookie.split(";"):
            name, _, value = part.strip().partition("=")
            if name == "session_id":
                return value
        return None

    def _send(self, status, body=b"", headers=(), chunks=None, chunk_delay_ms=0):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response_only(status)
        names = {h[0].lower() for h in headers}
        for name, value in headers:
            self.send_header(name, value)
        if chunks is not None:
            self.send_header("Transfer-Encoding", "chunked")
        elif "content-length" not in names:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if chunks is None:
            self.wfile.write(body)
            self.wfile.flush()
            return
        cuts = sorted({c for c in chunks if 0 < c < len(body)})
        start = 0
        for end in cuts + [len(body)]:
            piece = body[start:end]
            if piece:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
                if chunk_delay_ms:
                    time.sleep(chunk_delay_ms / 1000)
            start = end
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    def _json(self, status, value, headers=()):
        self._send(status, json.dumps(value), [("Content-Type", "application/json")] + list(headers))

    def _handle(self):
        parts = urlsplit(self.path)
        path, query = parts.path, parts.query
        body = self._body()
        if path.startswith("/__double/"):
            return self._control(path, body)
        with STATE.lock:
            STATE.log.append({
                "method": self.command,
                "path": path,
                "query": query,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("utf-8", "replace"),
                "body_b64": base64.b64encode(body).decode(),
                "time": time.time(),
            })
            programmed = STATE.programs.get((self.command, path))
            reply = None
            if programmed:
                reply = programmed[0] if len(programmed) == 1 else programmed.pop(0)
        if reply is not None:
            return self._programmed(reply)
        return self._default(path, dict(parse_qsl(query, keep_blank_values=True)), body)

    def _programmed(self, reply):
        if reply.get("delay_ms"):
            time.sleep(reply["delay_ms"] / 1000)
        if reply.get("stall"):
            STATE.stall_release.wait(600)
            self.close_connection = True
            return
        if reply.get("close"):
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        headers = reply.get("headers", [])
        headers = list(headers.items()) if isinstance(headers, dict) else [tuple(h) for h in headers]
        if "repeat" in reply or "header_flood" in reply:
            return self._hostile(reply, headers)
        self._send(reply.get("status", 200), reply.get("body", ""), headers,
                   reply.get("chunks"), reply.get("chunk_delay_ms", 0))

    def _hostile(self, reply, headers):
        """A reply that is too long, too slow or lies about its length (see the module text)."""
        repeat = reply.get("repeat", {})
        piece = repeat.get("piece", "").encode("utf-8")
        times = int(repeat.get("times", 0))
        delay = repeat.get("delay_ms", 0) / 1000
        declared = any(name.lower() == "content-length" for name, _ in headers)
        self.close_connection = True
        try:
            self.send_response_only(reply.get("status", 200))
            flood = reply.get("header_flood")
            if flood:
                name, _, value = flood["line"].partition(":")
                for _ in range(int(flood["times"])):
                    self.send_header(name, value.strip())
            for name, value in headers:
                self.send_header(name, value)
            if not declared:
                self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.flush()

            def write(data):
                if data:
                    self.wfile.write(data if declared else b"%x\r\n%s\r\n" % (len(data), data))

            write(reply.get("body", "").encode("utf-8"))
            # Without a delay, pieces go in writes of about 64 KiB.
            batch = 1 if delay or not piece else max(1, 65536 // len(piece))
            sent = 0
            while sent < times:
                n = min(batch, times - sent)
                write(piece * n)
                sent += n
                if delay:
                    self.wfile.flush()
                    time.sleep(delay)
            write(repeat.get("suffix", "").encode("utf-8"))
            if not declared:
                self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client gave up, as it should

    def _base(self):
        host, port = self.server.server_address[:2]
        return f"http://{host}:{port}"

    def _default(self, path, q, body):
        if diagnostics_routes.route(self, self.command, path, q, body):
            return None
        if path in ("/api/app_login", "/api/login"):
            provider = q.get("provider", "azure")
            temp = "tmp-" + secrets.token_hex(8)
            state = secrets.token_hex(6)
            return self._json(200, {
                "status": 0,
                "redirect_url": f"https://signin.example.test/authorize?provider={provider}&state={state}",
                "message": None,
            }, [("Set-Cookie", f"session_id={temp}; Path=/; HttpOnly")])
        if path in ("/api/app_auth", "/api/auth"):
            with STATE.lock:
                found = STATE.codes.pop(q.get("code", ""), None)
                if found:
                    STATE.sessions[found[0]] = found[1]
            if not found:
                return self._json(200, {"status": 1, "message": "unknown code"})
            return self._json(200, {"status": 0}, [("Set-Cookie", f"session_id={found[0]}; Path=/; HttpOnly; Secure")])
        if path == "/api/is_login":
            with STATE.lock:
                acc = STATE.sessions.get(self._cookie_session())
            if acc is None:
                return self._json(401, {"status": 401, "message": "not signed in"})
            return self._json(200, {"status": 0, "data": account_json(acc)})
        with STATE.lock:
            sessions = dict(STATE.sessions)
        if sync_routes.handle(self, path, body, sessions):
            return None
        if path == "/api/tracking/events":
            try:
                events = json.loads(body)["events"]
            except (ValueError, KeyError, TypeError):
                return self._json(400, {"status": 400})
            return self._json(200, {"accepted": len(events), "dropped": 0})
        if update_routes.serve(self, path):
            return None
        if translate_routes.handle(self, path, body, sessions):
            return None
        return self._json(404, {"status": 404, "message": "no such route"})

    def _control(self, path, body):
        data = json.loads(body) if body else {}
        if diagnostics_routes.control(self, path):
            return None
        if path == "/__double/reset":
            with STATE.lock:
                STATE.stall_release.set()
                STATE.reset()
            diagnostics_routes.reset()
            update_routes.reset()
            translate_routes.reset()
            image_translate_routes.reset()
            return self._json(200, {"ok": True})
        if path == "/__double/program":
            with STATE.lock:
                STATE.programs[(data.get("method", "GET"), data["path"])] = list(data["replies"])
            return self._json(200, {"ok": True})
        if path == "/__double/account":
            with STATE.lock:
                STATE.codes[data["code"]] = (data["session_id"], data)
            return self._json(200, {"ok": True})
        if path == "/__double/session":
            with STATE.lock:
                STATE.sessions[data["session_id"]] = data
            return self._json(200, {"ok": True})
        if path.startswith("/__double/sync_") and sync_routes.control(self, path, data):
            return None
        if path.startswith("/__double/update/") and update_routes.control(self, path, data):
            return None
        if path == "/__double/log":
            with STATE.lock:
                return self._json(200, list(STATE.log))
        if translate_routes.control(self, path, data):
            return None
        if image_translate_routes.control(self, path, data):
            return None
        return self._json(404, {"ok": False})

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = _handle


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--no-stdin-watch", action="store_true", help="keep running when stdin closes")
    args = ap.parse_args()
    server = Server(("127.0.0.1", args.port), Handler)
    print(f"PORT {server.server_address[1]}", flush=True)
    if not args.no_stdin_watch:
        def watch():
            try:
                while sys.stdin.buffer.read(4096):
                    pass
            finally:
                os._exit(0)
        threading.Thread(target=watch, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
