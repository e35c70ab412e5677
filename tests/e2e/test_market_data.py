"""Quotes and order books from the simulated CQGCEL to the host's gateway,
and the symbol lookups over CQGCEL's own collections."""
import time

import pytest

from cqgcel import control
from ostrel_trader.core.data import OrderBook, Quote
from ostrel_trader.gateways.cqg.wrapper import brokerwire
from win32com.client import constants as C

from .conftest import WAIT, Host


@pytest.fixture(scope="module")
def host(simulator):
    shared = Host()
    yield shared
    shared.close()


def received(host, kind, symbol):
    return [r for r in list(host.gateway.received) if r.kind == kind and r.value.security.code == symbol]


def test_a_quote_subscription_returns_once_answered_and_quotes_reach_process_quote_on_the_worker(host, out):
    security = host.security("EPZ26")
    started = time.monotonic()
    host.sink.subscribe_quote("EPZ26")
    assert time.monotonic() - started < brokerwire.TIMEOUT / 5
    assert out.lines() == [("host", "Waiting for eventQuoteDone in subscribe_quote(EPZ26)..."),
                           ("host", "eventQuoteDone is done.")]
    assert host.sink.eventQuoteDone.is_set()
    assert [c.args for c in control.calls("Instrument.DataSubscriptionLevel")] == [(C.dsQuotesAndBBA,)]
    # Subscribing the level brings the instrument's quotes at once.
    assert host.gateway.wait_for("quote", lambda q: q.security == security, timeout=WAIT) is not None

    host.step(3)
    quotes = received(host, "quote", "EPZ26")
    assert len(quotes) >= 4
    assert {r.thread_name for r in quotes} == {"cel_threadfunc"}
    assert {r.thread_id for r in quotes} == {host.worker.ident}
    for r in quotes:
        assert type(r.value) is Quote and r.value.exchange == "CME" and r.value.datetime.tzinfo is None
    latest = quotes[-1].value
    last, bid, ask, _, _ = host.path("EPZ26")
    assert (latest.last_price, latest.bid_price, latest.ask_price) == (last, bid, ask)
    assert latest.low_price <= last <= latest.high_price and latest.open_price and latest.prev_close_price
    assert host.gateway.cqg_quotes[security] == latest


def test_a_quote_subscription_without_answer_returns_after_the_timeout_without_an_error(host, out, timeout):
    limit = timeout(0.5)
    control.withhold("InstrumentResolved", times=1)
    started = time.monotonic()
    assert host.sink.subscribe_quote("GCEG27") is None
    assert limit <= time.monotonic() - started < limit + 2
    assert out.lines() == [("host", "Waiting for eventQuoteDone in subscribe_quote(GCEG27)..."),
                           ("host", "eventQuoteDone is done.")]
    host.step(2)
    assert received(host, "quote", "GCEG27") == []
    # Asked again, the symbol is answered and its quotes come.
    host.sink.subscribe_quote("GCEG27")
    host.step(1)
    assert received(host, "quote", "GCEG27")


def test_an_unsubscribed_quote_stops_and_its_record_stays(host, out):
    security = host.security("ENQZ26")
    host.sink.subscribe_quote("ENQZ26")
    host.step(1)
    before = len(received(host, "quote", "ENQZ26"))
    assert before
    out.lines()
    host.sink.unsubscribe_quote("ENQZ26")
    assert out.lines() == [("host", "Successfully unsubscribe quote for ENQZ26")]
    assert not host.sink.eventQuoteDone.is_set()
    host.step(2)
    assert len(received(host, "quote", "ENQZ26")) == before
    assert host.gateway.cqg_quotes[security] is not None
    host.sink.unsubscribe_quote("ENQZ26")  # no longer held: nothing happens
    assert out.lines() == [] and len(control.calls("RemoveInstrument")) == 1


