"""Hand-built per-file analysis records, in the shape file analysis writes them:
FileAnalysis keys in order, structure nodes in their public form (children
last), uid-tagged qualified names, imports already resolved."""
import hashlib
import re

_OVERLOAD_LANGS = {"java", "cpp", "csharp"}


def tag(kind, language="python", signature=None, params=0):
    """The UidTag of a node of this kind."""
    t = "#" + (kind or "Symbol")
    if language in _OVERLOAD_LANGS and kind in ("Function", "Method"):
        if signature is not None:
            t += "$" + hashlib.sha1(re.sub(r"\s", "", signature).encode()).hexdigest()[:6]
        else:
            t += str(params)
    return t


def node(name, type_, *children, qn=None, extends=None, start=1, end=None, language="python",
         signature=None, prefix="", sep=".", **extra):
    """One StructureNode; its children are given as functions of the parent's
    qualified name (see `child`), or as finished nodes."""
    if qn is None:
        qn = prefix + name + tag(type_, language, signature)
    n = {"name": name, "qualified_name": qn, "type": type_, "start_line": start,
         "end_line": end if end is not None else start}
    if signature is not None:
        n["signature"] = signature
    if extends is not None:
        n["extends"] = list(extends)
    n.update(extra)
    n["children"] = [c(qn + sep) if callable(c) else c for c in children]
    return n


def child(name, type_, *children, **kw):
    """A child node whose qualified name continues the parent's."""
    return lambda prefix: node(name, type_, *children, prefix=prefix, **kw)


def css_rule(selector, line=1):
    return {"name": selector, "qualified_name": "css::" + selector.replace("::", ":"), "type": "CssRule",
            "start_line": line, "end_line": line, "children": []}


def imp(source, resolved=(), local_intent=None, wildcard=False):
    r = {"source": source, "is_wildcard": wildcard, "resolved": sorted(set(resolved))}
    r["local_intent"] = bool(resolved) if local_intent is None else local_intent
    return r


def defentry(line, rhs, kind, indent=0, scope=None, aug=False):
    d = {"line": line, "rhs": rhs, "kind": kind, "indent": indent}
    if scope is not None:
        d["scope"] = scope
    if aug:
        d["aug"] = True
    return d


def record(path, language, structure=(), imports=(), scope_defs=None, recv_scopes=None, static_fns=(),
           impl_types=None, calls=(), mentions=(), line_count=100):
    r = {
        "path": path,
        "language": language,
        "line_count": line_count,
        "imports": list(imports),
        "structure": list(structure),
        "calls": list(calls),
        "mentions": list(mentions),
        "_scope_defs": scope_defs if scope_defs is not None else {},
        "_scope_flow": {},
        "_recv_scopes": recv_scopes if recv_scopes is not None else {},
        "_static_fns": sorted(static_fns),
    }
    if impl_types:
        r["_impl_types"] = list(impl_types)
    return r


def sid(path, qn):
    return f"{path}::{qn}"
