"""The bot token stays secret also where the library words it: in the
records of the `telegram` and `urllib3` loggers, and in the errors that
leave the module. Its request URLs hold the token (/bot<token>/getMe)."""
import logging
import os
import socket
import subprocess
import sys
import threading
import time
import traceback
import uuid

import pytest
import telegram.error
import telegram.ext.updater

from .conftest import CHAT, NAME, TOKEN, BotApi, bot_threads
from .test_main_program import POINT_AT, STANDIN

OTHER = "654321:second-secret-token"
THIRD = "987654:third-secret-token"


class LibraryLog(logging.Handler):
    """Every record that reaches the root logger, formatted as a host's
    handler would write it: message, exception text and stack text."""

    def __init__(self):
        super().__init__(logging.DEBUG)
        self.setFormatter(logging.Formatter("%(name)s %(levelname)s %(message)s"))
        self.lines = []
        self._cond = threading.Condition()

    def emit(self, record):
        line = self.format(record)
        with self._cond:
            self.lines.append(line)
            self._cond.notify_all()

    def text(self):
        with self._cond:
            return "\n".join(self.lines)

    def wait_for(self, part):
        with self._cond:
            assert self._cond.wait_for(lambda: part in "\n".join(self.lines), 5), f"{part!r} never logged"


@pytest.fixture
def library_log():
    handler = LibraryLog()
    loggers = [logging.getLogger(name) for name in ("telegram", "urllib3")]
    levels = [logger.level for logger in loggers]
    for logger in loggers:
        logger.setLevel(logging.DEBUG)
    logging.getLogger().addHandler(handler)
    yield handler
    logging.getLogger().removeHandler(handler)
    for logger, level in zip(loggers, levels):
        logger.setLevel(level)


@pytest.fixture
def quick_retries(monkeypatch):
    """The updater waits up to 30 s between failed polls: a moment here."""
    monkeypatch.setattr(telegram.ext.updater, "sleep", lambda seconds: time.sleep(min(seconds, 0.05)))


def closed_port_url():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    return f"http://127.0.0.1:{port}/bot"


def assert_masked_error(error, text):
    """The error that left the module: its text masked, nothing chained shown."""
    assert str(error) == text and error.message == text
    assert error.__cause__ is None and error.__suppress_context__
    shown = "".join(traceback.format_exception(error))
    assert TOKEN not in shown and text in shown


def test_unreachable_service_fails_the_load_with_the_token_masked(load, point, library_log):
    before = logging.getLogRecordFactory()
    point(closed_port_url())
    with pytest.raises(telegram.error.NetworkError) as err:
        load(token=OTHER)
    error = err.value
    assert OTHER not in str(error) and "Max retries exceeded with url: /bot<token>/getMe" in str(error)
    assert error.__cause__ is None and error.__suppress_context__
    assert OTHER not in "".join(traceback.format_exception(error))
    assert NAME not in sys.modules and bot_threads() == []
    # urllib3 warned of each retry, naming the URL.
    log = library_log.text()
    assert "urllib3.connectionpool WARNING Retrying" in log and "': /bot<token>/getMe" in log
    assert OTHER not in log
    # The failed load took its masking out again.
    assert logging.getLogRecordFactory() is before
    logging.getLogger("telegram.ext.updater").debug("after the load: %s", OTHER)
    assert f"after the load: {OTHER}" in library_log.text()


def test_polling_errors_are_logged_with_the_token_masked(load, api, library_log, quick_retries):
    api.failing["getUpdates"] = 500
    module = load()
    library_log.wait_for("No error handlers are registered")
    module.bot.close()
    log = library_log.text()
    assert TOKEN not in log
    # The updater's message, the dispatcher's exception text, urllib3's request lines.
    assert "Error while getting Updates: Internal error at /bot<token>/getUpdates (500)" in log
    assert "telegram.error.NetworkError: Internal error at /bot<token>/getUpdates (500)" in log
    assert '"POST /bot<token>/getUpdates HTTP/1.1" 500' in log

    # The host's own fetch raises the same error, masked.
    with pytest.raises(telegram.error.NetworkError) as err:
        module.bot.get_updates()
    assert_masked_error(err.value, "Internal error at /bot<token>/getUpdates (500)")


def test_send_errors_leave_with_the_token_masked(module, api, chat, library_log):
    api.failing["sendMessage"] = 400
    with pytest.raises(telegram.error.BadRequest) as err:
        module.bot.send_message("to nobody")
    assert_masked_error(err.value, "Internal error at /bot<token>/sendMessage")
    # A handler's reply that fails goes to the dispatcher, which logs it.
    assert chat.say("/balance") == []
    log = library_log.text()
    assert "telegram.error.BadRequest: Internal error at /bot<token>/sendMessage" in log
    assert TOKEN not in log
    # Errors without the token are only unchained.
    del api.failing["sendMessage"]
    api.unknown_chats.add(404)
    with pytest.raises(telegram.error.BadRequest) as err:
        module.bot.send_message("lost", 404)
    assert_masked_error(err.value, "Chat not found")


