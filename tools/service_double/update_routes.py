"""The update routes of the service double.

GET /api/clipboard/checkupdate/...   204 unless a test programs a reply (release descriptions,
                                     non-JSON bodies) through /__double/program
GET <artifact path>                  an installer registered through the control call below

Control:
  POST /__double/update/artifact  {"path", "body_b64" or "file", "content_length": true|false,
                                   "truncate_at": n}: serves those bytes at that path, with a
                                   Content-Length header or chunked without one; with truncate_at
                                   the full length is announced but the connection closes after
                                   n bytes
"""
import base64
import socket
import threading

CHECK_PREFIX = "/api/clipboard/checkupdate/"

_lock = threading.Lock()
_artifacts = {}  # path -> dict


def reset():
    with _lock:
        _artifacts.clear()


def control(handler, path, data):
    """Answers a control call of this module; False when the path is not one."""
    if path == "/__double/update/artifact":
        entry = {
            "content_length": data.get("content_length", True),
            "truncate_at": data.get("truncate_at"),
        }
        if "file" in data:
            entry["file"] = data["file"]
        else:
            entry["body"] = base64.b64decode(data.get("body_b64", ""))
        with _lock:
            _artifacts[data["path"]] = entry
        handler._json(200, {"ok": True})
        return True
    return False


def _bytes_of(entry):
    if "file" in entry:
        with open(entry["file"], "rb") as f:
            return f.read()
    return entry["body"]


def serve(handler, path):
    """Answers a default (unprogrammed) request of this module; False when it is not one."""
    if path.startswith(CHECK_PREFIX):
        handler._send(204, b"", [])
        return True
    with _lock:
        entry = _artifacts.get(path)
    if entry is None:
        return False
    body = _bytes_of(entry)
    headers = [("Content-Type", "application/octet-stream")]
    if entry.get("truncate_at") is not None:
        handler.send_response_only(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        handler.wfile.write(body[: entry["truncate_at"]])
        handler.wfile.flush()
        handler.close_connection = True
        try:
            handler.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        return True
    if entry["content_length"]:
        handler._send(200, body, headers)
    else:
        handler._send(200, body, headers, chunks=list(range(65536, len(body), 65536)))
    return True
