import json

import pytest

import cipher
import colloquy
import keepsake
from fresh_helpers import envelope_of


def path_of(root):
    return keepsake.project_dir(str(root)) / colloquy.ORIENTATION_CACHE_NAME


def save(root, model="m1", sig="s1", answer="the answer", selection=("a::b",)):
    colloquy._save_orientation_cache(str(root), model, sig, answer, list(selection))


def test_a_saved_answer_is_served_for_the_same_tree_and_model(project):
    assert colloquy._load_orientation_cache(str(project), "m1", "s1") is None
    save(project)
    assert colloquy._load_orientation_cache(str(project), "m1", "s1") == "the answer"
    stored = cipher.decrypt(path_of(project).read_bytes())
    assert list(stored) == ["sig", "model", "answer", "selection", "kickoff"]
    assert stored["kickoff"] == colloquy.CHAT_KICKOFF and stored["selection"] == ["a::b"]
    assert not path_of(project).with_name(colloquy.ORIENTATION_CACHE_NAME + ".tmp").exists()


@pytest.mark.parametrize("model, sig", [("m2", "s1"), ("m1", "s2"), ("m2", "s2")])
def test_another_model_or_tree_misses(project, model, sig):
    save(project)
    assert colloquy._load_orientation_cache(str(project), model, sig) is None


def test_a_save_by_another_model_replaces_the_file(project):
    save(project, model="m1")
    save(project, model="m2", answer="second")
    assert colloquy._load_orientation_cache(str(project), "m1", "s1") is None
    assert colloquy._load_orientation_cache(str(project), "m2", "s1") == "second"


def test_a_changed_kickoff_text_misses(project, monkeypatch):
    save(project)
    monkeypatch.setattr(colloquy, "CHAT_KICKOFF", colloquy.CHAT_KICKOFF + " (revised)")
    assert colloquy._load_orientation_cache(str(project), "m1", "s1") is None


def plain(record):
    return json.dumps(record).encode()


@pytest.mark.parametrize("case", ["another key", "truncated", "random bytes", "a list", "no answer", "magic only"])
def test_unreadable_or_incomplete_files_miss(project, monkeypatch, case):
    keepsake.ensure_sorvo_dir(str(project))
    record = {"sig": "s1", "model": "m1", "answer": "a", "selection": [], "kickoff": colloquy.CHAT_KICKOFF}
    f = path_of(project)
    if case == "another key":
        monkeypatch.setenv("SORVO_CACHE_KEY", "01" * 32)
        f.write_bytes(cipher.encrypt(record))
        monkeypatch.setenv("SORVO_CACHE_KEY", "5a" * 32)
    elif case == "truncated":
        f.write_bytes(cipher.encrypt(record)[:-5])
    elif case == "random bytes":
        f.write_bytes(b"\x93\x11" * 40)
    elif case == "a list":
        f.write_bytes(cipher.encrypt(["s1", "m1"]))
    elif case == "no answer":
        del record["answer"]
        f.write_bytes(cipher.encrypt(record))
    else:
        f.write_bytes(b"SVS1")
    assert colloquy._load_orientation_cache(str(project), "m1", "s1") is None


def test_a_plain_file_from_before_encryption_still_hits(project):
    keepsake.ensure_sorvo_dir(str(project))
    record = {"sig": "s1", "model": "m1", "answer": "old", "selection": [], "kickoff": colloquy.CHAT_KICKOFF}
    path_of(project).write_bytes(plain(record))
    assert colloquy._load_orientation_cache(str(project), "m1", "s1") == "old"


def test_an_empty_answer_is_a_hit(project):
    save(project, answer="")
    assert colloquy._load_orientation_cache(str(project), "m1", "s1") == ""


@pytest.mark.parametrize("bad_key", [False, True])
def test_a_save_that_cannot_write_returns_quietly(project, private_home, monkeypatch, bad_key):
    if bad_key:
        monkeypatch.setenv("SORVO_CACHE_KEY", "xyz")
    else:
        private_home.parent.mkdir(parents=True, exist_ok=True)
        private_home.write_text("not a directory")
    assert save(project) is None
    monkeypatch.setenv("SORVO_CACHE_KEY", "5a" * 32)
    assert colloquy._load_orientation_cache(str(project), "m1", "s1") is None


def test_a_selection_the_writer_cannot_write_raises(project):
    with pytest.raises(TypeError):
        colloquy._save_orientation_cache(str(project), "m1", "s1", "a", [object()])


def test_a_tagged_payload_that_does_not_decompress_misses(project):
    keepsake.ensure_sorvo_dir(str(project))
    path_of(project).write_bytes(envelope_of(b"not a zlib stream", bytes.fromhex("5a" * 32)))
    assert colloquy._load_orientation_cache(str(project), "m1", "s1") is None
