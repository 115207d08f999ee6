import pytest


class FakeSession:
    """The fields the support code reads and writes on a chat session."""

    def __init__(self, fail_narration=False):
        self.live_activity = []
        self._activity_seq = 0
        self.progress = 0
        self.model_id = "claude-sonnet-5-5"
        self.narrations = []
        self._fail = fail_narration

    def _record_narration(self, text):
        if self._fail:
            raise RuntimeError("renderer down")
        self.narrations.append(text)


class FakeIndex:
    """Resolves a name to itself and a few made-up neighbours."""

    def __init__(self, extra=("n1", "n2", "n3", "n4", "n5")):
        self.extra = list(extra)
        self.asked = []

    def _resolve(self, text):
        self.asked.append(text)
        return [text] + [f"{text}~{e}" for e in self.extra]


@pytest.fixture
def session():
    return FakeSession()


@pytest.fixture
def index():
    return FakeIndex()
