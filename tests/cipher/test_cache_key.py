import hmac
import os
import stat

import pytest

import cipher

BAD_KEY = "the cache key setting is not 64 hexadecimal characters"


@pytest.fixture
def home(monkeypatch, tmp_path):
    monkeypatch.delenv("SORVO_CACHE_KEY", raising=False)
    h = tmp_path / "sub" / "home"
    monkeypatch.setenv("SORVO_HOME", str(h))
    return h


def test_key_file_is_made_private_on_first_use_and_kept(home):
    env = cipher.encrypt({"a": 1})
    f = home / "cache_key"
    text = f.read_text()
    assert len(text.strip()) == 64 and int(text, 16) >= 0
    assert stat.S_IMODE(f.stat().st_mode) == 0o600
    assert stat.S_IMODE(home.stat().st_mode) == 0o700
    assert cipher.decrypt(env) == {"a": 1}
    assert f.read_text() == text
    assert sorted(os.listdir(home)) == ["cache_key"]
    key = bytes.fromhex(text.strip())
    assert cipher._hmac(b"x") == hmac.digest(key, b"x", "sha256")


def test_an_existing_key_file_wins(home):
    home.mkdir(parents=True)
    (home / "cache_key").write_text("ab" * 32 + "\n")
    assert cipher._hmac(b"x") == hmac.digest(bytes.fromhex("ab" * 32), b"x", "sha256")


def test_the_setting_takes_precedence_over_the_file(home, monkeypatch):
    file_env = cipher.encrypt({"a": 1})
    monkeypatch.setenv("SORVO_CACHE_KEY", "CD" * 32)
    assert cipher._hmac(b"x") == hmac.digest(bytes.fromhex("cd" * 32), b"x", "sha256")
    with pytest.raises(ValueError, match="integrity"):
        cipher.decrypt(file_env)
    monkeypatch.delenv("SORVO_CACHE_KEY")
    assert cipher.decrypt(file_env) == {"a": 1}


@pytest.mark.parametrize("value", ["", "abc", "a" * 63, "a" * 65, "g" * 64, " " + "a" * 63, "a" * 63 + "\n"])
def test_bad_key_setting(home, monkeypatch, value):
    monkeypatch.setenv("SORVO_CACHE_KEY", value)
    for call in (lambda: cipher.encrypt({}), lambda: cipher._hmac(b""), lambda: cipher.decrypt(b"SVS1" + b"\0" * 40)):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == BAD_KEY
    assert cipher.decrypt(b"{}") == {}
    assert not home.exists()


@pytest.mark.parametrize("content", ["", "ab" * 31, "xy" * 32, "ab" * 33])
def test_bad_key_file(home, content):
    home.mkdir(parents=True)
    (home / "cache_key").write_text(content)
    with pytest.raises(ValueError) as e:
        cipher.encrypt({})
    assert str(e.value) == BAD_KEY


def test_an_unwritable_home_raises_os_error(home):
    home.parent.mkdir(parents=True)
    home.write_text("a file where the directory should be")
    with pytest.raises(OSError):
        cipher.encrypt({})
