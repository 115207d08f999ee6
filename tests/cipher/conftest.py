import pytest

TEST_KEY = bytes(range(32))


@pytest.fixture
def key(monkeypatch, tmp_path):
    """A fixed cache key from the setting, with a private home behind it."""
    monkeypatch.setenv("SORVO_HOME", str(tmp_path / "home"))
    monkeypatch.setenv("SORVO_CACHE_KEY", TEST_KEY.hex())
    return TEST_KEY
