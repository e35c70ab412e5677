"""Fixtures of the hardening checks: the seed and time budget of the random
rounds, quiet standard streams, the modules' waits lowered, and the
figures each check prints.

    OSTREL_FUZZ_SECONDS   time of all random-argument rounds together (20)
    OSTREL_FUZZ_SEED      replay a run: the seed it printed
    OSTREL_FUZZ_CALLS     a fixed number of calls per check instead of a time
    OSTREL_FUZZ_TRACE     write every call to stderr before making it
    OSTREL_SANITIZED      set under a sanitizer build: fewer leak-check events

The figures go to each check's standard output (shown with -rP or -s) and
into a summary at the end of the run (made by the suite's root conftest).
"""
import importlib
import os
import random
import sys
import threading
import types
import zlib

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

from hardening_support import BOT, CHAT, FIGURES, TOKEN, figure  # noqa: E402

# The time of the random rounds, shared out by weight among the checks.
SHARES = {"module_functions": 2, "sink_base": 1, "brokerwire": 6, "environment": 4, "real_environment": 3,
          "telegram": 4}


@pytest.fixture(scope="session")
def base_seed():
    text = os.environ.get("OSTREL_FUZZ_SEED")
    return int(text) if text else random.SystemRandom().randrange(2**32)


@pytest.fixture
def fuzz(request, base_seed):
    """fuzz(part) -> (rng, seconds, seed) for one check."""
    def make(part):
        seed = base_seed ^ zlib.crc32(part.encode())
        total = float(os.environ.get("OSTREL_FUZZ_SECONDS", "20"))
        seconds = total * SHARES[part] / sum(SHARES.values())
        figure(request, f"{part}: seed {base_seed} (replay: OSTREL_FUZZ_SEED={base_seed}), {seconds:.1f} s")
        return random.Random(seed), seconds, seed
    return make


@pytest.fixture
def figures(request):
    return lambda text: figure(request, text)


@pytest.fixture
def brokerwire(monkeypatch):
    """brokerwire with its waits lowered: a tiny TIMEOUT and a time module
    whose sleep returns at once."""
    from ostrel_trader.gateways.cqg.wrapper import brokerwire as module
    monkeypatch.setattr(module, "TIMEOUT", 0.001)
    monkeypatch.setattr(module, "time", types.SimpleNamespace(sleep=lambda seconds: None))
    return module


@pytest.fixture
def simulator():
    """The simulated CQGCEL at its defaults, with a market that moves only when stepped."""
    from cqgcel import control
    control.reset()
    control.configure(interval=0)
    yield control
    control.reset()


@pytest.fixture
def bot_module(monkeypatch):
    """The bot module loaded afresh, its library bots pointed at a Bot API
    stand-in that answers any token; closed at the end."""
    from hardening_fakes import AnyTokenBotApi
    api = AnyTokenBotApi(TOKEN).start()
    from telegram.ext import ExtBot
    original = ExtBot.__init__

    def init(self, *args, **kwargs):
        if len(args) < 2:
            kwargs.setdefault("base_url", api.base_url)
        original(self, *args, **kwargs)

    monkeypatch.setattr(ExtBot, "__init__", init)
    import ostrel_trader_config as config
    monkeypatch.setattr(config, "TELEGRAM_CHAT_ID", CHAT)
    monkeypatch.setattr(config, "TELEGRAM_TOKEN", TOKEN)
    sys.modules.pop(BOT, None)
    module = importlib.import_module(BOT)
    yield module
    module.bot.close()
    sys.modules.pop(BOT, None)
    api.stop()
    assert [t.name for t in threading.enumerate() if t.name.startswith("Bot:")] == []
