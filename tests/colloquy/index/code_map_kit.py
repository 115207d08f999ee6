"""Small hand-made code maps for the shapes a compiled tree rarely shows."""
import os
import textwrap

import cartograph2


def decl(name, kind="Function", start=1, end=None, children=(), **extra):
    d = {"name": name, "type": kind, "start_line": start, "children": list(children)}
    if end is not None:
        d["end_line"] = end
    d.update(extra)
    return d


def cls(name, *methods, start=1, end=None, **extra):
    return decl(name, "Class", start, end, methods, **extra)


def meth(name, start=1, end=None, **extra):
    return decl(name, "Method", start, end, **extra)


def _tag(items, prefix):
    for d in items:
        d["qualified_name"] = prefix + d["name"] + "#" + d["type"]
        _tag(d["children"], d["qualified_name"] + ".")


def file(path, *decls, **extra):
    rec = {"path": path, "language": "python", "line_count": 100}
    rec.update(extra)
    structure = [dict(d, children=[dict(c) for c in d["children"]]) for d in decls]
    _tag(structure, "")
    rec["structure"] = structure
    return rec


def edge(caller, callee, *lines):
    return {"caller": caller, "callee": callee, "sites": [{"line": n} for n in lines]}


def code_map(*files, edges=(), inheritance=(), references=(), defs=None, external_calls=None, root="", **extra):
    m = {"schema": 3, "root": root, "files": list(files), "edges": list(edges),
         "references": list(references), "inheritance": [{"subclass": s, "base": b} for s, b in inheritance],
         "defs": defs or {}, "external_calls": external_calls or {}, "flow": {}}
    m.update(extra)
    return m


def compile_tree(tmp_path, files):
    """Writes {relative path: source} under tmp_path and compiles the map."""
    for rel, src in files.items():
        p = tmp_path / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(textwrap.dedent(src).lstrip("\n"), encoding="utf-8")
    return cartograph2.analyze_directory(os.fspath(tmp_path))
