"""Quotes: subscribe_quote, unsubscribe_quote, OnInstrumentResolved and
OnInstrumentChanged against a fake CQGCEL and a fake host gateway."""
import time
from datetime import datetime

import pytest
import win32com.client
from win32com.client import constants

from ostrel_trader.core.data import Quote as HostQuote
from ostrel_trader.gateways.cqg.wrapper import brokerwire

from quotes_fakes import ES, Instrument, Quote, Quotes, Reads, make_wire


def traces(capsys):
    """The messages traced since the last call, without their thread ids."""
    lines = capsys.readouterr().out.splitlines()
    assert all(line.split(": ", 1)[0].isdigit() for line in lines), lines
    return [line.split(": ", 1)[1] for line in lines]


def change(wire, full_name, *quotes):
    return wire.OnInstrumentChanged(Instrument(full_name), Quotes(*quotes), None)


# ---- subscribe_quote / unsubscribe_quote / OnInstrumentResolved ----

def test_subscribe_returns_as_soon_as_the_instrument_is_resolved(capsys):
    wire, cel, _ = make_wire()
    wire.eventQuoteDone.set()  # a stale set from earlier is cleared first
    start = time.monotonic()
    assert wire.subscribe_quote("ESZ5") is None
    elapsed = time.monotonic() - start
    cel.join()
    assert elapsed < 2, "waited although the answer had come (TIMEOUT is 10 s)"
    assert cel.calls == [("NewInstrument", "ESZ5")]
    assert cel.Instruments[0].DataSubscriptionLevel == constants.dsQuotesAndBBA
    assert wire.eventQuoteDone.is_set()
    assert traces(capsys) == ["Waiting for eventQuoteDone in subscribe_quote(ESZ5)...", "eventQuoteDone is done."]


def test_subscribe_without_an_answer_returns_after_the_timeout(capsys, monkeypatch):
    monkeypatch.setattr(brokerwire, "TIMEOUT", 0.2)
    wire, cel, _ = make_wire(answer=False)
    wire.eventQuoteDone.set()
    start = time.monotonic()
    assert wire.subscribe_quote(cqg_symbol="ESZ5") is None
    assert 0.2 <= time.monotonic() - start < 2
    assert not wire.eventQuoteDone.is_set()
    assert traces(capsys) == ["Waiting for eventQuoteDone in subscribe_quote(ESZ5)...", "eventQuoteDone is done."]


def test_resolution_with_an_error_sets_no_level_but_releases_the_wait(capsys):
    wire, cel, _ = make_wire(error=object())
    start = time.monotonic()
    wire.subscribe_quote("ESZ5")
    cel.join()
    assert time.monotonic() - start < 2
    assert wire.eventQuoteDone.is_set()
    instrument = Instrument("F.US.ESZ5")
    wire.OnInstrumentResolved("ESZ5", instrument, object())
    assert instrument.DataSubscriptionLevel is None
    assert len(traces(capsys)) == 2


def test_resolution_leaves_a_set_event_set():
    wire, _, _ = make_wire()
    wire.eventQuoteDone.set()
    instrument = Instrument("F.US.ESZ5")
    assert wire.OnInstrumentResolved(symbol="ESZ5", cqgInstrument=instrument, cqgError=None) is None
    assert wire.eventQuoteDone.is_set()
    assert instrument.DataSubscriptionLevel == constants.dsQuotesAndBBA


@pytest.mark.parametrize("call", ["subscribe_quote", "unsubscribe_quote"])
def test_a_symbol_that_is_not_text_is_refused_before_anything_happens(capsys, call):
    wire, cel, _ = make_wire()
    wire.eventQuoteDone.set()
    with pytest.raises(TypeError, match="Argument 'cqg_symbol' has incorrect type \\(expected str, got bytes\\)"):
        getattr(wire, call)(b"ESZ5")
    assert cel.calls == [] and wire.eventQuoteDone.is_set() and traces(capsys) == []


def test_a_failing_request_leaves_the_event_clear_and_traces_nothing(capsys):
    wire, cel, _ = make_wire()
    cel.fail.add("NewInstrument")
    wire.eventQuoteDone.set()
    with pytest.raises(RuntimeError, match="NewInstrument failed"):
        wire.subscribe_quote("ESZ5")
    assert not wire.eventQuoteDone.is_set() and traces(capsys) == []


