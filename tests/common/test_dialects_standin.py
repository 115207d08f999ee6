import dialects


def test_tables_merge_from_submodules():
    assert dialects.EXTENSION_TO_LANGUAGE[".py"] == "python"
    assert ".git" in dialects.DEFAULT_SKIP_DIRS
    assert not hasattr(dialects, "_importlib")
