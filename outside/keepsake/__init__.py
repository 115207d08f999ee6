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


# Project memories: one JSON file per memory under the data directory, named by
# a slug of the memory's name so any name stays a plain file name there.
import json as _json
import re as _re
import tempfile as _tempfile

TYPES = ["convention", "gotcha", "decision", "finding", "preference"]

_SLUG_MAX = 80
_MEMORY_DIR = "memories"


def _slug(name):
    return _re.sub(r"[^a-z0-9]+", "-", str(name).lower()).strip("-")[:_SLUG_MAX].strip("-")


def _memory_path(root, name, create=False):
    slug = _slug(name)
    if not slug:
        return None
    base = (ensure_sorvo_dir(root) if create else project_dir(root)) / _MEMORY_DIR
    if create:
        base.mkdir(mode=0o700, exist_ok=True)
    return base / (slug + ".json")


def _write_atomic(path, text):
    fd, tmp = _tempfile.mkstemp(dir=path.parent, prefix=".tmp-", suffix=".json")
    try:
        with _os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
            f.flush()
            _os.fsync(f.fileno())
        _os.replace(tmp, path)
    except BaseException:
        try:
            _os.unlink(tmp)
        except OSError:
            pass
        raise


def _read(path):
    try:
        with open(path, encoding="utf-8") as f:
            rec = _json.load(f)
    except (OSError, ValueError):
        return None
    return rec if isinstance(rec, dict) else None


def _no_name(name):
    return {"error": "a memory needs a name with at least one letter or digit (got %r)" % (name,)}


def remember(root, name, description="", body="", type="finding"):
    """Stores one memory under (root, name), replacing one of the same name."""
    if type is None:
        type = "finding"
    if type not in TYPES:
        return {"error": "unknown memory type %r -- one of: %s" % (type, ", ".join(TYPES))}
    path = _memory_path(root, name, create=True)
    if path is None:
        return _no_name(name)
    rec = {"name": str(name), "type": type, "description": str(description), "body": str(body)}
    replaced = path.exists()
    _write_atomic(path, _json.dumps(rec, ensure_ascii=False, indent=1))
    return {"saved": rec["name"], "type": type, "replaced": replaced}


def recall(root, name):
    """The memory's full text."""
    path = _memory_path(root, name)
    rec = _read(path) if path is not None else None
    if rec is None:
        return {"error": "no memory named '%s'" % (name,)}
    return {"name": rec.get("name", ""), "type": rec.get("type", ""),
            "description": rec.get("description", ""), "body": rec.get("body", "")}


def forget(root, name):
    """Deletes the memory; the index is read from the files, so it follows at once."""
    path = _memory_path(root, name)
    if path is None or _read(path) is None:
        return {"error": "no memory named '%s'" % (name,)}
    path.unlink()
    return {"forgotten": str(name)}


def _memories(root):
    base = project_dir(root) / _MEMORY_DIR
    try:
        names = sorted(p for p in base.iterdir() if p.suffix == ".json" and not p.name.startswith("."))
    except OSError:
        return []
    return [rec for rec in map(_read, names) if rec is not None]


def load_index(root):
    """One line per memory ("- name [type]: description"), "" when there are none."""
    lines = []
    for rec in _memories(root):
        line = "- %s [%s]" % (rec.get("name", ""), rec.get("type", ""))
        desc = str(rec.get("description") or "").strip()
        if desc:
            line += ": " + desc.splitlines()[0]
        lines.append(line)
    return "\n".join(lines)
