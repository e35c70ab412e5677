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

from botapi import BotApi  # noqa: E402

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
def pointed(api, monkeypatch):
    """The library's bots talk to the stand-in: its base URL is filled in
    whenever a bot is built without one."""
    from telegram.ext import ExtBot
    original = ExtBot.__init__

    def init(self, *args, **kwargs):
        if len(args) < 2:
            kwargs.setdefault("base_url", api.base_url)
        original(self, *args, **kwargs)

    monkeypatch.setattr(ExtBot, "__init__", init)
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


class Chat:
    """Talks to the loaded bot through the stand-in: say() queues one update
    and returns the texts the bot sent while the library handled it.

    A test-side observer in a later handler group of the library's
    dispatcher tells when an update has been through the module's routes."""

    def __init__(self, module, api):
        from telegram import Update
        from telegram.ext import TypeHandler
        self.api = api
        self._done = set()
        self._cond = threading.Condition()
        module.bot.updater.dispatcher.add_handler(TypeHandler(Update, self._note), group=1)

    def _note(self, update, context):
        with self._cond:
            self._done.add(update.update_id)
            self._cond.notify_all()

    def say(self, text, chat_id=CHAT, kind="message", **kwargs):
        before = len(self.api.sent)
        update_id = self.api.push(chat_id, text, kind=kind, **kwargs)
        with self._cond:
            assert self._cond.wait_for(lambda: update_id in self._done, 5), f"update {text!r} not handled"
        replies = self.api.sent[before:]
        assert all(chat == chat_id for chat, _ in replies), replies
        return [reply for _, reply in replies]


@pytest.fixture
def chat(module, api):
    return Chat(module, api)
