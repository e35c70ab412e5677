"""Market-data hot path: OnInstrumentChanged and OnTicksAdded.

Drives both callbacks with a realistic event (several valid quotes, or
several new ticks, of a known security) and prints, per event and per quote
or tick, the time of the callback beside two baselines measured in the same
run:

  host calls     only the calls into the host that the steps must make:
                 the security lookup, the map reads and the write, the
                 record copies (dataclasses.replace) and the hand-over
                 (process_quote / process_orderbook);
  platform       only the reads of the CQGCEL objects through the late
                 binding (Dispatch, IsValid, FullName, Type, price, Count,
                 Item, Request.Symbol, PriceType, Volume, Price), the
                 type-text calls and the clock.

"floor" is the sum of the two; the ratio callback / floor is what our own
code adds. Run after a build:

    PYTHONPATH=standin /usr/bin/python3 bench/bench_market_data.py [events per block] [blocks]

It prints figures and asserts nothing about time.
"""
import sys
import time
from dataclasses import replace
from datetime import datetime

from win32com.client import Dispatch, constants

from ostrel_trader.core.security import Security
from ostrel_trader.gateways.cqg.wrapper import brokerwire

QUOTES_PER_EVENT = 6
TICKS_PER_EVENT = 6


# ---- the type texts, where this build does not carry the module's own ----

# ---- the host's gateway and the CQGCEL objects ----

class Records(dict):
    def __missing__(self, key):
        return None


class Gateway:
    def __init__(self):
        self.comHarbor = None
        self.securities = {"ESZ5": Security("ESZ5", "CME")}
        self.cqg_quotes = Records()
        self.cqg_orderbooks = Records()
        self.handed = 0

    def get_zq_security_from_cqg_symbol(self, symbol):
        return self.securities.get(symbol)

    def process_quote(self, quote):
        self.handed += 1

    def process_orderbook(self, orderbook):
        self.handed += 1


class Instrument:
    FullName = "F.US.ESZ5"


class Quote:
    def __init__(self, type_name, price):
        self.IsValid = True
        self.Type = getattr(constants, type_name)
        self.price = price


class Quotes:
    def __init__(self, quotes):
        self.quotes = quotes

    def __iter__(self):
        return (Dispatch(q) for q in self.quotes)


class Request:
    Symbol = "ESZ5"


class Tick:
    def __init__(self, type_name, price, volume):
        self.PriceType = getattr(constants, type_name)
        self.Price = price
        self.Volume = volume


class Ticks:
    def __init__(self, ticks):
        self.ticks = ticks
        self.Request = Request()
        self.Count = len(ticks)

    def Item(self, index):
        return self.ticks[index]


def make_wire(gateway):
    wire = brokerwire.BrokerWire()
    wire.Init(gateway)
    return wire


# A busy instrument's event: trades and both sides of the book.
QUOTE_EVENT = [("qtTrade", 5001.25), ("qtBid", 5001.0), ("qtAsk", 5001.5),
               ("qtTrade", 5001.5), ("qtBid", 5001.25), ("qtAsk", 5001.75)]
FIELD = {"qtTrade": "last_price", "qtBid": "bid_price", "qtAsk": "ask_price"}
TEXT_CALLS = {"qtTrade": 1, "qtBid": 2, "qtAsk": 3, "tptAsk": 1, "tptBid": 2}
TICK_EVENT = [("tptBid", 5001.0, 12), ("tptAsk", 5001.25, 9), ("tptBid", 5001.0, 15),
              ("tptAsk", 5001.25, 7), ("tptBid", 5001.0, 11), ("tptAsk", 5001.5, 20)]
TICK_FIELDS = {"tptAsk": ("ask_volume_1", "ask_price_1"), "tptBid": ("bid_volume_1", "bid_price_1")}


# ---- the baselines, as lean as Python allows ----

def quote_host_calls(gateway, prepared):
    """Per quote: lookup, two map reads, copy, store, hand-over."""
    lookup = gateway.get_zq_security_from_cqg_symbol
    for changes in prepared:
        security = lookup("ESZ5")
        records = gateway.cqg_quotes
        record = records[security]
        record = records[security]
        record = replace(record, **changes)
        records[security] = record
        gateway.process_quote(record)


