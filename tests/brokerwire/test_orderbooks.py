"""Level-one order books: subscribe_orderbook, unsubscribe_orderbook and the
ticks callbacks against a fake CQGCEL and a fake host gateway."""
import time
from datetime import datetime

import pytest
import win32com.client
from win32com.client import constants

from ostrel_trader.core.data import OrderBook
from ostrel_trader.gateways.cqg.wrapper import brokerwire

from quotes_fakes import ES, NQ, Reads, Tick, Ticks, make_wire


def traces(capsys):
    lines = capsys.readouterr().out.splitlines()
    assert all(line.split(": ", 1)[0].isdigit() for line in lines), lines
    return [line.split(": ", 1)[1] for line in lines]


WAITING = ["Limit: 10", "Waiting for eventOrderbookDone in subscribe_orderbook(ESZ5)...",
           "eventOrderbookDone is done."]


def full_book(**changes):
    values = dict(security=ES, exchange="CME", datetime=datetime(2020, 1, 1), bid_price_1=99.5, bid_volume_1=3,
                  ask_price_1=99.75, ask_volume_1=4)
    values.update(changes)
    return OrderBook(**values)


# ---- subscribe_orderbook / unsubscribe_orderbook / OnTicksResolved ----

def test_subscribe_fills_the_request_in_order_and_returns_once_answered(capsys):
    wire, cel, _ = make_wire()
    wire.eventOrderbookDone.set()
    start = time.monotonic()
    assert wire.subscribe_orderbook("ESZ5") is None
    elapsed = time.monotonic() - start
    cel.join()
    assert elapsed < 2, "waited although the answer had come (TIMEOUT is 10 s)"
    assert [c[0] for c in cel.calls] == ["CreateTicksRequest", "RequestTicks"]
    request = cel.calls[1][1]._oleobj_  # handed over wrapped
    assert request.sets == [("Symbol", "ESZ5"), ("Type", constants.trtCurrentNotify),
                            ("TickFilter", constants.tfAll), ("SessionsFilter", 31), ("Limit", 10)]
    assert type(request.SessionsFilter) is int and type(request.Limit) is int
    assert wire.eventOrderbookDone.is_set()
    assert traces(capsys) == WAITING


def test_the_limit_line_shows_the_limit_read_back_from_the_request(capsys):
    wire, cel, _ = make_wire(max_limit=7)
    wire.subscribe_orderbook("ESZ5")
    cel.join()
    assert traces(capsys)[0] == "Limit: 7"


@pytest.mark.parametrize("answered", [False, True])
def test_subscribe_without_an_answer_or_with_an_error_answer(capsys, monkeypatch, answered):
    if not answered:
        monkeypatch.setattr(brokerwire, "TIMEOUT", 0.2)
    wire, cel, _ = make_wire(answer=answered, error=object())
    start = time.monotonic()
    wire.subscribe_orderbook(cqg_symbol="ESZ5")
    elapsed = time.monotonic() - start
    cel.join()
    assert wire.eventOrderbookDone.is_set() == answered
    assert elapsed < 2 if answered else 0.2 <= elapsed < 2  # TIMEOUT stays 10 s for the answered one
    assert traces(capsys) == WAITING


@pytest.mark.parametrize("failing, event_cleared, lines", [
    ("CreateTicksRequest", False, []),
    ("RequestTicks", True, ["Limit: 10"]),
])
def test_a_failing_request(capsys, failing, event_cleared, lines):
    wire, cel, _ = make_wire()
    cel.fail.add(failing)
    wire.eventOrderbookDone.set()
    with pytest.raises(RuntimeError, match=f"{failing} failed"):
        wire.subscribe_orderbook("ESZ5")
    assert wire.eventOrderbookDone.is_set() != event_cleared
    assert traces(capsys) == lines


@pytest.mark.parametrize("call", ["subscribe_orderbook", "unsubscribe_orderbook"])
def test_a_symbol_that_is_not_text_is_refused_before_anything_happens(capsys, call):
    wire, cel, _ = make_wire()
    with pytest.raises(TypeError, match="Argument 'cqg_symbol' has incorrect type \\(expected str, got NoneType\\)"):
        getattr(wire, call)(None)
    assert cel.calls == [] and traces(capsys) == []


def test_unsubscribe_of_an_unheld_symbol_does_nothing_at_all(capsys):
    wire, cel, _ = make_wire()
    cel.AllTicks.append(Ticks("F.US.NQZ5"))
    wire.eventOrderbookDone.set()
    assert wire.unsubscribe_orderbook("ESZ5") is None
    assert cel.calls == [] and wire.eventOrderbookDone.is_set() and traces(capsys) == []


