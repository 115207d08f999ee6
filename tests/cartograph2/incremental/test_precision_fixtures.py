"""The precision fixtures through the incremental update: after each file of a
fixture is moved down a line, deleted and put back, the map equals a cold
compile, so the edges those fixtures pin hold on both paths."""
import os
import shutil

import pytest

from incr_support import Reindex, assert_same_map, batch_core

PRECISION = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "precision")
FIXTURES = sorted(os.path.join(lang, case) for lang in os.listdir(PRECISION)
                  if os.path.isdir(os.path.join(PRECISION, lang)) and lang != "__pycache__"
                  for case in os.listdir(os.path.join(PRECISION, lang)))


@pytest.mark.parametrize("fixture", FIXTURES)
def test_edits_keep_the_cold_map(c2, tmp_path, fixture):
    root = tmp_path / "repo"
    shutil.copytree(os.path.join(PRECISION, fixture), root)
    rels = sorted(os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs)
    r = Reindex(c2, root)
    assert_same_map(r.run(), batch_core(c2, str(root)), exact_inheritance=True)
    for rel in rels:
        path = root / rel
        text = path.read_text()
        for step, content in (("moved", "\n" + text), ("deleted", None), ("restored", text)):
            if content is None:
                path.unlink()
            else:
                path.write_text(content)
            try:
                assert_same_map(r.run(), batch_core(c2, str(root)))
            except AssertionError as e:
                raise AssertionError("%s %s: %s" % (rel, step, e)) from None
