"""Hand-built FileAnalysis records in the shape the per-file analysis writes
them: keys in order, structure nodes in their public form (children last),
uid-tagged qualified names, imports already resolved, calls and mentions with
their scope keys, per-scope definitions and flow lines."""
import copy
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


def node(name, type_, *children, qn=None, prefix="", sep=".", language="python", start=1, end=None,
         extends=None, signature=None):
    """One StructureNode. Children are finished nodes or `child(...)` makers,
    which continue this node's qualified name."""
    if qn is None:
        qn = prefix + name + tag(type_, language, signature)
    n = {"name": name, "qualified_name": qn, "type": type_, "start_line": start,
         "end_line": end if end is not None else start + 10}
    if signature is not None:
        n["signature"] = signature
    if extends is not None:
        n["extends"] = list(extends)
    n["children"] = [c(qn + sep) if callable(c) else c for c in children]
    return n


def child(name, type_, *children, **kw):
    return lambda prefix: node(name, type_, *children, prefix=prefix, **kw)


def css_rule(selector, line=1):
    return {"name": selector, "qualified_name": "css::" + selector.replace("::", ":"), "type": "CssRule",
            "start_line": line, "end_line": line, "children": []}


def imp(source, resolved=(), local_intent=None, wildcard=False):
    return {"source": source, "is_wildcard": wildcard, "resolved": sorted(set(resolved)),
            "local_intent": bool(resolved) if local_intent is None else local_intent}


def call(caller, callee, line, indent=4, args=None, dropped=False):
    c = {"caller": caller, "callee": callee, "line": line, "indent": indent}
    if args is not None:
        c["args"] = args
    if dropped:
        c["_recv_dropped"] = True
    return c


def mention(name, line, scope="<module>", kind=None):
    return {"name": name, "kind": kind or ("attribute" if "." in name else "name"), "line": line, "scope": scope}


def defentry(line, rhs, kind, indent=4, scope=None, aug=False):
    d = {"line": line, "rhs": rhs, "kind": kind, "indent": indent}
    if scope is not None:
        d["scope"] = scope
    if aug:
        d["aug"] = True
    return d


def flowline(line, text, indent=4):
    return {"line": line, "text": text, "indent": indent}


def record(path, language, structure=(), imports=(), calls=(), mentions=(), scope_defs=None, scope_flow=None,
           recv_scopes=None, static_fns=(), impl_types=None, docstring=None, line_count=200):
    r = {
        "path": path,
        "language": language,
        "line_count": line_count,
        "imports": list(imports),
        "structure": list(structure),
        "calls": list(calls),
        "mentions": list(mentions),
        "_scope_defs": scope_defs if scope_defs is not None else {},
        "_scope_flow": scope_flow if scope_flow is not None else {},
        "_recv_scopes": recv_scopes if recv_scopes is not None else {},
        "_static_fns": sorted(static_fns),
    }
    if impl_types:
        r["_impl_types"] = list(impl_types)
    if docstring:
        r["docstring"] = docstring
    return r


def sid(path, qn):
    return path + "::" + qn


def fresh(results):
    """A deep copy: every pass changes the records it is given."""
    return copy.deepcopy(results)
