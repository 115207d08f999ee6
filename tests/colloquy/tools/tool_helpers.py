"""Small projects, stand-in sessions and a run helper for the tool tests."""
import cartograph2
import colloquy
from tree_kit import write_tree  # noqa: F401  (re-exported to the tests)


class Session:
    """A stand-in chat session: the fields the tools read and write."""

    def __init__(self, **fields):
        self.edit_config = None
        self.exec_config = None
        self.edit_snapshots = []
        self.edited_originals = {}
        self._touched_scopes = []
        self._scope_card_shown = False
        self.source_lines_read = 0
        self.live_activity = []
        self._activity_seq = 0
        self.narrations = []
        self.progress = 0
        self.model_id = "claude-sonnet-5-5"
        self.turn_committed_write = False
        for k, v in fields.items():
            setattr(self, k, v)

    def _record_narration(self, text):
        self.narrations.append(text)

    def escalate(self, reason):
        self.escalated_with = reason
        return {"upgraded": True, "reason": reason}


class RecordingIndex:
    """Answers every query method with its name and arguments, so forwards can be checked."""

    source_root = None

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        return lambda *args: {"called": name, "args": list(args)}


def index_of(root):
    return colloquy.CodeIndex(cartograph2.analyze_directory(str(root)), root)


def run(session, name, tool_input, index=None):
    """One tool call through the public frame, on the session's current index."""
    return colloquy.run_index_tool(index if index is not None else session.index, name, tool_input, session)
