#!/usr/bin/env python3
"""A scripted language server for the client's tests.

Reads framed messages from stdin, appends each one (with the byte count of
its Content-Length header and of its body) as a JSON line to the log file,
and answers according to the scenario:
  map          completion result {"isIncomplete": false, "items": [...]}
  array        completion result [...]
  interleave   before the completion response: a log notification, a request
               of the server's own with the same id, a diagnostics
               notification
  extra_header the completion response carries a Content-Type header first
  bad_header   the completion response has a header line without ":" and the
               server then closes its output
  exit_once    exits without answering the first completion request ever
               (a marker file next to the log remembers it)
  hang         never answers completion requests
  error        answers completion requests with an error
usage: fake_lsp_server.py SCENARIO LOGFILE [ignored args...]

The client ends a server that answered "shutdown" a moment after it wrote
"exit", and ends a server that does not answer in time. What the fake
records must not depend on being scheduled before that: the process the
client started only waits for a child in a session of its own, which
those signals do not reach; the child reads and records everything the
client wrote and ends at "exit" or when its input closes.
"""
import json
import os
import sys

_child = os.fork()
if _child:
    _, _status = os.waitpid(_child, 0)
    _code = os.waitstatus_to_exitcode(_status)
    os._exit(_code if _code >= 0 else 128 - _code)
os.setsid()

scenario = sys.argv[1]
log_path = sys.argv[2]
out = sys.stdout.buffer
inp = sys.stdin.buffer

ITEMS = [
    {"label": "alpha", "kind": 3, "detail": "fn", "documentation": {"kind": "markdown", "value": "Alpha ğ"},
     "insertText": "alpha(${1:x})"},
    {"label": "beta", "documentation": "plain"},
    {"label": "gamma", "kind": 6, "documentation": None},
]


def log(entry):
    with open(log_path, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry, ensure_ascii=False) + "\n")


def send(message, headers=None):
    body = json.dumps(message, ensure_ascii=False).encode("utf-8")
    head = "".join(f"{k}: {v}\r\n" for k, v in (headers or [])) + f"Content-Length: {len(body)}\r\n\r\n"
    out.write(head.encode("ascii") + body)
    out.flush()


def read():
    length = None
    while True:
        line = inp.readline()
        if not line:
            return None, None
        if line in (b"\r\n", b"\n"):
            break
        name, _, value = line.decode("ascii").partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
    body = inp.read(length)
    return length, json.loads(body.decode("utf-8"))


while True:
    length, msg = read()
    if msg is None:
        break
    log({"content_length": length, "message": msg})
    method = msg.get("method")
    mid = msg.get("id")
    if method == "initialize":
        send({"jsonrpc": "2.0", "id": mid, "result": {"capabilities": {"completionProvider": {}}}})
    elif method == "shutdown":
        send({"jsonrpc": "2.0", "id": mid, "result": None})
    elif method == "exit":
        break
    elif method == "textDocument/completion":
        uri = msg["params"]["textDocument"]["uri"]
        if scenario == "hang":
            continue
        if scenario == "exit_once":
            marker = log_path + ".exited"
            if not os.path.exists(marker):
                open(marker, "w").close()
                sys.exit(0)
        if scenario == "error":
            send({"jsonrpc": "2.0", "id": mid, "error": {"code": -32603, "message": "boom"}})
            continue
        if scenario == "interleave":
            send({"jsonrpc": "2.0", "method": "window/logMessage", "params": {"type": 3, "message": "hi"}})
            send({"jsonrpc": "2.0", "id": mid, "method": "workspace/configuration", "params": {"items": []}})
            send({"jsonrpc": "2.0", "method": "textDocument/publishDiagnostics",
                  "params": {"uri": uri, "diagnostics": [{"message": "unused"}]}})
        result = ITEMS if scenario == "array" else {"isIncomplete": False, "items": ITEMS}
        reply = {"jsonrpc": "2.0", "id": mid, "result": result}
        if scenario == "extra_header":
            send(reply, headers=[("Content-Type", "application/vscode-jsonrpc; charset=utf-8")])
        elif scenario == "bad_header":
            body = json.dumps(reply).encode("utf-8")
            out.write(f"Content-Length: {len(body)}\r\nbogus line\r\n\r\n".encode("ascii") + body)
            out.flush()
            out.close()
            sys.exit(0)
        else:
            send(reply)
    elif mid is not None:
        send({"jsonrpc": "2.0", "id": mid, "result": None})
