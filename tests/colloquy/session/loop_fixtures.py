"""Fixtures of the turn-loop tests: a fake provider and sessions whose client
talks to it through the real client libraries."""

import os

import anthropic
import openai
import pytest

import colloquy
from fake_provider import FakeProvider

HAS_EDIT_TOOLS = hasattr(colloquy, "_bottom_up_edit_order")
needs_edit_tools = pytest.mark.skipif(not HAS_EDIT_TOOLS, reason="the edit tools are not in this build")


@pytest.fixture
def provider():
    p = FakeProvider()
    yield p
    p.close()


@pytest.fixture(autouse=True)
def received_order(monkeypatch):
    """Without the edit tools in the build, calls keep the order they came in."""
    if not HAS_EDIT_TOOLS:
        monkeypatch.setattr(colloquy, "_bottom_up_edit_order",
                            lambda index, root, calls: (list(range(len(calls))), {}), raising=False)


def point_at(session, provider):
    if session.provider == "openai":
        key = os.environ["SORVO_TOKEN"] if session.model_id.startswith("deepseek") else os.environ["NONANTHROPIC_API_KEY"]
        session.client = openai.OpenAI(base_url=provider.url + "/v1", api_key=key, max_retries=0)
    else:
        session.client = anthropic.Anthropic(base_url=provider.url, api_key=os.environ["ANTHROPIC_API_KEY"],
                                             max_retries=0)
    return session


@pytest.fixture
def chat(make_session, project, provider):
    """chat(model="sonnet", edit=True, **fields): an edit session on the fake provider."""

    def make(model="sonnet", edit=True, **fields):
        kw = {"edit_config": {"root": str(project)}} if edit else {}
        s = point_at(make_session(model, **kw), provider)
        for k, v in fields.items():
            setattr(s, k, v)
        return s

    return make
