# Syntax helper of Zelo AI Agent.
#
# Runs as a long-lived child of the application (python -I -c <this text>)
# and answers one JSON request per line on stdin with one JSON line on
# stdout. It only parses source text with the standard `ast` module; it never
# compiles to bytecode, imports or executes the code it is given.
#
# Requests:  {"id": N, "op": "parse" | "outline" | "tree", "source": "..."}
# Replies:   {"id": N, "ok": true, ...} or
#            {"id": N, "ok": false, "kind": "syntax" | "other",
#             "msg": ..., "lineno": ..., "offset": ...}
# "parse" only checks the syntax; "outline" also lists imports and
# definitions in breadth-first order (ast.walk); "tree" lists the nodes the
# analysers read (blocks, boolean operations, definitions, names, imports),
# also in ast.walk order, each with the index of its nearest listed ancestor
# (-1 at the top), plus the interpreter's built-in names.
import ast
import builtins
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


_BLOCKS = (ast.If, ast.While, ast.For, ast.AsyncFor, ast.ExceptHandler, ast.With, ast.AsyncWith)
_DEFS = (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)


def _tree(tree):
    # Breadth-first like ast.walk, keeping for each node the index of the
    # nearest ancestor that is listed, so that subtrees can be rebuilt.
    nodes = []
    queue = [(tree, -1)]
    head = 0
    while head < len(queue):
        node, parent = queue[head]
        head += 1
        index = parent
        entry = None
        if isinstance(node, _BLOCKS):
            entry = {"k": type(node).__name__}
        elif isinstance(node, ast.BoolOp):
            entry = {"k": "BoolOp", "op": type(node.op).__name__}
        elif isinstance(node, _DEFS):
            entry = {"k": type(node).__name__, "name": node.name}
            if not isinstance(node, ast.ClassDef):
                entry["argc"] = len(node.args.args)
        elif isinstance(node, ast.Name):
            entry = {"k": "Name", "name": node.id, "ctx": type(node.ctx).__name__}
        elif isinstance(node, ast.Import):
            entry = {"k": "Import", "names": [[a.name, a.asname] for a in node.names]}
        elif isinstance(node, ast.ImportFrom):
            entry = {"k": "ImportFrom", "module": node.module, "level": node.level or 0,
                     "names": [[a.name, a.asname] for a in node.names]}
        if entry is not None:
            entry["p"] = parent
            entry["l"] = getattr(node, "lineno", 0)
            entry["c"] = getattr(node, "col_offset", 0)
            entry["e"] = getattr(node, "end_lineno", None) or entry["l"]
            index = len(nodes)
            nodes.append(entry)
        for child in ast.iter_child_nodes(node):
            queue.append((child, index))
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
    op = request.get("op")
    if op in ("outline", "tree"):
        try:
            if op == "tree":
                return {"ok": True, "tree": _tree(tree), "builtins": sorted(dir(builtins))}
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
