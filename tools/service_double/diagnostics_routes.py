"""The feedback service of the double: upload addresses on the double itself, the storage that
keeps PUT bodies, and the submission.

  GET  /api/ferrant/feedback/get-upload-url   {"status":0,"data":{"upload_url","private_storage_url"}}
  PUT  /__storage/<name>                      keeps the body; 201 Created
  POST /api/ferrant/feedback/submit           keeps the record; {"status":0,"data":{"feedback_id":"fb-<n>"}}
  GET  /__double/diagnostics                  {"blobs":{path: base64 body}, "submissions":[record...]}
Envelope variants and PUT failures are programmed through /__double/program like any route.
"""
import base64
import json
import threading

_lock = threading.Lock()
_blobs = {}
_submissions = []
_counter = [0]


def reset():
    with _lock:
        _blobs.clear()
        _submissions.clear()
        _counter[0] = 0


def route(handler, method, path, query, body):
    """Answers a feedback route and returns True; False for any other path."""
    if method == "GET" and path == "/api/ferrant/feedback/get-upload-url":
        with _lock:
            _counter[0] += 1
            n = _counter[0]
        # A query like a storage signature: it must never reach a log line of the program.
        handler._json(200, {"status": 0, "data": {
            "upload_url": f"{handler._base()}/__storage/diagnostics-{n}.zip?sv=2024&sig=secret-signature-{n}",
            "private_storage_url": f"feedback/diagnostics-{n}.zip",
        }})
        return True
    if method == "PUT" and path.startswith("/__storage/"):
        with _lock:
            _blobs[path] = bytes(body)
        handler._send(201)
        return True
    if method == "POST" and path == "/api/ferrant/feedback/submit":
        try:
            record = json.loads(body)
        except ValueError:
            handler._json(400, {"status": 400, "message": "not json"})
            return True
        with _lock:
            _submissions.append(record)
            n = len(_submissions)
        handler._json(200, {"status": 0, "data": {"feedback_id": f"fb-{n}"}})
        return True
    return False


def control(handler, path):
    if path == "/__double/diagnostics":
        with _lock:
            handler._json(200, {
                "blobs": {k: base64.b64encode(v).decode() for k, v in _blobs.items()},
                "submissions": list(_submissions),
            })
        return True
    return False