def quote_platform(instrument, quotes, text_calls):
    """Per quote: the late-bound reads, the type texts and the clock."""
    text_of = brokerwire.QuoteType2String
    instrument = Dispatch(instrument)
    for quote, calls in zip(Dispatch(quotes), text_calls):
        quote.IsValid
        instrument.FullName.rpartition(".")
        for _ in range(calls):
            text_of(quote.Type)
        quote.price
        datetime.now()


def tick_host_calls(gateway, prepared):
    lookup = gateway.get_zq_security_from_cqg_symbol
    for changes in prepared:
        security = lookup("ESZ5")
        records = gateway.cqg_orderbooks
        record = records[security]
        record = records[security]
        record = replace(record, **changes)
        records[security] = record
        gateway.process_orderbook(record)


def tick_platform(ticks, added, text_calls):
    text_of = brokerwire.TickType2String
    ticks = Dispatch(ticks)
    for index, calls in zip(range(ticks.Count - added, ticks.Count), text_calls):
        tick = ticks.Item(index)
        ticks.Request.Symbol
        for _ in range(calls):
            text_of(tick.PriceType)
        tick.Volume
        tick.Price
        datetime.now()


def best_ns(runs, events, repeats):
    """For each of `runs`, the best of `repeats` blocks of `events` calls, in
    ns per event, less the cost of the driving loop itself. The blocks of
    the runs take turns, so that a change of load on the machine touches
    them alike."""
    def block(call):
        start = time.perf_counter_ns()
        for _ in range(events):
            call()
        return (time.perf_counter_ns() - start) / events

    calls = [lambda: None] + list(runs)
    best = [float("inf")] * len(calls)
    for _ in range(repeats):
        for i, call in enumerate(calls):
            best[i] = min(best[i], block(call))
    return [b - best[0] for b in best[1:]]


def report(title, unit, per_event, items):
    callback, host, platform = per_event
    floor = host + platform
    print(f"{title} ({items} {unit}s per event)")
    print(f"  {'callback':<22}{1e9 / callback:>12,.0f} events/s {callback / items:>9,.0f} ns/{unit}")
    print(f"  {'host calls only':<22}{1e9 / host:>12,.0f} events/s {host / items:>9,.0f} ns/{unit}")
    print(f"  {'platform reads only':<22}{1e9 / platform:>12,.0f} events/s {platform / items:>9,.0f} ns/{unit}")
    print(f"  {'floor (both)':<22}{1e9 / floor:>12,.0f} events/s {floor / items:>9,.0f} ns/{unit}")
    print(f"  callback / floor = {callback / floor:.2f}x   callback / host calls = {callback / host:.2f}x   "
          f"our own code = {(callback - floor) / items:,.0f} ns/{unit}")


def main():
    events = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 25
    stamp = datetime.now()

    gateway = Gateway()
    wire = make_wire(gateway)
    instrument = Instrument()
    quotes = Quotes([Quote(t, p) for t, p in QUOTE_EVENT])
    ticks = Ticks([Tick(t, p, v) for t, p, v in TICK_EVENT])
    wire.OnInstrumentChanged(instrument, quotes, None)  # the records exist from here on
    wire.OnTicksAdded(ticks, TICKS_PER_EVENT)
    prepared_quotes = [{FIELD[t]: p, "datetime": stamp} for t, p in QUOTE_EVENT]
    prepared_ticks = [{TICK_FIELDS[t][0]: v, TICK_FIELDS[t][1]: p, "datetime": stamp} for t, p, v in TICK_EVENT]

    quote_texts = [TEXT_CALLS[t] for t, _ in QUOTE_EVENT]
    tick_texts = [TEXT_CALLS[t] for t, _, _ in TICK_EVENT]
    print(f"brokerwire market-data hot path, best of {repeats} blocks of {events} events")
    report("OnInstrumentChanged", "quote", best_ns([
        lambda: wire.OnInstrumentChanged(instrument, quotes, None),
        lambda: quote_host_calls(gateway, prepared_quotes),
        lambda: quote_platform(instrument, quotes, quote_texts),
    ], events, repeats), QUOTES_PER_EVENT)
    report("OnTicksAdded", "tick", best_ns([
        lambda: wire.OnTicksAdded(ticks, TICKS_PER_EVENT),
        lambda: tick_host_calls(gateway, prepared_ticks),
        lambda: tick_platform(ticks, TICKS_PER_EVENT, tick_texts),
    ], events, repeats), TICKS_PER_EVENT)
    print(f"records handed on: {gateway.handed}")


if __name__ == "__main__":
    main()
