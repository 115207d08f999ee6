"""The agent-style re-index loop and the map comparison the incremental tests share."""
import json
import os
from collections import Counter

CORE_KEYS = ["schema", "root", "files", "edges", "references", "inheritance", "external_calls", "defs", "flow",
             "third_party"]


class Reindex:
    """The agent's fast path in miniature: a parse cache of pristine records
    keyed by absolute path, files analysed again when their text changed,
    and one incremental state."""

    def __init__(self, c2, root):
        self.c2 = c2
        self.root = os.path.realpath(root)
        self.state = c2.incremental_state()
        self.cache = {}
        self.texts = {}
        self.last_changed = set()
        self.last_deleted = set()

    def run(self):
        ordered, changed = [], set()
        for path in self.c2.iter_files(self.root, None):
            with open(path, "rb") as f:
                text = f.read()
            if self.texts.get(path) != text:
                self.texts[path] = text
                status, payload = self.c2.classify_and_analyze(path, self.root)
                if status == "ok":
                    self.cache[path] = payload
                    changed.add(path)
                else:
                    self.cache.pop(path, None)
            if path in self.cache:
                ordered.append(path)
        live = set(ordered)
        deleted = {k for k in self.cache if k not in live}
        for k in deleted:
            del self.cache[k]
            self.texts.pop(k, None)
        self.last_changed, self.last_deleted = changed, deleted
        return self.c2.incremental_apply(self.state, ordered, self.cache, changed, deleted, self.root)


def batch_core(c2, root):
    m = c2.analyze_directory(root)
    return {k: m[k] for k in CORE_KEYS}


def dumps(v):
    return json.dumps(v, sort_keys=False)


def assert_same_map(core, batch, exact_inheritance=False):
    assert list(core) == CORE_KEYS
    for k in CORE_KEYS:
        if k == "inheritance" and not exact_inheritance:
            assert Counter(map(dumps, core[k])) == Counter(map(dumps, batch[k])), k
        else:
            assert dumps(core[k]) == dumps(batch[k]), k
