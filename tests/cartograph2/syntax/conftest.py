import types

import pytest

import dialects
import _sorvo_testhooks as hooks


@pytest.fixture
def tables():
    """Yields a function that swaps in dialects' tables with some replaced;
    the real tables come back afterwards."""

    def use(**overrides):
        ns = types.SimpleNamespace(**{k: getattr(dialects, k) for k in dir(dialects) if k.lstrip("_").isupper()})
        for k, v in overrides.items():
            setattr(ns, k, v)
        hooks.syntax_load_tables(ns)

    try:
        yield use
    finally:
        hooks.syntax_reload_tables()

