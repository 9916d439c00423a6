"""The translation endpoint of the service double.

Without programmed replies, POST /api/nimbrel/translate translates the message's last line that is
not empty (the text after the prompt's user part; a terminal's selection ends with a line feed) into "Traducido: <text>": as one JSON reply when "stream" is
false, else as server-sent events, one content_block_delta per few characters, sent as separate
chunks with a pause between them so that a client can be seen painting them one by one.

POST /__double/translate {"piece_chars", "delay_ms", "prefix"} changes those defaults.
"""
import json
import threading

import image_translate_routes

PATH = "/api/nimbrel/translate"
_lock = threading.Lock()
_defaults = {"piece_chars": 6, "delay_ms": 120, "prefix": "Traducido: "}


def reset():
    with _lock:
        _defaults.update({"piece_chars": 6, "delay_ms": 120, "prefix": "Traducido: "})


def control(handler, path, data):
    """Handles /__double/translate; False for any other control path."""
    if path != "/__double/translate":
        return False
    with _lock:
        for key in ("piece_chars", "delay_ms", "prefix"):
            if key in data:
                _defaults[key] = data[key]
    handler._json(200, {"ok": True})
    return True


def sse_body(pieces, stop_reason="end_turn"):
    """The event stream of a translation made of these pieces of text."""
    out = []
    for piece in pieces:
        out.append("data: " + json.dumps({"type": "content_block_delta", "delta": {"type": "text_delta", "text": piece}},
                                         ensure_ascii=False) + "\n\n")
    out.append("data: " + json.dumps({"type": "message_delta", "delta": {"stop_reason": stop_reason}}) + "\n\n")
    out.append('data: {"type":"message_stop"}\n\n')
    return "".join(out)


def handle(handler, path, body, sessions):
    """Answers the translation endpoint; False for any other path."""
    if path != PATH:
        return False
    if handler._cookie_session() not in sessions:
        handler._json(401, {"status": 401, "message": "not signed in"})
        return True
    try:
        request = json.loads(body)
        content = request["messages"][0]["content"]
        stream = bool(request.get("stream"))
    except (ValueError, KeyError, IndexError, TypeError):
        handler._json(400, {"status": 400, "message": "bad request"})
        return True
    text = content.rstrip("\n").split("\n")[-1]
    with _lock:
        settings = dict(_defaults)
    translation = settings["prefix"] + text
    try:
        image_reply = image_translate_routes.reply_text(request)
    except (ValueError, KeyError, IndexError, TypeError):
        handler._json(400, {"status": 400, "message": "bad request"})
        return True
    if image_reply is not None:
        translation = image_reply
    if not stream:
        handler._json(200, {"content": [{"type": "text", "text": translation}]})
        return True
    n = max(1, int(settings["piece_chars"]))
    pieces = [translation[i:i + n] for i in range(0, len(translation), n)]
    data = sse_body(pieces).encode("utf-8")
    # One chunk per event.
    cuts, at = [], 0
    for event in data.split(b"\n\n")[:-1]:
        at += len(event) + 2
        cuts.append(at)
    try:
        handler._send(200, data, [("Content-Type", "text/event-stream")], cuts, settings["delay_ms"])
    except (BrokenPipeError, ConnectionResetError):
        pass  # the client stopped reading (a superseded translation)
    return True
