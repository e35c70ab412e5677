"""Long runs stay flat: quote, tick and order events and bar repairs, and
subscribe-unsubscribe rounds against the simulated server.

A reference leaked per event shows as steady growth: of the interpreter's
traced memory (tracemalloc), of the objects the collector tracks, or of the
reference counts of the shared objects every event touches (None, True,
False, small integers, the names and records). Each run is measured after
a warm-up, at its middle and at its end; the growth over the second half
must stay within a small bound. (sys.gettotalrefcount, the total of all
reference counts, exists only in debug builds of the interpreter; it is
used as well when it is there.)

OSTREL_SANITIZED=1 (a sanitizer build, several times slower) runs a
quarter of the events and rounds; the figures say how many ran.
"""
import datetime
import gc
import sys
import time
import tracemalloc
import types

import pytest

import pythoncom
from win32com.client import constants as C

from cqgcel import objects as cel
from cqgcel.market import UNIVERSE
from ostrel_trader.core.data import Bar
from ostrel_trader.gateways.cqg.gateway import CqgGateway

import hardening_support as support

SCALE = 4 if support.sanitized() else 1
EVENTS = 100_000 // SCALE  # of each kind
ROUNDS = 1_000 // SCALE
INVALID = -2147483648
MOMENT = datetime.datetime(2026, 12, 18, 9, 30, 15, 250000)

# Allowed growth over the second half of a run.
MEMORY_BOUND = 64 * 1024  # bytes
OBJECTS_BOUND = 50  # objects tracked by the collector
REFCOUNT_BOUND = 200  # references to any one shared object


class CountingGateway(CqgGateway):
    """The host's gateway stand-in, counting what it gets instead of keeping it."""

    def __init__(self):
        super().__init__()
        self.count = 0

    def _record(self, kind, value):
        self.count += 1


class Server:
    """What the simulated CQGCEL objects ask of their server when read."""

    def _read(self, name):
        pass

    def _throws(self):
        return False

    def _enter(self, name, args):
        pass


def watched_counts(objects):
    return [sys.getrefcount(o) for o in objects]


def total_refcount():
    return sys.gettotalrefcount() if hasattr(sys, "gettotalrefcount") else None


