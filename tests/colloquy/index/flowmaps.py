"""Small real code maps for the data-flow, path, skim and source tests."""
import textwrap
from pathlib import Path

import cartograph2
import colloquy


def write_tree(root, files):
    root = Path(root)
    for rel, text in files.items():
        p = root / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(textwrap.dedent(text).lstrip("\n"))
    return root


def build(root, files, source_root=True):
    """The index of a tree written from {path: text}, rooted at the tree."""
    write_tree(root, files)
    data = cartograph2.analyze_directory(str(root))
    return colloquy.CodeIndex(data, str(root) if source_root else None)


def node_id(ix, label):
    (hit,) = [k for k, n in ix.nodes.items() if n.get("label") == label]
    return hit


def hand_map(symbols, edges=(), defs=None, flow=None, root=""):
    """A map with declarations given directly, for shapes source cannot give."""
    structure = {}
    for path, decls in symbols.items():
        structure[path] = decls
    files = [{"path": p, "language": "python", "line_count": 50, "imports": [], "structure": s}
             for p, s in structure.items()]
    return {"schema": 1, "root": root, "files": files, "edges": list(edges), "references": [],
            "inheritance": [], "external_calls": {}, "defs": defs or {}, "flow": flow or {}}
