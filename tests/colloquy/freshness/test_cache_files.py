import errno
import hashlib
import json
import time

import pytest

import _sorvo_testhooks as hooks
import cipher
import colloquy
import keepsake
from fresh_helpers import Index, Session, envelope_of


def edit_session(root, **more):
    return Session(edit_config={"root": str(root)}, index=Index(source_root=root), **more)


def cache_file(root):
    return keepsake.project_dir(str(root)) / colloquy.INCREMENTAL_CACHE_NAME


def test_the_constants_and_paths(project):
    assert colloquy.INCREMENTAL_CACHE_NAME == "incremental_cache.json"
    assert colloquy.INCREMENTAL_CACHE_SAVE_INTERVAL_S == 900
    assert colloquy.ORIENTATION_CACHE_NAME == "orientation_cache.json"
    assert colloquy._incremental_cache_path(str(project)) == cache_file(project)
    assert colloquy._orientation_cache_path(str(project)) == keepsake.project_dir(str(project)) / "orientation_cache.json"
    assert not keepsake.project_dir(str(project)).exists()


def test_save_and_load_round_trip(project):
    s = edit_session(project)
    colloquy._incremental_analyze(s, project)
    colloquy.save_incremental_cache(s)
    f = cache_file(project)
    raw = f.read_bytes()
    assert raw[:4] == b"SVS1"
    assert not f.with_name(f.name + ".tmp").exists()
    assert cipher.decrypt(raw) == json.loads(json.dumps(colloquy._pack_incremental_cache(s._parse_cache)))
    back = colloquy.load_incremental_cache(str(project))
    assert back["results"] == s._parse_cache["results"]
    assert back["v2state"] == s._parse_cache["v2state"]


@pytest.mark.parametrize(
    "fields",
    [
        {"index": Index(source_root="/x")},
        {"_parse_cache": {"results": {}, "sig": {}, "unindexed": {}}},
        {"_parse_cache": {"results": {}, "sig": {}, "unindexed": {}}, "index": Index(source_root=None)},
    ],
    ids=["no cache", "no index", "no source root"],
)
def test_nothing_to_save_writes_nothing(private_home, fields):
    colloquy.save_incremental_cache(Session(**fields))
    assert not private_home.exists()


def test_a_fresh_edit_session_starts_from_the_saved_file(project):
    s = edit_session(project)
    want = colloquy._incremental_analyze(s, project)
    colloquy.save_incremental_cache(s)
    # A row only the saved file can know: the stamp still matches, so the
    # walk takes the row from the cache instead of classifying the file.
    key = str((project / "README.md").resolve())
    s._parse_cache["unindexed"][key] = {"path": "README.md", "reason": "from_the_file"}
    colloquy.save_incremental_cache(s)

    fresh = edit_session(project)
    out = colloquy._incremental_analyze(fresh, project)
    assert {"path": "README.md", "reason": "from_the_file"} in out["unindexed"]
    assert out["files"] == want["files"] and out["edges"] == want["edges"]

    # Neither a session without edit settings nor the parse-cache path reads it.
    plain = colloquy._incremental_analyze(Session(index=Index(source_root=project)), project)
    assert {"path": "README.md", "reason": "no_grammar"} in plain["unindexed"]
    v1 = colloquy._incremental_analyze_v1(edit_session(project), project)
    assert {"path": "README.md", "reason": "no_grammar"} in v1["unindexed"]


def write_plain(root, record):
    f = cache_file(root)
    keepsake.ensure_sorvo_dir(str(root))
    f.write_bytes(json.dumps(record).encode())


VALID = {"cache_version": 3, "results": {}, "sig": {}, "unindexed": {}, "v2state": {
    k: {} for k in ["meta", "frag", "post", "import_sig", "ancestry_raw", "instance_frag", "class_bases_prev", "sig2"]}}


def bad_files():
    key = bytes.fromhex("5a" * 32)
    good = cipher.encrypt(VALID)
    bad_tag = bytearray(good)
    bad_tag[25] ^= 1
    return {
        "missing": None,
        "magic and a few bytes": b"SVS1abc",
        "damaged tag": bytes(bad_tag),
        "plain version 2": json.dumps({**VALID, "cache_version": 2}).encode(),
        "random bytes": hashlib.sha256(b"r").digest() * 4,
        "encrypted list": cipher.encrypt([1, 2]),
        "tagged but not zlib": envelope_of(b"not zlib at all", key),
        "empty": b"",
    }


