"""Faults that the random-argument rounds found, each pinned by a test of
its own."""
import datetime
import types

import pytest

from ostrel_trader.core.data import Bar
from ostrel_trader.core.security import Security
from ostrel_trader.gateways.cqg.wrapper import ComHarbor

from hardening_support import CHAT

INVALID = -2147483648
MOMENT = datetime.datetime(2026, 12, 18, 9, 30)


class Shrinking:
    """A bar whose `open` read removes bars from the list that holds it."""

    def __init__(self, store, keep):
        self.store, self.keep = store, keep
        self.datetime = MOMENT
        self.high = self.low = self.close = self.volume = 1.0

    @property
    def open(self):
        del self.store[self.keep:]
        return INVALID

    @open.setter
    def open(self, value):
        pass


@pytest.mark.parametrize("keep, message", [(0, "list assignment index out of range"),
                                           (1, "list assignment index out of range"),
                                           (2, "list index out of range")])
def test_bar_repair_survives_a_value_read_that_shortens_the_list(brokerwire, keep, message):
    # The repair read bars by position from a length taken once, and held
    # them borrowed: a read that emptied the list crashed the interpreter.
    # The length of a pass is read once; a bar past the end of the shortened
    # list is an IndexError, as indexing and item assignment give it.
    sink = brokerwire.BrokerWire()
    security = Security("EPZ26")
    bars = []
    bars.append(Bar(datetime=MOMENT, security=security, open=2.0, high=3.0, low=1.0, close=2.0, volume=5))
    bars.append(Shrinking(bars, keep))
    bars.extend(Bar(datetime=MOMENT, security=security, open=INVALID) for _ in range(4))
    sink.subscribe_bars_data[security] = bars
    with pytest.raises(IndexError, match=f"^{message}$"):
        sink.get_subscribe_bars_data(security)
    assert len(bars) == keep and (keep == 0 or bars[0].open == 2.0)
    del bars[1:]  # the guard was given back: the next fetch runs
    assert sink.get_subscribe_bars_data(security) is (bars if bars else None)


def test_send_order_reports_words_that_split_into_something_without_a_length(bot_module):
    # The length test of the split words went unchecked: the error was lost
    # on the way out and the usage text was sent instead.
    class Words:
        def split(self, separator):
            return 5

    sent = []
    update = types.SimpleNamespace(effective_chat=types.SimpleNamespace(id=CHAT))
    context = types.SimpleNamespace(args=[Words()],
                                    bot=types.SimpleNamespace(send_message=lambda **kw: sent.append(kw) or
                                                              types.SimpleNamespace(**kw)))
    with pytest.raises(TypeError, match="has no len"):
        bot_module.send_order(update, context)
    assert sent == []
    # A builtin as the sender: before, the result came back with the error still set.
    context.bot = types.SimpleNamespace(send_message=types.SimpleNamespace)
    with pytest.raises(TypeError, match="has no len"):
        bot_module.send_order(update, context)


@pytest.mark.parametrize("recorded, cause", [(10, None), ("text", None), (None, None),
                                             (ValueError("worker failed"), ValueError)])
def test_a_worker_error_becomes_the_cause_only_when_it_is_an_exception(recorded, cause):
    # Whatever was recorded as the worker's error became the cause of the
    # RuntimeError, also a value that is no exception at all.
    environment = ComHarbor.ComHarbor()
    environment.threadedFunction = lambda sinkType: None  # a worker that ends at once
    environment.workerError = recorded
    with pytest.raises(RuntimeError, match='CQGCEL worker "cel_threadfunc" ended before CQGCEL was created') as e:
        environment.Init(object, None)
    if cause is None:
        assert e.value.__cause__ is None
    else:
        assert e.value.__cause__ is recorded
