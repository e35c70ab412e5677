"""Fixtures for the Telegram plug-in: the Bot API stand-in, the library
pointed at it, and fresh loads of the module that are closed at the end."""
import datetime as _datetime
import importlib
import os
import sys
import threading

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

from botapi import BotApi, Chat  # noqa: E402

NAME = "ostrel_trader.plugins.telegram.bot"
TOKEN = "123456:stand-in-TOKEN-never-shown"
CHAT = 5151


def bot_threads():
    return [t for t in threading.enumerate() if t.name.startswith("Bot:")]


@pytest.fixture
def api():
    server = BotApi(TOKEN).start()
    yield server
    server.stop()


@pytest.fixture
def point(monkeypatch):
    """point(url): the library's bots built from now on without a base URL
    of their own talk to the service at `url`."""
    from telegram.ext import ExtBot
    original = ExtBot.__init__
    target = {}

    def init(self, *args, **kwargs):
        if len(args) < 2:
            kwargs.setdefault("base_url", target["url"])
        original(self, *args, **kwargs)

    monkeypatch.setattr(ExtBot, "__init__", init)
    return lambda url: target.update(url=url)


@pytest.fixture
def pointed(api, point):
    """The library's bots talk to the stand-in."""
    point(api.base_url)
    return api


@pytest.fixture
def load(pointed, monkeypatch):
    """load(chat_id=CHAT, token=TOKEN) imports the module afresh with that
    configuration; every module loaded is closed when the test ends."""
    import ostrel_trader_config as config
    loaded = []

    def _load(chat_id=CHAT, token=TOKEN):
        monkeypatch.setattr(config, "TELEGRAM_CHAT_ID", chat_id)
        monkeypatch.setattr(config, "TELEGRAM_TOKEN", token)
        sys.modules.pop(NAME, None)
        module = importlib.import_module(NAME)
        loaded.append(module)
        return module

    yield _load
    for module in loaded:
        module.bot.close()
    sys.modules.pop(NAME, None)
    assert bot_threads() == []


@pytest.fixture
def module(load):
    return load()


class Clock:
    """Stands for the module's `datetime`: now() gives a set time (or the
    real one) and notes the thread that asked."""

    def __init__(self):
        self.fixed = None
        self.threads = []

    def install(self, module, monkeypatch):
        clock = self

        class ClockDatetime(_datetime.datetime):
            @classmethod
            def now(cls, tz=None):
                clock.threads.append(threading.current_thread().name)
                return clock.fixed if clock.fixed is not None else _datetime.datetime.now(tz)

        monkeypatch.setattr(module, "datetime", ClockDatetime)
        return self


@pytest.fixture
def clock(module, monkeypatch):
    return Clock().install(module, monkeypatch)


@pytest.fixture
def chat(module, api):
    return Chat(module, api, CHAT)