@pytest.mark.parametrize("name", list(bad_files()))
def test_unusable_files_load_as_none(project, name):
    data = bad_files()[name]
    if data is not None:
        keepsake.ensure_sorvo_dir(str(project))
        cache_file(project).write_bytes(data)
    assert colloquy.load_incremental_cache(str(project)) is None


def test_a_file_under_another_key_or_a_bad_key_setting_misses(project, monkeypatch):
    keepsake.ensure_sorvo_dir(str(project))
    cache_file(project).write_bytes(cipher.encrypt(VALID))
    assert colloquy.load_incremental_cache(str(project)) is not None
    monkeypatch.setenv("SORVO_CACHE_KEY", "77" * 32)
    assert colloquy.load_incremental_cache(str(project)) is None
    monkeypatch.setenv("SORVO_CACHE_KEY", "not hex")
    assert colloquy.load_incremental_cache(str(project)) is None


def test_a_plain_version_3_file_loads(project):
    write_plain(project, VALID)
    assert colloquy.load_incremental_cache(str(project)) == {
        "results": {}, "sig": {}, "unindexed": {}, "v2state": VALID["v2state"]}


def test_a_bad_key_setting_drops_the_save(project, monkeypatch):
    s = edit_session(project)
    colloquy._incremental_analyze(s, project)
    monkeypatch.setenv("SORVO_CACHE_KEY", "abc")
    colloquy.save_incremental_cache(s)
    assert not cache_file(project).exists()


def test_a_failed_rename_keeps_the_earlier_file(project):
    s = edit_session(project)
    colloquy._incremental_analyze(s, project)
    colloquy.save_incremental_cache(s)
    earlier = cache_file(project).read_bytes()
    s._parse_cache["unindexed"]["/elsewhere"] = {"path": "x", "reason": "no_grammar"}
    hooks.set_rename_probe(lambda tmp, final: errno.EACCES)
    try:
        colloquy.save_incremental_cache(s)
    finally:
        hooks.set_rename_probe(None)
    f = cache_file(project)
    tmp = f.with_name(f.name + ".tmp")
    assert f.read_bytes() == earlier and tmp.exists()
    assert colloquy.load_incremental_cache(str(project)) is not None
    colloquy.save_incremental_cache(s)
    assert not tmp.exists()
    assert "/elsewhere" in colloquy.load_incremental_cache(str(project))["unindexed"]


def test_an_unwritable_data_directory_drops_the_save(project, private_home):
    private_home.parent.mkdir(parents=True, exist_ok=True)
    private_home.write_text("a file where the home should be")
    s = edit_session(project)
    colloquy._incremental_analyze(s, project)
    colloquy.save_incremental_cache(s)
    assert colloquy.load_incremental_cache(str(project)) is None


class Clock:
    def __init__(self, now):
        self.now = now

    def __call__(self):
        return self.now


def test_the_checkpoint_interval(project, monkeypatch):
    clock = Clock(10_000.5)
    monkeypatch.setattr(time, "time", clock)
    s = edit_session(project)
    colloquy._incremental_analyze(s, project)
    f = cache_file(project)

    steps = [(10_000.5, True), (10_899.0, False), (10_900.5, True), (5_000.0, False), (11_800.0, False),
             (11_800.5, True)]
    for now, saves in steps:
        if f.exists():
            f.unlink()
        clock.now = now
        colloquy._maybe_save_incremental_cache(s)
        assert f.exists() is saves, now
    assert s._last_cache_save == 11_800.5


def test_an_attempt_that_writes_nothing_still_counts(project, monkeypatch):
    clock = Clock(5_000.0)
    monkeypatch.setattr(time, "time", clock)
    s = Session(edit_config={"root": str(project)})
    colloquy._maybe_save_incremental_cache(s)
    assert s._last_cache_save == 5_000.0
    colloquy._incremental_analyze(s, project)
    s.index = Index(source_root=project)
    clock.now = 5_100.0
    colloquy._maybe_save_incremental_cache(s)
    assert not cache_file(project).exists()


@pytest.mark.parametrize("config", [None, {}], ids=["None", "empty"])
def test_a_session_without_edit_settings_never_saves(project, config):
    s = Session(edit_config=config, index=Index(source_root=project))
    colloquy._incremental_analyze(s, project)
    colloquy._maybe_save_incremental_cache(s)
    assert not hasattr(s, "_last_cache_save")
    assert not cache_file(project).exists()
