import pytest

import cartograph2
import colloquy
from fresh_helpers import Session, bump, dumps


def index_of(root):
    return colloquy.CodeIndex(cartograph2.analyze_directory(str(root)), root)


def test_reindex_swaps_in_a_fresh_index_with_the_markup_cache(project):
    old = index_of(project)
    cache = old.markup_cache
    cache["web/site.js"] = "kept"
    s = Session(index=old)
    (project / "pkg/new.py").write_text("def extra():\n    return 1\n")
    new = colloquy._reindex_after_write(s, old, str(project))
    assert s.index is new and new is not old
    assert new.markup_cache is cache
    assert dumps(new.raw) == dumps(cartograph2.analyze_directory(str(project)))
    assert str(new.source_root) == str(project)
    assert "pkg/new.py" in [f["path"] for f in new.raw["files"]]
    assert "pkg/new.py" not in [f["path"] for f in old.raw["files"]]


def test_without_a_session_both_swaps_only_return(project):
    old = index_of(project)
    new = colloquy._reindex_after_write(None, old, str(project))
    assert new.markup_cache is old.markup_cache
    raw = cartograph2.analyze_directory(str(project))
    restored = colloquy._restore_index(None, project, raw)
    assert restored.raw is raw


def test_restore_carries_the_session_index_markup_cache(project):
    raw = cartograph2.analyze_directory(str(project))
    live = colloquy.CodeIndex(raw, project)
    s = Session(index=live)
    restored = colloquy._restore_index(s, project, raw)
    assert s.index is restored and restored.raw is raw
    assert restored.markup_cache is live.markup_cache

    empty = Session(index=None)
    restored = colloquy._restore_index(empty, project, raw)
    assert empty.index is restored and restored.markup_cache == {}


def test_restore_touches_neither_disk_nor_parse_cache(project):
    s = Session()
    colloquy._incremental_analyze(s, project)
    old_raw = colloquy._incremental_analyze(s, project)
    s.index = colloquy.CodeIndex(old_raw, project)
    app = project / "pkg/app.py"
    bump(app, app.read_text() + "\n\ndef later():\n    return 2\n")
    s.index = colloquy._reindex_after_write(s, s.index, str(project))
    sig = dict(s._parse_cache["sig"])
    text = app.read_text()
    colloquy._restore_index(s, project, old_raw)
    assert s.index.raw is old_raw
    assert s._parse_cache["sig"] == sig and app.read_text() == text
    assert colloquy._signatures_moved(s, str(project)) is False


def test_a_failed_reindex_keeps_the_old_index(project, monkeypatch):
    old = index_of(project)
    s = Session(index=old)

    def broken(session, root):
        raise RuntimeError("walk failed")

    monkeypatch.setattr(colloquy, "_incremental_analyze", broken)
    with pytest.raises(RuntimeError, match="walk failed"):
        colloquy._reindex_after_write(s, old, str(project))
    assert s.index is old


def test_a_map_the_index_rejects_raises_cleanly(project):
    s = Session(index=index_of(project))
    before = s.index
    with pytest.raises(Exception):
        colloquy._restore_index(s, project, {"files": "not a list"})
    assert s.index is before
