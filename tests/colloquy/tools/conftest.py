import pytest


@pytest.fixture(autouse=True)
def private_home(monkeypatch, tmp_path):
    """Memories, the ledger, the recorded run and caches live under a home of the test's own."""
    home = tmp_path / "sorvo_home"
    monkeypatch.setenv("SORVO_HOME", str(home))
    monkeypatch.setenv("SORVO_CACHE_KEY", "5a" * 32)
    for name in ("SORVO_SCOPE_CARDS", "SORVO_INCREMENTAL_TABLES", "SORVO_INCREMENTAL_VERIFY", "SORVO_TOOL_TRACE"):
        monkeypatch.delenv(name, raising=False)
    return home
