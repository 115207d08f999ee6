import json
import os
import subprocess
import sys

import pytest

from tool_helpers import Session  # noqa: F401  (the tests import it from here)


def load_probe(code, **env):
    """Runs code in a fresh interpreter after `import colloquy as c`, with env set; returns its JSON output."""
    full = {k: v for k, v in os.environ.items() if not k.startswith("SORVO_")}
    full.update(env)
    out = subprocess.run([sys.executable, "-c", "import colloquy as c, json\n" + code],
                         env=full, capture_output=True, text=True)
    if out.returncode:
        raise AssertionError(out.stderr)
    return json.loads(out.stdout)


@pytest.fixture(autouse=True)
def private_home(monkeypatch, tmp_path):
    """Memories, the ledger, the recorded run and caches live under a home of the test's own."""
    home = tmp_path / "sorvo_home"
    monkeypatch.setenv("SORVO_HOME", str(home))
    monkeypatch.setenv("SORVO_CACHE_KEY", "5a" * 32)
    for name in ("SORVO_SCOPE_CARDS", "SORVO_INCREMENTAL_TABLES", "SORVO_INCREMENTAL_VERIFY"):
        monkeypatch.delenv(name, raising=False)
    return home
