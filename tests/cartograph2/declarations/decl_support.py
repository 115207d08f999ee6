"""Helpers shared by the declaration-tree tests."""
import hashlib
import textwrap

INTERNAL_KEYS = {"start_byte", "end_byte", "_recv", "_static", "_impl"}


def source_bytes(src):
    return textwrap.dedent(src).lstrip("\n").encode() if isinstance(src, str) else src


def sha6(sig):
    """The hash part of an overload tag."""
    return hashlib.sha1("".join(sig.split()).encode()).hexdigest()[:6]


def outline(nodes, depth=0):
    """One line per node, pre-order: indent, tagged qualified name, type, lines."""
    out = []
    for n in nodes:
        out.append(f"{'  ' * depth}{n['qualified_name']} {n['type']} {n['start_line']}-{n['end_line']}")
        out.extend(outline(n["children"], depth + 1))
    return out


def walk(nodes):
    for n in nodes:
        yield n
        yield from walk(n["children"])
