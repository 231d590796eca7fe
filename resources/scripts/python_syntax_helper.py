# Syntax helper of Zelo AI Agent.
#
# Runs as a long-lived child of the application (python -I -c <this text>)
# and answers one JSON request per line on stdin with one JSON line on
# stdout. It parses source text with the standard `ast` module and, for a
# "compile" request, compiles it to a code object that is thrown away; it
# never imports or executes the code it is given.
#
# Requests:  {"id": N, "op": "parse" | "compile" | "outline" | "tree", "source": "..."}
# Replies:   {"id": N, "ok": true, ...} or
#            {"id": N, "ok": false, "kind": "syntax" | "other",
#             "msg": ..., "lineno": ..., "offset": ...}
# "parse" only checks the syntax as the parser sees it; "compile" also
# reports what the parser lets through and the compiler refuses (`yield` in
# a comprehension, `return` outside a function, `nonlocal` at module level,
# a walrus in a class body's comprehension); "outline" also lists imports and
# definitions in breadth-first order (ast.walk); "tree" lists the nodes the
# analysers read (blocks, boolean operations, definitions, names, imports),
# also in ast.walk order, each with the index of its nearest listed ancestor
# (-1 at the top), plus the interpreter's built-in names. A tree request may
# narrow the list: "names": "store" keeps only the names assigned to,
# "imports": false drops the imports, "builtins": false the built-in names;
# "results": true adds to each function whether its own body gives a value;
# "tries": true also lists the try statements (Try, TryStar).
import ast
import builtins
import gc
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


_BLOCKS = frozenset((ast.If, ast.While, ast.For, ast.AsyncFor, ast.ExceptHandler, ast.With, ast.AsyncWith))
# Try statements, listed only when asked (TryStar is new in Python 3.11).
_TRIES = frozenset(k for k in (getattr(ast, "Try", None), getattr(ast, "TryStar", None)) if k is not None)
_DEFS = frozenset((ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef))
# Nodes that are never listed and hold no listed node: the walk does not
# queue them (most of a tree's nodes are these).
_LEAVES = (ast.expr_context, ast.operator, ast.boolop, ast.cmpop, ast.unaryop, ast.Constant, ast.alias)
# Fields that never hold a node that is listed or has listed descendants
# ("name" is not among them: a type alias keeps its name as a Name node).
_NO_LISTED_NODES = frozenset(("ctx", "op", "ops", "id", "attr", "arg", "asname", "module", "level",
                              "names", "kind", "type_comment", "type_ignores", "is_async", "simple",
                              "conversion"))
_CHILD_FIELDS = {}


def _child_fields(kind):
    fields = _CHILD_FIELDS.get(kind)
    if fields is None:
        fields = tuple(f for f in kind._fields if f not in _NO_LISTED_NODES)
        _CHILD_FIELDS[kind] = fields
    return fields


def _gives_value(function):
    # Whether the function's own body holds a `return` with a value (a bare
    # `return None` gives none) or a `yield`. Nested functions, lambdas and
    # classes have bodies of their own; what they evaluate in this function
    # (decorators, default values, base classes) still counts.
    stack = list(function.body)
    while stack:
        node = stack.pop()
        kind = type(node)
        if kind is ast.Return:
            value = node.value
            if value is not None and not (isinstance(value, ast.Constant) and value.value is None):
                return True
        elif kind is ast.Yield or kind is ast.YieldFrom:
            return True
        elif kind is ast.FunctionDef or kind is ast.AsyncFunctionDef or kind is ast.Lambda:
            if kind is not ast.Lambda:
                stack.extend(node.decorator_list)
            stack.extend(node.args.defaults)
            stack.extend(d for d in node.args.kw_defaults if d is not None)
            continue
        elif kind is ast.ClassDef:
            stack.extend(node.decorator_list)
            stack.extend(node.bases)
            stack.extend(k.value for k in node.keywords)
            continue
        stack.extend(ast.iter_child_nodes(node))
    return False


