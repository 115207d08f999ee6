"""Stand-in for the outside `keepsake` module: the per-project data directory
outside the project tree. It carries only what the engine calls."""
import hashlib as _hashlib
import os as _os
import pathlib as _pathlib


def _home():
    return _pathlib.Path(_os.environ.get("SORVO_HOME") or _os.path.join(_os.path.expanduser("~"), ".sorvo"))


def project_dir(root):
    """The data directory of the project at root; nothing is created."""
    real = _os.path.realpath(_os.fspath(root))
    digest = _hashlib.sha1(_os.fsencode(real)).hexdigest()
    return _home() / "projects" / digest


def ensure_sorvo_dir(root):
    """The data directory of the project at root, made (mode 0700) when missing."""
    d = project_dir(root)
    d.mkdir(mode=0o700, parents=True, exist_ok=True)
    return d