def measure(label, step, count, shared, figures, sync=lambda: None):
    """Runs step() count times (after a warm-up of a tenth) and checks that
    the second half grew nothing worth a reference per step."""
    tracemalloc.start()
    try:
        for _ in range(max(count // 10, 1)):
            step()
        marks = []
        for part in range(3):
            if part:
                for _ in range(count // 2):
                    step()
            sync()
            gc.collect()
            marks.append((tracemalloc.get_traced_memory()[0], len(gc.get_objects()), watched_counts(shared),
                          total_refcount()))
    finally:
        tracemalloc.stop()
    (m0, g0, r0, t0), (m1, g1, r1, t1), (m2, g2, r2, t2) = marks
    drift = max((abs(b - a) for a, b in zip(r1, r2)), default=0)
    total = "n/a (release build)" if t1 is None else t2 - t1
    figures(f"{label}: {count} steps; traced memory grew {m1 - m0} B over the first half, {m2 - m1} B over the "
            f"second; collector objects {g1 - g0:+d} / {g2 - g1:+d}; largest refcount drift {drift}; "
            f"gettotalrefcount {total}")
    assert m2 - m1 < MEMORY_BOUND, f"{label}: memory grew {m2 - m1} B over {count // 2} steps"
    assert g2 - g1 < OBJECTS_BOUND, f"{label}: {g2 - g1} more objects after {count // 2} steps"
    assert drift < REFCOUNT_BOUND, f"{label}: a shared object's count moved by {drift}: {r1} -> {r2}"
    if t1 is not None:
        assert t2 - t1 < 10 * REFCOUNT_BOUND


@pytest.fixture
def sink(brokerwire):
    gateway = CountingGateway()
    gateway.comHarbor = types.SimpleNamespace(cqgCEL=None)
    wire = brokerwire.BrokerWire()
    wire.Init(gateway)
    return wire


def shared_objects(sink):
    gateway = sink.gateway
    return [None, True, False, 0, 1, 2, INVALID, sink, gateway, gateway.securities["EPZ26"], "Best bid", "CME",
            C.qtTrade, C.qtBid, C.ctChanged]


def test_quote_events_leak_nothing(sink, figures):
    server = Server()
    instrument = cel.Instrument(server, UNIVERSE[0])
    quotes = cel.Quotes(server, [cel.Quote(server, C.qtTrade, 6000.25, 3, MOMENT),
                                 cel.Quote(server, C.qtBid, 6000.0, 7, MOMENT),
                                 cel.Quote(server, C.qtAsk, 6000.5, 9, MOMENT),
                                 cel.Quote(server, C.qtSettlement, 0.0, 0, MOMENT, False)])
    properties = cel.InstrumentProperties(server)
    step = lambda: sink.OnInstrumentChanged(instrument, quotes, properties)  # noqa: E731
    with support.quiet_streams():
        measure("quote events", step, EVENTS, shared_objects(sink), figures)
    assert sink.gateway.count > EVENTS


def test_tick_events_leak_nothing(sink, figures):
    server = Server()
    request = cel.TicksRequest(server)
    request.Symbol = "EPZ26"
    ticks = cel.Ticks(server, request, 1)
    for n in range(10):
        ticks._items.append(cel.Tick(server, (C.tptBid, C.tptAsk, C.tptTrade)[n % 3], 6000 + n / 4, n + 1, MOMENT))
    step = lambda: sink.OnTicksAdded(ticks, 3)  # noqa: E731
    with support.quiet_streams():
        measure("tick events", step, EVENTS, shared_objects(sink), figures)
    assert sink.gateway.count > EVENTS


def test_order_events_leak_nothing(sink, figures):
    server = Server()
    state = {"guid": "{G-U-I-D}", "status": C.osFilled, "time": MOMENT, "avg_price": 6000.25, "filled": 1,
             "side": C.osdBuy}
    order = cel.Order(server, state)
    fill = cel.Fill(server, 7, order, 6000.25, 1, MOMENT, C.fsNormal)
    old = cel.OrderProperties(server, state)
    step = lambda: sink.OnOrderChanged(C.ctChanged, order, old, fill, None)  # noqa: E731
    with support.quiet_streams():
        measure("order events", step, EVENTS, shared_objects(sink), figures)
    assert sink.gateway.count >= 2 * EVENTS  # an order update and a fill each time


def test_bar_repairs_leak_nothing(sink, figures):
    security = sink.gateway.securities["EPZ26"]
    bars = [Bar(datetime=MOMENT, security=security, open=6000.0 + n, high=6001.0 + n, low=5999.0 + n,
                close=6000.5 + n, volume=10 + n) for n in range(20)]
    sink.subscribe_bars_data[security] = bars
    holes = [(0, "open"), (5, "close"), (6, "close"), (19, "volume"), (11, "high")]

    def step():
        for i, field in holes:
            setattr(bars[i], field, INVALID)
        assert sink.get_subscribe_bars_data(security) is bars

    with support.quiet_streams():
        measure("bar repairs", step, EVENTS, shared_objects(sink) + [bars], figures)
    assert all(bar.open != INVALID for bar in bars)


def test_subscribe_rounds_against_the_simulator_leak_nothing(brokerwire, simulator, figures):
    from ostrel_trader.gateways.cqg.wrapper import ComHarbor
    brokerwire.TIMEOUT = 5  # the events come at once; a lost one fails the round
    pythoncom.CoInitialize()
    environment = ComHarbor.ComHarbor()
    try:
        with support.quiet_streams():
            wire = environment.Init(brokerwire.BrokerWire, None)
            gateway = CountingGateway()
            gateway.comHarbor = environment
            wire.Init(gateway)
            wire.Logon("sim", "sim")
            symbol = "EPZ26"

            def step():
                wire.subscribe_quote(symbol)
                wire.subscribe_orderbook(symbol)
                wire.subscribe_bar(symbol, 5, "1Min")
                wire.unsubscribe_bar(symbol)
                wire.unsubscribe_orderbook(symbol)
                wire.unsubscribe_quote(symbol)
                simulator.clear_log()  # the simulator's own call log

            start = time.monotonic()
            measure("subscribe rounds", step, ROUNDS, shared_objects(wire), figures,
                    sync=lambda: simulator.sync())
            figures(f"subscribe rounds: {ROUNDS} rounds in {time.monotonic() - start:.1f} s, "
                    f"{gateway.count} records to the gateway")
            assert wire.subscribe_bars_data == {}
            assert gateway.count > 0
    finally:
        environment.Shutdown()
        while pythoncom._current_apartment() is not None:
            pythoncom.CoUninitialize()
