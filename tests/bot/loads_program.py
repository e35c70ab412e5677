"""Loads of the bot module side by side in one process, and loads that fail,
each keeping to its own state; run by test_own_state.py in a process of its
own. Every load talks to a Bot API stand-in of its own. Ends with "ok"."""
import importlib
import importlib.util
import re
import sys

from botapi import BotApi, Chat

import ostrel_trader_config as config
from telegram.ext import ExtBot

NAME = "ostrel_trader.plugins.telegram.bot"
TOKEN = "123456:stand-in-TOKEN-never-shown"
STAMPED = re.compile(r"\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{6})?\] ")

service = {}
_init = ExtBot.__init__


def init(self, *args, **kwargs):
    kwargs.setdefault("base_url", service["url"])
    _init(self, *args, **kwargs)


ExtBot.__init__ = init


def load(api, chat_id, token=TOKEN, fresh_module=False):
    """A fresh load: imported anew, or made from its spec and executed."""
    service["url"] = api.base_url
    config.TELEGRAM_CHAT_ID, config.TELEGRAM_TOKEN = chat_id, token
    sys.modules.pop(NAME, None)
    if not fresh_module:
        return importlib.import_module(NAME)
    spec = importlib.util.find_spec(NAME)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def fails(error_type, api, chat_id, **kwargs):
    try:
        load(api, chat_id, **kwargs)
    except error_type:
        return True
    return False


def is_stamped(replies, text):
    return len(replies) == 1 and STAMPED.match(replies[0]) and replies[0].endswith(text)


def scenario(loaded, first_api, second_api):
    first = load(first_api, 5151)
    loaded.append(first)
    first_chat = Chat(first, first_api, 5151)
    second = load(second_api, 9999, fresh_module=True)
    loaded.append(second)
    second_chat = Chat(second, second_api, 9999)
    assert first is not second and first.bot is not second.bot

    # Each bot obeys only the chat of its own load.
    assert first_chat.say("/balance", chat_id=9999) == [] and first.bot.get_balance is False
    assert is_stamped(first_chat.say("/balance"), "Fetching balance...") and first.bot.get_balance is True
    assert second_chat.say("/positions", chat_id=5151) == [] and second.bot.get_positions is False
    assert is_stamped(second_chat.say("/positions"), "Fetching positions...")
    # And sends there by default.
    first.bot.send_message("first")
    second.bot.send_message("second")
    assert first_api.sent[-1] == (5151, "first") and second_api.sent[-1] == (9999, "second")

    # A load that fails at its constructor leaves the first bot's gate and default as they were.
    assert fails(TypeError, first_api, 4444, token=None)
    assert first_chat.say("hello", chat_id=4444) == []
    assert first_chat.say("hello") == ["[ECHO] hello"]
    first.bot.send_message("still first")
    assert first_api.sent[-1] == (5151, "still first")

    # A load that fails at its first step leaves the running bots' handlers
    # their own names: they still reply.
    saved = sys.modules["datetime"]
    sys.modules["datetime"] = None
    try:
        assert fails(ImportError, first_api, 5151)
    finally:
        sys.modules["datetime"] = saved
    assert is_stamped(first_chat.say("/stop"), "Terminating Ostrel-Trader...")
    assert first.bot.ostrel_trader_status == "Terminated"
    assert is_stamped(second_chat.say("/cancel_orders"), "Canceling all active orders...")


def main():
    # Polling threads would keep a failed run alive: the bots close whatever happens.
    apis, loaded = [BotApi(TOKEN).start(), BotApi(TOKEN).start()], []
    try:
        scenario(loaded, *apis)
    finally:
        for module in loaded:
            module.bot.close()
        for api in apis:
            api.stop()
    print("ok")


main()
