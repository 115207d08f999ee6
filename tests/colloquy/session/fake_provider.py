"""A scripted model provider on 127.0.0.1 speaking the Anthropic Messages and
OpenAI chat-completions wire protocols, streamed (SSE) and not, for the real
client libraries. Every request body is recorded; replies are served from one
script in order, whatever the endpoint."""

import json
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def text(s):
    return {"type": "text", "text": s}


def thinking(s, signature="sig-0"):
    return {"type": "thinking", "thinking": s, "signature": signature}


def tool_use(id, name, input=None, raw=None):
    """A tool-use block; raw gives the streamed input text as is (a cut one too)."""
    return {"type": "tool_use", "id": id, "name": name, "input": input or {}, "raw": raw}


def claude(*blocks, stop="end_turn", usage=None, delay=0):
    return {"kind": "anthropic", "content": list(blocks), "stop_reason": stop,
            "usage": usage or {"input_tokens": 10, "output_tokens": 5}, "delay": delay}


def call(index, id=None, name=None, args=None):
    d = {"index": index}
    if id is not None:
        d["id"] = id
        d["type"] = "function"
    fn = {}
    if name is not None:
        fn["name"] = name
    if args is not None:
        fn["arguments"] = args
    if fn:
        d["function"] = fn
    return {"tool_calls": [d]}


def gpt(*deltas, finish="stop", usage=None, delay=0):
    """Streamed chat completion: each delta is a dict, or a text (content)."""
    return {"kind": "openai", "deltas": [{"content": d} if isinstance(d, str) else d for d in deltas],
            "finish": finish, "usage": usage if usage is not None else {"prompt_tokens": 10, "completion_tokens": 5},
            "delay": delay}


def gpt_reply(content, reasoning=None, usage=None):
    """A non-streamed chat completion."""
    msg = {"role": "assistant", "content": content}
    if reasoning is not None:
        msg["reasoning_content"] = reasoning
    return {"kind": "openai", "message": msg, "usage": usage}


def failure(status, message="bad request"):
    return {"kind": "error", "status": status, "message": message}


class FakeProvider:
    def __init__(self):
        self.script = []
        self.requests = []  # {"path", "body", "headers"}
        self.serve_seconds = []
        self._lock = threading.Lock()
        provider = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def do_POST(self):
                started = time.perf_counter()
                body = json.loads(self.rfile.read(int(self.headers.get("content-length", 0))) or b"{}")
                with provider._lock:
                    provider.requests.append({"path": self.path, "body": body, "headers": dict(self.headers)})
                    step = provider.script.pop(0) if provider.script else failure(500, "script exhausted")
                time.sleep(step.get("delay", 0))
                if step["kind"] == "error":
                    self._json(step["status"], {"type": "error", "error": {"type": "invalid_request_error",
                                                                           "message": step["message"]}})
                elif self.path.endswith("/messages"):
                    if body.get("stream"):
                        self._sse(_anthropic_events(step, body))
                    else:
                        self._json(200, _anthropic_message(step, body))
                elif body.get("stream"):
                    self._sse(_openai_chunks(step, body), done=True)
                else:
                    self._json(200, _openai_completion(step, body))
                provider.serve_seconds.append(time.perf_counter() - started)

            def _json(self, status, obj):
                data = json.dumps(obj).encode()
                self.send_response(status)
                self.send_header("content-type", "application/json")
                self.send_header("content-length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def _sse(self, events, done=False):
                self.send_response(200)
                self.send_header("content-type", "text/event-stream")
                self.send_header("cache-control", "no-cache")
                self.send_header("connection", "close")
                self.end_headers()
                for name, data in events:
                    head = f"event: {name}\n" if name else ""
                    self.wfile.write(f"{head}data: {json.dumps(data)}\n\n".encode())
                if done:
                    self.wfile.write(b"data: [DONE]\n\n")
                self.wfile.flush()
                self.close_connection = True

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        self._thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self._thread.start()

    def add(self, *steps):
        self.script.extend(steps)

    def bodies(self):
        return [r["body"] for r in self.requests]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def _anthropic_events(step, body):
    usage = dict(step["usage"])
    start_usage = {"input_tokens": usage.get("input_tokens", 0), "output_tokens": 1}
    for k in ("cache_read_input_tokens", "cache_creation_input_tokens"):
        if k in usage:
            start_usage[k] = usage[k]
    yield "message_start", {"type": "message_start", "message": {
        "id": "msg_1", "type": "message", "role": "assistant", "model": body.get("model"), "content": [],
        "stop_reason": None, "stop_sequence": None, "usage": start_usage}}
    for i, block in enumerate(step["content"]):
        kind = block["type"]
        if kind == "text":
            yield "content_block_start", {"type": "content_block_start", "index": i,
                                          "content_block": {"type": "text", "text": ""}}
            for piece in _pieces(block["text"]):
                yield "content_block_delta", {"type": "content_block_delta", "index": i,
                                              "delta": {"type": "text_delta", "text": piece}}
        elif kind == "thinking":
            yield "content_block_start", {"type": "content_block_start", "index": i,
                                          "content_block": {"type": "thinking", "thinking": "", "signature": ""}}
            yield "content_block_delta", {"type": "content_block_delta", "index": i,
                                          "delta": {"type": "thinking_delta", "thinking": block["thinking"]}}
            yield "content_block_delta", {"type": "content_block_delta", "index": i,
                                          "delta": {"type": "signature_delta", "signature": block["signature"]}}
        else:
            yield "content_block_start", {"type": "content_block_start", "index": i, "content_block": {
                "type": "tool_use", "id": block["id"], "name": block["name"], "input": {}}}
            raw = block["raw"] if block.get("raw") is not None else json.dumps(block["input"])
            for piece in _pieces(raw):
                yield "content_block_delta", {"type": "content_block_delta", "index": i,
                                              "delta": {"type": "input_json_delta", "partial_json": piece}}
        yield "content_block_stop", {"type": "content_block_stop", "index": i}
    yield "message_delta", {"type": "message_delta", "delta": {"stop_reason": step["stop_reason"],
                                                               "stop_sequence": None},
                            "usage": {"output_tokens": usage.get("output_tokens", 0)}}
    yield "message_stop", {"type": "message_stop"}


def _anthropic_message(step, body):
    content = [{k: v for k, v in b.items() if k != "raw"} for b in step["content"]]
    return {"id": "msg_1", "type": "message", "role": "assistant", "model": body.get("model"), "content": content,
            "stop_reason": step["stop_reason"], "stop_sequence": None, "usage": step["usage"]}


def _chunk(body, delta=None, finish=None, usage=None, choices=True):
    c = {"id": "chatcmpl-1", "object": "chat.completion.chunk", "created": 1, "model": body.get("model"),
         "choices": [{"index": 0, "delta": delta or {}, "finish_reason": finish}] if choices else []}
    if usage is not None:
        c["usage"] = usage
    return c


def _openai_chunks(step, body):
    yield None, _chunk(body, {"role": "assistant", "content": ""})
    for d in step["deltas"]:
        yield None, _chunk(body, d)
    yield None, _chunk(body, {}, finish=step["finish"])
    if step["usage"]:
        yield None, _chunk(body, usage=step["usage"], choices=False)


def _openai_completion(step, body):
    out = {"id": "chatcmpl-1", "object": "chat.completion", "created": 1, "model": body.get("model"),
           "choices": [{"index": 0, "message": step["message"], "finish_reason": "stop"}]}
    if step.get("usage") is not None:
        out["usage"] = step["usage"]
    return out


def _pieces(s, n=7):
    return [s[i:i + n] for i in range(0, len(s), n)] or [""]