def test_an_order_book_subscription_returns_once_answered_and_books_reach_process_orderbook(host, out):
    security = host.security("CLEF27")
    started = time.monotonic()
    host.sink.subscribe_orderbook("CLEF27")
    assert time.monotonic() - started < brokerwire.TIMEOUT / 5
    assert out.lines() == [("host", "Limit: 10"),
                           ("host", "Waiting for eventOrderbookDone in subscribe_orderbook(CLEF27)..."),
                           ("host", "eventOrderbookDone is done.")]
    request = {c.name.split(".")[1]: c.args[0] for c in control.calls() if c.name.startswith("TicksRequest.")}
    assert request == {"Symbol": "CLEF27", "Type": C.trtCurrentNotify, "TickFilter": C.tfAll,
                       "SessionsFilter": 31, "Limit": 10}

    host.step(3)
    books = received(host, "orderbook", "CLEF27")
    assert len(books) >= 3
    assert {(r.thread_name, r.thread_id) for r in books} == {("cel_threadfunc", host.worker.ident)}
    assert all(type(r.value) is OrderBook and r.value.exchange == "NYMEX" for r in books)
    latest = books[-1].value
    _, bid, ask, bid_volume, ask_volume = host.path("CLEF27")
    assert (latest.bid_price_1, latest.bid_volume_1, latest.ask_price_1, latest.ask_volume_1) == (
        bid, bid_volume, ask, ask_volume)
    assert host.gateway.cqg_orderbooks[security] == latest

    host.sink.unsubscribe_orderbook("CLEF27")
    assert out.traces()[-1] == "Successfully unsubscribe orderbook for CLEF27"
    host.step(2)
    assert len(received(host, "orderbook", "CLEF27")) == len(books)


def test_an_order_book_subscription_without_answer_returns_after_the_timeout(host, out, timeout):
    limit = timeout(0.5)
    control.withhold("TicksResolved", times=1)
    started = time.monotonic()
    assert host.sink.subscribe_orderbook("GCEG27") is None
    assert limit <= time.monotonic() - started < limit + 2
    assert out.lines() == [("host", "Limit: 10"),
                           ("host", "Waiting for eventOrderbookDone in subscribe_orderbook(GCEG27)..."),
                           ("host", "eventOrderbookDone is done.")]


def test_the_symbol_lookups_find_what_cqgcel_holds(host):
    sink = host.sink
    sink.subscribe_quote("EPZ26")
    sink.subscribe_orderbook("EPZ26")
    sink.subscribe_bar("EPZ26", 3)
    instrument = sink.get_instrument_from_cqg_symbol("EPZ26")
    assert instrument.FullName == "F.US.EPZ26"
    assert sink.get_instrument_from_cqg_symbol("F.US") is not None  # a part of the name is enough
    assert sink.get_timedbars_from_cqg_symbol("EPZ26").Request.Symbol == "EPZ26"
    assert sink.get_ticks_from_cqg_symbol("EPZ26").Request.Symbol == "EPZ26"
    for lookup in (sink.get_instrument_from_cqg_symbol, sink.get_timedbars_from_cqg_symbol,
                   sink.get_ticks_from_cqg_symbol):
        assert lookup("ZZZ99") is None
    sink.unsubscribe_bar("EPZ26")
    sink.unsubscribe_orderbook("EPZ26")
    assert sink.get_timedbars_from_cqg_symbol("EPZ26") is None
    assert sink.get_ticks_from_cqg_symbol("EPZ26") is None
    assert sink.get_instrument_from_cqg_symbol("EPZ26") is not None


@pytest.mark.parametrize("subscribe", ["subscribe_quote", "subscribe_orderbook", "subscribe_bar"])
def test_a_symbol_cqgcel_cannot_resolve_is_answered_at_once_and_brings_nothing(host, subscribe):
    request = getattr(host.sink, subscribe)
    started = time.monotonic()
    request("ZZZ99", 5) if subscribe == "subscribe_bar" else request("ZZZ99")
    assert time.monotonic() - started < brokerwire.TIMEOUT / 5
    resolved = {"subscribe_quote": "InstrumentResolved", "subscribe_orderbook": "TicksResolved",
                "subscribe_bar": "TimedBarsResolved"}[subscribe]
    (event,) = control.events(resolved)
    assert event.args[-1].Code == 101  # the simulator's "cannot be resolved"
    assert None not in host.sink.subscribe_bars_data
    assert control.calls("Instrument.DataSubscriptionLevel") == []