def test_unsubscribe_removes_the_ticks_and_the_record_outlives_it(capsys):
    wire, cel, gateway = make_wire()
    wire.subscribe_orderbook("ESZ5")
    cel.join()
    ticks = cel.AllTicks[0]
    ticks.ticks.append(Tick("tptBid", 99.5, 3))
    wire.OnTicksAdded(ticks, 1)
    capsys.readouterr()

    wire.unsubscribe_orderbook("ESZ5")
    assert cel.calls[-1] == ("RemoveTicks", ticks)
    assert not wire.eventOrderbookDone.is_set()
    assert traces(capsys) == ["Successfully unsubscribe orderbook for ESZ5"]
    assert gateway.cqg_orderbooks[ES].bid_price_1 == 99.5

    wire.subscribe_orderbook("ESZ5")
    cel.join()
    again = cel.AllTicks[0]
    again.ticks.append(Tick("tptAsk", 99.75, 4))
    wire.OnTicksAdded(cqgTicks=again, addedTicksCount=1)
    assert [(b.bid_price_1, b.ask_price_1) for b in gateway.orderbooks] == [(99.5, 99.75)]


def test_ticks_resolved_and_removed():
    wire, _, gateway = make_wire()
    wire.eventOrderbookDone.set()
    assert wire.OnTicksResolved(Ticks("ESZ5"), None) is None
    assert wire.eventOrderbookDone.is_set()
    gateway.cqg_orderbooks[ES] = held = full_book()
    assert wire.OnTicksRemoved(Ticks("ESZ5", Tick("tptAsk", 1, 1)), 0) is None
    assert gateway.cqg_orderbooks == {ES: held} and gateway.orderbooks == []


# ---- OnTicksAdded ----

def trades(count):
    return [Tick("tptTrade", 100.0 + i, 1) for i in range(count)]


@pytest.mark.parametrize("count, added, handled", [
    (12, 3, [9, 10, 11]),
    (12, 12, list(range(12))),
    (3, 5, [0, 1, 2]),  # more added than held: from the first tick, never a negative index
    (0, 2, []),
    (12, 0, []),
    (12, -2, []),
])
def test_the_new_ticks_are_the_last_added_in_order(count, added, handled):
    wire, _, gateway = make_wire()
    ticks = Ticks("F.US.ESZ5", *trades(count))
    wire.OnTicksAdded(ticks, added)
    assert ticks.reads == handled
    assert len(gateway.asked) == len(handled)


def test_counts_that_are_not_integers_raise_type_error():
    wire, _, gateway = make_wire()
    ticks = Ticks("ESZ5", *trades(4))
    with pytest.raises(TypeError):
        wire.OnTicksAdded(ticks, 2.0)
    with pytest.raises(TypeError):
        wire.OnTicksAdded(ticks, "2")
    assert gateway.cqg_orderbooks == {}


def test_ticks_of_an_unknown_symbol_are_skipped():
    wire, _, gateway = make_wire()
    wire.OnTicksAdded(Ticks("F.US.CLZ5", Tick("tptBid", 60.0, 1), Tick("tptAsk", 60.1, 1)), 2)
    assert gateway.asked == ["F.US.CLZ5"] * 2  # the request's symbol, read for every tick
    assert gateway.cqg_orderbooks == {} and gateway.orderbooks == []


def test_a_bid_alone_is_stored_but_not_handed_on_and_a_following_ask_hands_it_on():
    wire, _, gateway = make_wire()
    gateway.known["F.US.ESZ5"] = ES
    ticks = Ticks("F.US.ESZ5", Tick("tptBid", 99.5, 3))
    before = datetime.now()
    wire.OnTicksAdded(ticks, 1)
    first = gateway.cqg_orderbooks[ES]
    assert isinstance(first, OrderBook)
    assert (first.security, first.exchange, first.bid_price_1, first.bid_volume_1, first.ask_price_1,
            first.ask_volume_1) == (ES, "CME", 99.5, 3, 0, 0)
    assert before <= first.datetime <= datetime.now() and first.datetime.tzinfo is None
    assert gateway.orderbooks == []

    ticks.ticks.append(Tick("tptAsk", 99.75, 4))
    wire.OnTicksAdded(ticks, 1)
    second = gateway.cqg_orderbooks[ES]
    assert gateway.orderbooks == [second] and gateway.orderbooks[0] is second
    assert (second.bid_price_1, second.bid_volume_1, second.ask_price_1, second.ask_volume_1) == (99.5, 3, 99.75, 4)
    assert second.datetime >= first.datetime
    assert first.ask_price_1 == 0, "the stored record was changed in place"


@pytest.mark.parametrize("type_name", ["tptTrade", "tptSettlement"])
def test_trade_and_settlement_ticks_store_the_record_unchanged(type_name):
    wire, _, gateway = make_wire()
    before = datetime.now()
    wire.OnTicksAdded(Ticks("ESZ5", Tick(type_name, 100.0, 5)), 1)
    new = gateway.cqg_orderbooks[ES]
    assert (new.bid_price_1, new.bid_volume_1, new.ask_price_1, new.ask_volume_1) == (0, 0, 0, 0)
    assert before <= new.datetime <= datetime.now()
    assert gateway.orderbooks == []

    gateway.cqg_orderbooks[ES] = held = full_book()
    wire.OnTicksAdded(Ticks("ESZ5", Tick(type_name, 100.0, 5)), 1)
    assert gateway.cqg_orderbooks[ES] is held and gateway.orderbooks == [held]
    assert held == full_book()


