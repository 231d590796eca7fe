# Syntax helper of Zelo AI Agent.
#
# Runs as a long-lived child of the application (python -I -c <this text>)
# and answers one JSON request per line on stdin with one JSON line on
# stdout. It only parses source text with the standard `ast` module; it never
# compiles to bytecode, imports or executes the code it is given.
#
# Requests:  {"id": N, "op": "parse" | "outline", "source": "..."}
# Replies:   {"id": N, "ok": true, ...} or
#            {"id": N, "ok": false, "kind": "syntax" | "other",
#             "msg": ..., "lineno": ..., "offset": ...}
# "parse" only checks the syntax; "outline" also lists imports and
# definitions in breadth-first order (ast.walk).
import ast
import json
import sys


def _unparse(node, source):
    unparse = getattr(ast, "unparse", None)
    if unparse is not None:
        return unparse(node)
    return ast.get_source_segment(source, node) or ""


def _outline(tree, source):
    nodes = []
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            nodes.append({"t": "import", "names": [a.name for a in node.names]})
        elif isinstance(node, ast.ImportFrom):
            nodes.append({
                "t": "from",
                "module": node.module,
                "level": node.level or 0,
                "names": [a.name for a in node.names],
            })
        elif isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            if isinstance(node, ast.ClassDef):
                kind = "class"
                decorators = []
                arguments = []
            else:
                kind = "async_function" if isinstance(node, ast.AsyncFunctionDef) else "function"
                decorators = [_unparse(d, source) for d in node.decorator_list]
                arguments = [a.arg for a in node.args.args]
            nodes.append({
                "t": kind,
                "name": node.name,
                "line": node.lineno,
                "end": getattr(node, "end_lineno", None) or node.lineno,
                "decorators": decorators,
                "args": arguments,
                "doc": ast.get_docstring(node, clean=True),
            })
    return nodes


def _handle(request):
    source = request.get("source")
    if not isinstance(source, str):
        return {"ok": False, "kind": "other", "msg": "source must be text"}
    try:
        tree = ast.parse(source)
    except SyntaxError as exc:
        return {"ok": False, "kind": "syntax", "msg": str(exc.msg),
                "lineno": exc.lineno, "offset": exc.offset}
    except (ValueError, RecursionError, MemoryError, OverflowError) as exc:
        return {"ok": False, "kind": "other", "msg": str(exc)}
    if request.get("op") == "outline":
        try:
            return {"ok": True, "nodes": _outline(tree, source)}
        except (RecursionError, MemoryError) as exc:
            return {"ok": False, "kind": "other", "msg": str(exc)}
    return {"ok": True}


def main():
    out = sys.stdout
    out.write(json.dumps({"ready": True, "version": list(sys.version_info[:3])}) + "\n")
    out.flush()
    for raw in sys.stdin.buffer:
        try:
            request = json.loads(raw.decode("utf-8", "surrogatepass"))
            if not isinstance(request, dict):
                raise ValueError("request must be an object")
        except ValueError as exc:
            reply = {"id": None, "ok": False, "kind": "protocol", "msg": str(exc)}
        else:
            reply = _handle(request)
            reply["id"] = request.get("id")
        out.write(json.dumps(reply, ensure_ascii=True) + "\n")
        out.flush()


main()