def test_unsubscribe_of_an_unheld_symbol_does_nothing_at_all(capsys):
    wire, cel, _ = make_wire()
    cel.Instruments.append(Instrument("F.US.NQZ5"))
    wire.eventQuoteDone.set()
    assert wire.unsubscribe_quote("ESZ5") is None
    assert cel.calls == [] and wire.eventQuoteDone.is_set() and traces(capsys) == []


def test_unsubscribe_removes_the_instrument_and_the_record_outlives_it(capsys):
    wire, cel, gateway = make_wire()
    wire.subscribe_quote("ESZ5")
    cel.join()
    instrument = cel.Instruments[0]
    change(wire, instrument.FullName, Quote("qtBid", 99.5))
    capsys.readouterr()

    assert wire.unsubscribe_quote("ESZ5") is None
    assert cel.calls[-1] == ("RemoveInstrument", instrument)
    assert not wire.eventQuoteDone.is_set()
    assert traces(capsys) == ["Successfully unsubscribe quote for ESZ5"]
    assert gateway.cqg_quotes[ES].bid_price == 99.5

    # a new subscription goes on from the stored record
    wire.subscribe_quote("ESZ5")
    cel.join()
    change(wire, cel.Instruments[0].FullName, Quote("qtAsk", 99.75))
    assert [(q.bid_price, q.ask_price) for q in gateway.quotes] == [(99.5, 99.75)]


def test_a_failing_removal_leaves_the_event_and_traces_nothing(capsys):
    wire, cel, _ = make_wire()
    cel.Instruments.append(Instrument("F.US.ESZ5"))
    cel.fail.add("RemoveInstrument")
    wire.eventQuoteDone.set()
    with pytest.raises(RuntimeError):
        wire.unsubscribe_quote("ESZ5")
    assert wire.eventQuoteDone.is_set() and traces(capsys) == []


# ---- OnInstrumentChanged ----

@pytest.mark.parametrize("full_name, symbol", [
    ("ESZ5", "ESZ5"),
    ("F.US.ESZ5", "ESZ5"),
    ("US.ESZ5", "ESZ5"),
    ("F.US.EP.ESZ5", "ESZ5"),
    ("F.US.", ""),
])
def test_the_symbol_is_the_part_after_the_last_dot(full_name, symbol):
    wire, _, gateway = make_wire()
    change(wire, full_name, Quote("qtTrade", 100.0), Quote("qtBid", 99.0))
    assert gateway.asked == [symbol, symbol]  # read anew for every quote
    assert (gateway.cqg_quotes[ES] is not None) == (symbol == "ESZ5")


def test_invalid_quotes_and_unknown_securities_are_skipped_and_the_event_goes_on():
    wire, _, gateway = make_wire()
    change(wire, "F.US.CLZ5", Quote("qtTrade", 60.0))
    assert gateway.asked == ["CLZ5"] and gateway.cqg_quotes == {} and gateway.quotes == []

    change(wire, "F.US.ESZ5", Quote("qtTrade", 1.0, valid=False), Quote("qtTrade", 100.0),
           Quote("qtBid", 2.0, valid=0))
    assert gateway.asked == ["CLZ5", "ESZ5"]
    assert [q.last_price for q in gateway.quotes] == [100.0]
    assert gateway.cqg_quotes[ES].bid_price == 0


def test_a_bid_alone_is_stored_but_not_handed_on_and_a_following_ask_hands_it_on():
    wire, _, gateway = make_wire()
    before = datetime.now()
    change(wire, "F.US.ESZ5", Quote("qtBid", 99.5))
    first = gateway.cqg_quotes[ES]
    assert isinstance(first, HostQuote)
    assert (first.security, first.exchange, first.bid_price, first.ask_price, first.last_price) == \
        (ES, "CME", 99.5, 0, 0)
    assert before <= first.datetime <= datetime.now() and first.datetime.tzinfo is None
    assert gateway.quotes == []

    change(wire, "F.US.ESZ5", Quote("qtAsk", 99.75))
    second = gateway.cqg_quotes[ES]
    assert gateway.quotes == [second] and gateway.quotes[0] is second
    assert (second.bid_price, second.ask_price) == (99.5, 99.75)
    assert second.datetime >= first.datetime
    assert first.ask_price == 0, "the stored record was changed in place"


def test_a_trade_price_hands_on_whatever_the_book_holds():
    wire, _, gateway = make_wire()
    change(wire, "F.US.ESZ5", Quote("qtTrade", 101.25))
    [quote] = gateway.quotes
    assert (quote.last_price, quote.bid_price, quote.ask_price) == (101.25, 0, 0)


