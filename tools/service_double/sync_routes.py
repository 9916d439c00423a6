"""The sync service of the loopback double: per account a verification blob, a device registry
and a clip store keyed by uuid (tombstones and updated_at kept), with opaque cursors and
merged_clips. Clip texts arrive encrypted; the double never sees them in clear.

Control (beside the double's own):
  GET  /__double/sync_store        every account's blob, devices, clips and counters
  POST /__double/sync_config       {"delay_ms": n}: every sync reply waits that long first
"""
import base64
import json
import threading
import time

LOCK = threading.Lock()


def reset():
    global ACCOUNTS, DELAY_MS
    with LOCK:
        ACCOUNTS = {}
        DELAY_MS = 0


ACCOUNTS = {}
DELAY_MS = 0


def _account(pelta_id):
    return ACCOUNTS.setdefault(pelta_id, {"blob": None, "devices": {}, "clips": {}, "seq": 0, "syncs": 0})


def _cursor(seq):
    return base64.urlsafe_b64encode(json.dumps({"s": seq}).encode()).decode()


def _cursor_seq(cursor):
    if not cursor:
        return 0
    try:
        return int(json.loads(base64.urlsafe_b64decode(cursor.encode()))["s"])
    except (ValueError, KeyError, TypeError):
        return 0


def _meta(item):
    return {k: item[k] for k in ("uuid", "is_pinned", "use_count", "last_used_at", "is_deleted", "updated_at")}


def handle(handler, path, body, sessions):
    """Answers a sync route, or returns False when the path is not one."""
    routes = ("/api/nimbrel/encryption/verification", "/api/nimbrel/encryption/reset",
              "/api/nimbrel/devices/register", "/api/nimbrel/sync")
    if path not in routes:
        return False
    acc_info = sessions.get(handler._cookie_session())
    if acc_info is None:
        handler._json(401, {"status": 401, "message": "not signed in"})
        return True
    pelta = acc_info.get("pelta_id")
    try:
        data = json.loads(body) if body else {}
    except ValueError:
        handler._json(400, {"status": 400, "message": "bad json"})
        return True
    method = handler.command
    if path == "/api/nimbrel/encryption/verification":
        with LOCK:
            acc = _account(pelta)
            if method == "GET":
                handler._json(200, {"verification_blob": acc["blob"]})
                return True
            if method == "PUT":
                acc["blob"] = data.get("verification_blob")
                handler._json(200, {"status": 0})
                return True
        handler._json(405, {"status": 405})
        return True
    if path == "/api/nimbrel/encryption/reset":
        with LOCK:
            acc = _account(pelta)
            acc["blob"] = data.get("verification_blob")
            acc["clips"] = {}
        handler._json(200, {"status": 0})
        return True
    if path == "/api/nimbrel/devices/register":
        with LOCK:
            _account(pelta)["devices"][data.get("device_id")] = data
        handler._json(200, {"status": 0, "device_id": data.get("device_id")})
        return True
    # /api/nimbrel/sync
    if DELAY_MS:
        time.sleep(DELAY_MS / 1000)
    with LOCK:
        acc = _account(pelta)
        acc["syncs"] += 1
        device = data.get("device_id")
        since = _cursor_seq(data.get("last_sync_cursor"))
        merged = []
        for item in data.get("changes", []):
            old = acc["clips"].get(item["uuid"])
            stored = dict(item)
            if old is not None:
                # Both sides changed the clip: the merge a device applies too (a pin on either
                # side wins, the later change decides the deletion); the device takes the result.
                newer = item if item["updated_at"] >= old["updated_at"] else old
                pinned = bool(old["is_pinned"] or item["is_pinned"])
                meta = {
                    "uuid": item["uuid"],
                    "is_pinned": pinned,
                    "use_count": max(old["use_count"], item["use_count"]),
                    "last_used_at": max(old["last_used_at"], item["last_used_at"]),
                    "is_deleted": False if pinned else newer["is_deleted"],
                    "updated_at": max(old["updated_at"], item["updated_at"]),
                }
                stored = dict(newer, **meta)
                if meta != _meta(item):
                    merged.append(meta)
            acc["seq"] += 1
            acc["clips"][item["uuid"]] = dict({k: v for k, v in stored.items() if not k.startswith("_")},
                                              _seq=acc["seq"], _origin=device)
        changes = [
            {k: v for k, v in c.items() if not k.startswith("_")}
            for c in sorted(acc["clips"].values(), key=lambda c: c["_seq"])
            if c["_seq"] > since and c["_origin"] != device
        ]
        reply = {"status": 0, "new_sync_cursor": _cursor(acc["seq"]), "server_changes": changes,
                 "merged_clips": merged}
    handler._json(200, reply)
    return True


def control(handler, path, data):
    global DELAY_MS
    if path == "/__double/sync_store":
        with LOCK:
            handler._json(200, ACCOUNTS)
        return True
    if path == "/__double/sync_config":
        with LOCK:
            DELAY_MS = int(data.get("delay_ms", 0))
        handler._json(200, {"ok": True})
        return True
    return False
