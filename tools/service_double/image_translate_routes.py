"""Translations of image text blocks on the translation endpoint of the service double.

A request whose system prompt is the image-block prompt carries a JSON array of block texts as
its message. The double answers it with a reply shaped by the current script:

- "plain" (the default): the array with every element prefixed by "Übersetzt: ";
- "fenced": the same array inside a markdown fence with a line of commentary before it;
- "short_then_correct": first one element too few, then (next request) the correct array;
- "two_arrays": two separate arrays, every time;
- "unchanged": the texts as they came.

POST /__double/translate_image {"script": name, "prefix": text} sets the script (and prefix);
POST /__double/translate_image_requests answers the block arrays received so far.
"""
import json
import threading

MARKER = "You are a translation engine for text extracted from a screenshot."
_lock = threading.Lock()
_state = {"script": "plain", "prefix": "\u00dcbersetzt: ", "requests": []}


def reset():
    with _lock:
        _state.update({"script": "plain", "prefix": "\u00dcbersetzt: ", "requests": []})


def control(handler, path, data):
    """Handles the control paths of this module; False for any other path."""
    if path == "/__double/translate_image":
        with _lock:
            for key in ("script", "prefix"):
                if key in data:
                    _state[key] = data[key]
        handler._json(200, {"ok": True})
        return True
    if path == "/__double/translate_image_requests":
        with _lock:
            handler._json(200, list(_state["requests"]))
        return True
    return False


def reply_text(request):
    """The model's reply text for an image-block request, or None when it is not one."""
    if not str(request.get("system", "")).startswith(MARKER):
        return None
    texts = json.loads(request["messages"][0]["content"])
    with _lock:
        _state["requests"].append(texts)
        attempt = len(_state["requests"])
        script, prefix = _state["script"], _state["prefix"]
    translated = [prefix + t for t in texts]
    dump = lambda items: json.dumps(items, ensure_ascii=False)  # noqa: E731
    if script == "fenced":
        return "Here are the translations:\n```json\n" + dump(translated) + "\n```"
    if script == "short_then_correct":
        return dump(translated[:-1] if attempt % 2 == 1 else translated)
    if script == "two_arrays":
        return dump(translated) + "\n" + dump(translated)
    if script == "unchanged":
        return dump(texts)
    return dump(translated)