@pytest.mark.parametrize("type_name, field", [
    ("qtTrade", "last_price"), ("qtBid", "bid_price"), ("qtAsk", "ask_price"), ("qtDayOpen", "open_price"),
    ("qtDayHigh", "high_price"), ("qtDayLow", "low_price"), ("qtYesterdaySettlement", "prev_close_price"),
])
def test_each_priced_quote_type_sets_its_field_and_a_new_time(type_name, field):
    wire, _, gateway = make_wire()
    held = HostQuote(security=ES, exchange="CME", datetime=datetime(2020, 1, 2, 3, 4, 5))
    gateway.cqg_quotes[ES] = held
    change(wire, "ESZ5", Quote(type_name, 42.5))
    stored = gateway.cqg_quotes[ES]
    assert stored is not held and held.datetime == datetime(2020, 1, 2, 3, 4, 5)
    changed = {f: getattr(stored, f) for f in ("last_price", "bid_price", "ask_price", "open_price",
                                               "high_price", "low_price", "prev_close_price") if getattr(stored, f)}
    assert changed == {field: 42.5}
    assert stored.datetime > held.datetime
    assert gateway.quotes == ([stored] if field == "last_price" else [])


@pytest.mark.parametrize("type_name", ["qtSettlement", "qtMarker", "qtTodayMarker", "qtImpliedBid",
                                       "qtCohUndAsk", "qtIndicativeOpen", "qtOutrightAsk"])
def test_a_type_outside_the_seven_stores_the_record_unchanged(type_name):
    wire, _, gateway = make_wire()
    before = datetime.now()
    change(wire, "ESZ5", Quote(type_name, 7.0))
    new = gateway.cqg_quotes[ES]
    assert new.last_price == new.bid_price == new.ask_price == new.prev_close_price == 0
    assert before <= new.datetime <= datetime.now()  # the time of its construction
    assert gateway.quotes == []

    held = HostQuote(security=ES, exchange="CME", datetime=datetime(2020, 1, 1), last_price=5.0)
    gateway.cqg_quotes[ES] = held
    change(wire, "ESZ5", Quote(type_name, 7.0))
    assert gateway.cqg_quotes[ES] is held and gateway.quotes == [held]
    assert held == HostQuote(security=ES, exchange="CME", datetime=datetime(2020, 1, 1), last_price=5.0)


def test_an_unknown_type_raises_after_the_earlier_quotes_and_stops_the_event():
    wire, _, gateway = make_wire()
    with pytest.raises(KeyError) as raised:
        change(wire, "ESZ5", Quote("qtTrade", 100.0), Quote(99999, 1.0), Quote("qtBid", 99.0))
    assert raised.value.args == (99999,)
    assert [q.last_price for q in gateway.quotes] == [100.0]
    assert gateway.cqg_quotes[ES] is gateway.quotes[0]
    assert gateway.asked == ["ESZ5", "ESZ5"]  # the third quote was not reached


def test_several_quotes_of_one_security_are_each_stored_and_handed_on():
    wire, _, gateway = make_wire()
    change(wire, "ESZ5", Quote("qtTrade", 100.0), Quote("qtBid", 99.5), Quote("qtAsk", 100.5),
           Quote("qtDayHigh", 101.0))
    assert [(q.last_price, q.bid_price, q.ask_price, q.high_price) for q in gateway.quotes] == [
        (100.0, 0, 0, 0), (100.0, 99.5, 0, 0), (100.0, 99.5, 100.5, 0), (100.0, 99.5, 100.5, 101.0)]
    assert len({id(q) for q in gateway.quotes}) == 4
    assert gateway.cqg_quotes[ES] is gateway.quotes[-1]


@pytest.mark.parametrize("last, bid, ask, handed", [
    (0, 0, 0, False),
    (1.5, 0, 0, True),
    (0, 1.5, 0, False),
    (0, 0, 1.5, False),
    (0.0, 1.5, 2.5, True),
    (None, 0, 0, True),  # None != 0 holds
    (0, None, None, True),
    (0, None, 0.0, False),
])
def test_handing_on_tests_the_fields_against_zero(last, bid, ask, handed):
    wire, _, gateway = make_wire()
    held = HostQuote(security=ES, exchange="CME", datetime=datetime(2020, 1, 1), last_price=last,
                     bid_price=bid, ask_price=ask)
    gateway.cqg_quotes[ES] = held
    change(wire, "ESZ5", Quote("qtSettlement", 3.0))
    assert gateway.quotes == ([held] if handed else [])


