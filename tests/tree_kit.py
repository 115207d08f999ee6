"""Small helpers shared by the test folders."""


def write_tree(root, files):
    """Writes {relative path: text} under root, making folders; returns root."""
    for rel, text in files.items():
        p = root / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(text)
    return root
