import pytest

import _sorvo_testhooks as hooks


def _facts(lang, source, node_type, nth=0, table_lang=""):
    """Every definition fact of the nth `node_type` node (pre-order) of `source`."""
    if isinstance(source, str):
        source = source.encode()
    found = hooks.deffacts_facts(lang, source, node_type, nth, table_lang)
    assert found is not None, f"no {node_type} #{nth} in {source!r}"
    return found


@pytest.fixture
def facts():
    return _facts