@pytest.mark.parametrize("type_name, calls", [
    ("qtTrade", 1), ("qtBid", 2), ("qtAsk", 3), ("qtYesterdaySettlement", 7), ("qtSettlement", 7),
])
def test_the_type_text_is_computed_anew_for_each_comparison(monkeypatch, type_name, calls):
    seen = []
    text_of = brokerwire.QuoteType2String

    def counting(quoteType):
        seen.append(quoteType)
        return text_of(quoteType)

    monkeypatch.setattr(brokerwire, "QuoteType2String", counting)
    wire, _, _ = make_wire()
    change(wire, "ESZ5", Quote(type_name, 1.0))
    assert seen == [getattr(constants, type_name)] * calls


def test_an_error_of_process_quote_comes_after_the_store_and_stops_the_event():
    wire, _, gateway = make_wire()

    def refuse(quote):
        raise ValueError("host refused")

    gateway.process_quote = refuse
    with pytest.raises(ValueError, match="host refused"):
        change(wire, "ESZ5", Quote("qtTrade", 100.0), Quote("qtBid", 99.0))
    assert gateway.cqg_quotes[ES].last_price == 100.0 and gateway.cqg_quotes[ES].bid_price == 0


# ---- the order of reads ----

NOW = datetime(2024, 3, 5, 9, 30, 15)


def new_record(reads):
    """A quote of a type that changes nothing, for a security without a
    record: the record is built of the security, its exchange and the clock."""
    reads.early("Quote")
    security = reads.recorded("security", swaps={"exchange": "Quote"}, exchange="CME")
    return security, [Quote("qtSettlement", 7.0)]


def priced_quote(type_name):
    def event(reads):
        reads.early("QuoteType2String", "replace")
        quote = reads.recorded("quote", swaps={"Type": "QuoteType2String", "price": "replace"}, IsValid=True,
                               Type=getattr(constants, type_name), price=100.5)
        return ES, [quote]
    return event


@pytest.mark.parametrize("event, expected", [
    # Quote(security=..., exchange=security.exchange, datetime=datetime.now()):
    # the callee, the exchange, then the clock.
    (new_record, ["security.exchange", "clock", "Quote early"]),
    # QuoteType2String(quote.Type): the callee before its argument, anew for
    # each comparison; replace(record, last_price=quote.price,
    # datetime=datetime.now()): the callee, the price, then the clock.
    (priced_quote("qtTrade"),
     ["quote.IsValid", "quote.Type", "QuoteType2String early", "quote.price", "clock", "replace early"]),
    (priced_quote("qtBid"),
     ["quote.IsValid", "quote.Type", "QuoteType2String early", "quote.Type", "QuoteType2String late",
      "quote.price", "clock", "replace early"]),
], ids=["new record", "trade", "bid"])
def test_each_call_reads_its_callee_then_its_arguments_in_order(monkeypatch, event, expected):
    reads = Reads(monkeypatch)
    reads.clock(NOW)
    monkeypatch.setattr(win32com.client, "Dispatch", lambda obj: obj)
    wire, _, gateway = make_wire()
    security, quotes = event(reads)
    gateway.known["ESZ5"] = security
    if security is ES:
        gateway.cqg_quotes[ES] = HostQuote(security=ES, exchange="CME", datetime=datetime(2020, 1, 1))
    wire.OnInstrumentChanged(Instrument("F.US.ESZ5"), quotes, None)
    assert reads.log == expected
    assert gateway.cqg_quotes[security].datetime == NOW


def test_a_resolved_instrument_is_wrapped_then_given_its_level(monkeypatch):
    log = []
    monkeypatch.setattr(win32com.client, "Dispatch", lambda obj: log.append("Dispatch") or obj)
    table = type(constants)
    original = table.__getattribute__
    monkeypatch.setattr(table, "__getattribute__",
                        lambda self, name: log.append(name) or original(self, name))

    class Level:
        def __setattr__(self, name, value):
            log.append(f"{name} = {value}")

    wire, _, _ = make_wire()
    wire.OnInstrumentResolved("ESZ5", Level(), None)
    assert log == ["Dispatch", "dsQuotesAndBBA", f"DataSubscriptionLevel = {original(constants, 'dsQuotesAndBBA')}"]