def test_every_record_of_the_library_loggers_is_masked(module):
    try:
        raise RuntimeError(f"refused at /bot{TOKEN}/getMe")
    except RuntimeError as e:
        exc_info = (type(e), e, e.__traceback__)
    formatter = logging.Formatter("%(name)s: %(message)s")
    made_later = f"telegram.made.later.{uuid.uuid4().hex}"
    for name in ["telegram", "telegram.ext.updater", made_later, "urllib3", "urllib3.connectionpool",
                 "urllib3.made.later"]:
        record = logging.getLogger(name).makeRecord(
            name, logging.ERROR, __file__, 1, "posting %s", (f"/bot{TOKEN}/getMe",), exc_info,
            sinfo=f"Stack (most recent call last):\n  at /bot{TOKEN}/getMe")
        text = formatter.format(record)
        assert TOKEN not in text, name
        assert f"{name}: posting /bot<token>/getMe" in text
        assert "RuntimeError: refused at /bot<token>/getMe" in text
        assert text.endswith("at /bot<token>/getMe")
    # Other loggers' records stay as they were made.
    for name in ["telegramx", "urllib3x.y", "apscheduler", "ostrel_trader"]:
        record = logging.getLogger(name).makeRecord(name, logging.ERROR, __file__, 1, "posting %s",
                                                    (f"/bot{TOKEN}/getMe",), exc_info)
        assert record.args == (f"/bot{TOKEN}/getMe",) and record.exc_info == exc_info
        assert TOKEN in formatter.format(record)


def test_records_that_cannot_be_formatted_are_withheld(module):
    class Unprintable:
        def __str__(self):
            raise ValueError(TOKEN)

    record = logging.getLogger("telegram.bot").makeRecord("telegram.bot", logging.ERROR, __file__, 1, "%s",
                                                          (Unprintable(),), None)
    assert logging.Formatter().format(record) == "(message withheld: formatting it failed)"


def test_each_load_masks_its_own_token(load, api, point, library_log):
    load()
    second_api = BotApi(OTHER).start()
    try:
        point(second_api.base_url)
        second = load(token=OTHER)
        assert second.bot.updater.bot.token == OTHER
        # A third load that the service refuses fails, and takes only its
        # own masking out again.
        factory = logging.getLogRecordFactory()
        point(api.base_url)
        with pytest.raises(telegram.error.Unauthorized):
            load(token=THIRD)
        assert logging.getLogRecordFactory() is factory
        during = library_log.text()
        assert '"POST /bot<token>/getMe HTTP/1.1" 401' in during and THIRD not in during
        log = logging.getLogger("telegram.ext.dispatcher")
        for token in (TOKEN, OTHER, THIRD):
            log.warning("token %s", token)
        after = library_log.text()[len(during):]
        assert after.count("token <token>") == 2
        assert f"token {THIRD}" in after
    finally:
        second_api.stop()


# The module imported in a process of its own, with no handler configured:
# records reach standard error through the interpreter's last resort. The
# program waits for the dispatcher's report of a failed poll, then fetches
# the updates itself, which fails and ends it.
LAST_RESORT = """
import logging, time, threading
import telegram.ext.updater
telegram.ext.updater.sleep = lambda seconds: time.sleep(min(seconds, 0.05))
reported = threading.Event()
logging.getLogger("telegram.ext.dispatcher").addFilter(lambda record: reported.set() or True)
from ostrel_trader.plugins.telegram import bot
reported.wait(10)
bot.bot.close()
bot.bot.get_updates()
"""


def test_last_resort_output_shows_no_token(api):
    api.failing["getUpdates"] = 500
    env = dict(os.environ, PYTHONPATH=STANDIN, OSTREL_TELEGRAM_TOKEN=TOKEN, OSTREL_TELEGRAM_CHAT_ID=str(CHAT))
    code = POINT_AT.format(url=api.base_url) + LAST_RESORT
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=30)
    assert result.returncode == 1
    assert TOKEN not in result.stdout + result.stderr
    err = result.stderr
    assert "Error while getting Updates: Internal error at /bot<token>/getUpdates (500)" in err
    assert "No error handlers are registered, logging exception." in err
    assert err.endswith("telegram.error.NetworkError: Internal error at /bot<token>/getUpdates (500)\n")
    assert "direct cause" not in err and "During handling" not in err
