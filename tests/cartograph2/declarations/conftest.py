import pytest

import _sorvo_testhooks as hooks
from decl_support import source_bytes


@pytest.fixture
def decl():
    """The per-file declaration results of a snippet (dedented)."""
    return lambda lang, src: hooks.decl_file(lang, source_bytes(src))