def test_a_zero_ask_volume_after_a_full_book_stops_the_hand_over():
    wire, _, gateway = make_wire()
    gateway.cqg_orderbooks[ES] = full_book()
    ticks = Ticks("ESZ5", Tick("tptAsk", 99.75, 0), Tick("tptBid", 99.25, 2), Tick("tptAsk", 100.0, 1))
    wire.OnTicksAdded(ticks, 3)
    # the zero volume is stored; the hand-over resumes only with a new ask volume
    assert [(b.bid_price_1, b.ask_price_1, b.ask_volume_1) for b in gateway.orderbooks] == [(99.25, 100.0, 1)]
    assert gateway.cqg_orderbooks[ES] is gateway.orderbooks[0]


@pytest.mark.parametrize("bid, ask, bid_volume, ask_volume, handed", [
    (1, 1, 1, 1, True),
    (0, 1, 1, 1, False),
    (1, 0.0, 1, 1, False),
    (1, 1, 0, 1, False),
    (None, None, None, None, True),  # None != 0 holds
])
def test_handing_on_tests_the_four_values_against_zero(bid, ask, bid_volume, ask_volume, handed):
    wire, _, gateway = make_wire()
    gateway.cqg_orderbooks[ES] = held = full_book(bid_price_1=bid, ask_price_1=ask, bid_volume_1=bid_volume,
                                                  ask_volume_1=ask_volume)
    wire.OnTicksAdded(Ticks("ESZ5", Tick("tptTrade", 1.0, 1)), 1)
    assert gateway.orderbooks == ([held] if handed else [])


def test_an_unknown_tick_type_raises_after_the_earlier_ticks_and_stops_the_event():
    wire, _, gateway = make_wire()
    gateway.cqg_orderbooks[ES] = full_book()
    ticks = Ticks("ESZ5", Tick("tptBid", 99.0, 1), Tick(12345, 1.0, 1), Tick("tptAsk", 98.0, 1))
    with pytest.raises(KeyError) as raised:
        wire.OnTicksAdded(ticks, 3)
    assert raised.value.args == (12345,)
    assert ticks.reads == [0, 1]
    assert [b.bid_price_1 for b in gateway.orderbooks] == [99.0]
    assert gateway.cqg_orderbooks[ES] is gateway.orderbooks[0]


def test_ticks_of_two_securities_keep_their_own_records():
    wire, _, gateway = make_wire()
    wire.OnTicksAdded(Ticks("ESZ5", Tick("tptBid", 99.5, 3)), 1)
    wire.OnTicksAdded(Ticks("NQZ5", Tick("tptAsk", 210.0, 1)), 1)
    assert gateway.cqg_orderbooks[ES].bid_price_1 == 99.5 and gateway.cqg_orderbooks[ES].ask_price_1 == 0
    assert gateway.cqg_orderbooks[NQ].ask_price_1 == 210.0 and gateway.cqg_orderbooks[NQ].bid_price_1 == 0


# ---- the order of reads ----

NOW = datetime(2024, 3, 5, 9, 30, 15)


def new_record(reads):
    """A trade tick, which changes nothing, for a security without a record."""
    reads.early("OrderBook")
    security = reads.recorded("security", swaps={"exchange": "OrderBook"}, exchange="CME")
    return security, Tick("tptTrade", 5.0, 1)


def priced_tick(type_name):
    def event(reads):
        reads.early("TickType2String", "replace")
        tick = reads.recorded("tick", swaps={"PriceType": "TickType2String", "Volume": "replace"},
                              PriceType=getattr(constants, type_name), Volume=7, Price=99.5)
        return ES, tick
    return event


@pytest.mark.parametrize("event, expected", [
    # OrderBook(security=..., exchange=security.exchange, datetime=datetime.now()).
    (new_record, ["security.exchange", "clock", "OrderBook early"]),
    # TickType2String(tick.PriceType), anew for each comparison, the callee
    # first; replace(record, ..._volume_1=tick.Volume, ..._price_1=tick.Price,
    # datetime=datetime.now()): the callee, the volume, the price, the clock.
    (priced_tick("tptAsk"),
     ["tick.PriceType", "TickType2String early", "tick.Volume", "tick.Price", "clock", "replace early"]),
    (priced_tick("tptBid"),
     ["tick.PriceType", "TickType2String early", "tick.PriceType", "TickType2String late", "tick.Volume",
      "tick.Price", "clock", "replace early"]),
], ids=["new record", "ask", "bid"])
def test_each_call_reads_its_callee_then_its_arguments_in_order(monkeypatch, event, expected):
    reads = Reads(monkeypatch)
    reads.clock(NOW)
    monkeypatch.setattr(win32com.client, "Dispatch", lambda obj: obj)
    wire, _, gateway = make_wire()
    security, tick = event(reads)
    gateway.known["ESZ5"] = security
    if security is ES:
        gateway.cqg_orderbooks[ES] = full_book()
    wire.OnTicksAdded(Ticks("ESZ5", tick), 1)
    assert reads.log == expected
    assert gateway.cqg_orderbooks[security].datetime == NOW
