"""The module run as the main program, in a process of its own."""
import os
import subprocess
import sys

from .conftest import CHAT, TOKEN

import ostrel_trader

STANDIN = os.path.dirname(os.path.dirname(ostrel_trader.__file__))

# An extension module cannot be run with -m: it is found by its import
# path, built without running, named "__main__", and then executed.
MAIN_PROGRAM = ('import importlib.util as u; s = u.find_spec("ostrel_trader.plugins.telegram.bot"); '
                'm = u.module_from_spec(s); m.__name__ = "__main__"; s.loader.exec_module(m)')

# The test side points the library at the stand-in before the module runs.
POINT_AT = """
from telegram.ext import ExtBot
_init = ExtBot.__init__
def init(self, *args, **kwargs):
    kwargs.setdefault("base_url", {url!r})
    _init(self, *args, **kwargs)
ExtBot.__init__ = init
"""


def run_main(api, chat_id):
    env = dict(os.environ, PYTHONPATH=STANDIN, OSTREL_TELEGRAM_TOKEN=TOKEN)
    env.pop("OSTREL_TELEGRAM_CHAT_ID", None)
    if chat_id is not None:
        env["OSTREL_TELEGRAM_CHAT_ID"] = str(chat_id)
    code = POINT_AT.format(url=api.base_url) + MAIN_PROGRAM
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=30)


def test_main_program_says_it_is_here_and_closes(api):
    result = run_main(api, CHAT)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "Closed.\n"
    assert api.sent == [(CHAT, "Yes I am here!")]
    assert TOKEN not in result.stdout + result.stderr


def test_main_program_without_a_chat_stops_polling_and_fails(api):
    # The send fails; polling is stopped first, so the process ends.
    result = run_main(api, None)
    assert result.returncode == 1
    assert "TypeError: Argument 'chat_id' has incorrect type (expected int, got NoneType)" in result.stderr
    assert result.stdout == "" and api.sent == []
    assert "getUpdates" in api.calls
    assert TOKEN not in result.stdout + result.stderr
