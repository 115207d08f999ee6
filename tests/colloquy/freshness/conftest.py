import pytest

from fresh_helpers import PROJECT, write_tree


@pytest.fixture(autouse=True)
def private_home(monkeypatch, tmp_path):
    """Cache files and the key live under a home of the test's own."""
    home = tmp_path / "sorvo_home"
    monkeypatch.setenv("SORVO_HOME", str(home))
    monkeypatch.setenv("SORVO_CACHE_KEY", "5a" * 32)
    monkeypatch.delenv("SORVO_INCREMENTAL_TABLES", raising=False)
    monkeypatch.delenv("SORVO_INCREMENTAL_VERIFY", raising=False)
    return home


@pytest.fixture
def project(tmp_path):
    return write_tree(tmp_path / "proj", PROJECT)
