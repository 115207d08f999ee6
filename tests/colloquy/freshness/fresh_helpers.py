"""Stand-in sessions, indexes and small trees for the freshness tests."""
import hmac
import json
import os
from tree_kit import write_tree  # noqa: F401  (re-exported to the tests)


class Session:
    """A stand-in chat session: only the attributes a test sets exist."""

    def __init__(self, **fields):
        for k, v in fields.items():
            setattr(self, k, v)


class Index:
    def __init__(self, raw=None, source_root=None):
        self.raw = raw
        self.source_root = source_root
        self.markup_cache = {}


PROJECT = {
    "pkg/__init__.py": "",
    "pkg/base.py": "class Base:\n    def run(self):\n        return 1\n\n\ndef helper(x):\n    return x + 1\n",
    "pkg/app.py": (
        "from pkg.base import Base, helper\n\n\n"
        "class App(Base):\n    def go(self):\n        return helper(self.run())\n\n\n"
        "def main():\n    return App().go()\n"
    ),
    "web/site.js": "function greet(name) { return 'hi ' + name; }\nfunction main() { return greet('x'); }\n",
    "src/util.c": "int twice(int x) { return 2 * x; }\nint main(void) { return twice(1); }\n",
    "README.md": "# project\n",
    "data/blob.bin": "\x00\x01binary",
    "node_modules/dep/index.js": "module.exports = 1;\n",
}


def dumps(artifact):
    return json.dumps(artifact, default=str)


def bump(path, text=None):
    """Rewrite a file and move its modification time on, so its stamp changes."""
    st = os.stat(path)
    if text is not None:
        path.write_text(text)
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + 1_000_000_000))


def envelope_of(payload, key):
    """An envelope with a valid tag around any payload, made on the host's HMAC."""
    nonce = b"\x07" * 16
    ks, i = b"", 0
    while len(ks) < len(payload):
        ks += hmac.digest(key, nonce + i.to_bytes(8, "big"), "sha256")
        i += 1
    ct = bytes(a ^ b for a, b in zip(payload, ks))
    return b"SVS1" + nonce + hmac.digest(key, nonce + ct, "sha256")[:16] + ct