def _tree(tree, all_names=True, imports=True, results=False, tries=False):
    # Breadth-first like ast.walk, keeping for each node the index of the
    # nearest ancestor that is listed, so that subtrees can be rebuilt.
    # all_names=False lists only the names assigned to (Store context);
    # imports=False leaves the import statements out; results=True adds to
    # each function whether it gives a value (_gives_value); tries=True
    # lists the try statements like blocks.
    # Each node is a list: kind, parent, line, column, end line, then by
    # kind: name and context (Name); None, None, operator (BoolOp); name,
    # None, None, argument count (definitions), and with results None,
    # None, None, gives-value for functions; None, None, None, 0, module,
    # level, [[name, alias], ...] (imports).
    nodes = []
    append = nodes.append
    queue = [tree]
    parents = [-1]  # parents[i]: the listed ancestor of queue[i]
    enqueue = queue.append
    enqueue_parent = parents.append
    node_base = ast.AST
    name_kind = ast.Name
    store = ast.Store
    position = 0
    for node in queue:  # the list grows while it is walked
        parent = parents[position]
        position += 1
        kind = type(node)
        if kind is name_kind:  # a name has no children to walk
            if all_names or type(node.ctx) is store:
                append(["Name", parent, node.lineno, node.col_offset, getattr(node, "end_lineno", None) or node.lineno,
                        node.id, type(node.ctx).__name__])
            continue
        index = parent
        if kind in _BLOCKS or (tries and kind in _TRIES):
            index = len(nodes)
            append([kind.__name__, parent, node.lineno, node.col_offset,
                    getattr(node, "end_lineno", None) or node.lineno])
        elif kind is ast.BoolOp:
            index = len(nodes)
            append(["BoolOp", parent, node.lineno, node.col_offset, getattr(node, "end_lineno", None) or node.lineno,
                    None, None, type(node.op).__name__])
        elif kind in _DEFS:
            index = len(nodes)
            record = [kind.__name__, parent, node.lineno, node.col_offset,
                      getattr(node, "end_lineno", None) or node.lineno, node.name, None, None,
                      0 if kind is ast.ClassDef else len(node.args.args)]
            if results and kind is not ast.ClassDef:
                record += [None, None, None, _gives_value(node)]
            append(record)
        elif kind is ast.Import or kind is ast.ImportFrom:
            if imports:
                append([kind.__name__, parent, node.lineno, node.col_offset,
                        getattr(node, "end_lineno", None) or node.lineno, None, None, None, 0,
                        getattr(node, "module", None), getattr(node, "level", None) or 0,
                        [[a.name, a.asname] for a in node.names]])
            continue  # only aliases below
        # The children in ast.iter_child_nodes order.
        fields = _CHILD_FIELDS.get(kind)
        if fields is None:
            fields = _child_fields(kind)
        for field in fields:
            value = getattr(node, field, None)
            if isinstance(value, node_base):
                if not isinstance(value, _LEAVES):
                    enqueue(value)
                    enqueue_parent(index)
            elif value.__class__ is list:
                for item in value:
                    if isinstance(item, node_base) and not isinstance(item, _LEAVES):
                        enqueue(item)
                        enqueue_parent(index)
    return nodes


def _handle(request):
    source = request.get("source")
    if not isinstance(source, str):
        return {"ok": False, "kind": "other", "msg": "source must be text"}
    op = request.get("op")
    if op == "compile":
        # The compiler's own passes (scopes, then code generation) refuse
        # what the grammar allows; the code object is dropped unrun. From
        # the text, not from an `ast` tree: building the tree's Python
        # objects costs more than compiling.
        try:
            compile(source, "<text>", "exec", dont_inherit=True)
        except SyntaxError as exc:
            return {"ok": False, "kind": "syntax", "msg": str(exc.msg),
                    "lineno": exc.lineno, "offset": exc.offset}
        except (ValueError, RecursionError, MemoryError, OverflowError) as exc:
            return {"ok": False, "kind": "other", "msg": str(exc)}
        return {"ok": True}
    try:
        tree = ast.parse(source)
    except SyntaxError as exc:
        return {"ok": False, "kind": "syntax", "msg": str(exc.msg),
                "lineno": exc.lineno, "offset": exc.offset}
    except (ValueError, RecursionError, MemoryError, OverflowError) as exc:
        return {"ok": False, "kind": "other", "msg": str(exc)}
    if op in ("outline", "tree"):
        # The walk allocates a record per listed node while the whole tree
        # is alive; the cycle collector's passes would traverse that tree
        # again and again, and nothing here makes cycles.
        gc.disable()
        try:
            if op == "tree":
                reply = {"ok": True, "tree": _tree(tree, request.get("names") != "store",
                                                   request.get("imports") is not False,
                                                   request.get("results") is True,
                                                   request.get("tries") is True)}
                if request.get("builtins") is not False:
                    reply["builtins"] = sorted(dir(builtins))
                return reply
            return {"ok": True, "nodes": _outline(tree, source)}
        except (RecursionError, MemoryError) as exc:
            return {"ok": False, "kind": "other", "msg": str(exc)}
        finally:
            gc.enable()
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
