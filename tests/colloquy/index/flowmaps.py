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
