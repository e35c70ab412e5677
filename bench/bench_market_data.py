"""The hot callbacks of brokerwire: a quote event (OnInstrumentChanged), a
tick event (OnTicksAdded) and an order event with a fill (OnOrderChanged),
each measured in one run beside two others:

  module (C++)       the module's callback;
  plain-Python peer  the same steps written in plain Python (peer.py), as a
                     user would otherwise run them: a new dict on every
                     conversion call, up to seven calls per quote, the time
                     stamps cut by a keyword call of datetime;
  floor              only what the behaviour requires of the host and the
                     platform: the reads of the CQGCEL objects, the constant
                     reads (all 17 or 4 on every conversion call, the order
                     statuses up to the deciding one), the clock, the host's
                     calls (security look-up, map reads and writes, record
                     copies, the hand-over, the new mappings and date-times);
                     the rest of the conversion functions (building the dict,
                     looking the entry up) counts as our own code.

Figures are per item (quote, tick, order event) as time and, with
--instructions, as instruction counts under valgrind's callgrind, with the
ratios. The CQGCEL objects are plain Python objects behind a late binding
that hands them on as they are, and the named constants a plain table, so
that the module's own cost shows (the stand-in's late binding costs about
1 us a read and would drown it). Before it measures, the benchmark checks
that the module and the peer make the same reads and calls and hand the
host the same values.

Run after a build (from the top of the tree):

    PYTHONPATH=build/stage /usr/bin/python3 bench/bench_market_data.py [--instructions] [--only NAME]

It prints figures and asserts nothing about time.
"""
from dataclasses import replace
from datetime import datetime

import win32com.client

from ostrel_trader.gateways.cqg.wrapper import ComHarbor  # noqa: F401 (loads the type library's constants)


class Constants:
    """The named constants as a plain table."""


PLAIN = Constants()
PLAIN.__dict__.update(vars(win32com.client.constants))


def Dispatch(obj):
    """Late binding that hands the object on as it is."""
    return obj


win32com.client.constants = PLAIN
win32com.client.Dispatch = Dispatch

from ostrel_trader.core.constants import OrderStatus  # noqa: E402
from ostrel_trader.core.security import Security  # noqa: E402
from ostrel_trader.gateways.cqg.wrapper import brokerwire  # noqa: E402

import benchlib  # noqa: E402
import peer  # noqa: E402

C = PLAIN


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

    def process_order(self, update):
        self.handed += 1

    def process_deal(self, deal):
        self.handed += 1


class Instrument:
    def __init__(self):
        self.FullName = "F.US.ESZ5"


class CQGQuote:
    def __init__(self, type_name, price):
        self.IsValid = True
        self.Type = getattr(C, type_name)
        self.price = price


class Request:
    def __init__(self):
        self.Symbol = "ESZ5"


class Tick:
    def __init__(self, type_name, price, volume):
        self.PriceType = getattr(C, type_name)
        self.Price = price
        self.Volume = volume


class CQGTicks:
    def __init__(self, ticks):
        self.Request = Request()
        self.Count = len(ticks)
        self.Item = ticks.__getitem__


class Property:
    def __init__(self, value):
        self.Value = value


class CQGOrder:
    def __init__(self, properties):
        self.Properties = properties.__getitem__


class FillOrder:
    def __init__(self, guid):
        self.GUID = guid


class CQGFill:
    def __init__(self, guid):
        self.Status = C.fsNormal
        self.Timestamp = datetime(2026, 1, 5, 9, 30, 15, 750000)
        self.Price = 5001.25
        self.Quantity = 2
        self.Order = FillOrder(guid)
        self.Id = "F-1001"


# A busy instrument's event: trades and both sides of the book.
QUOTE_EVENT = [("qtTrade", 5001.25), ("qtBid", 5001.0), ("qtAsk", 5001.5),
               ("qtTrade", 5001.5), ("qtBid", 5001.25), ("qtAsk", 5001.75)]
QUOTE_KIND = {"qtTrade": 0, "qtBid": 1, "qtAsk": 2}  # the order of the type-text tests
TICK_EVENT = [("tptBid", 5001.0, 12), ("tptAsk", 5001.25, 9), ("tptBid", 5001.0, 15),
              ("tptAsk", 5001.25, 7), ("tptBid", 5001.0, 11), ("tptAsk", 5001.5, 20)]
GUID = "{6F1C3D52-0B7A-4E55-9A0E-3C2B1D4E5F60}"


def order_properties(status_name="osFilled"):
    return {C.opGWStatus: Property(getattr(C, status_name)), C.opGUID: Property(GUID),
            C.opEventServerTimestamp: Property(datetime(2026, 1, 5, 9, 30, 15, 750000)),
            C.opAverageFillPrice: Property(5001.25), C.opFilledQuantity: Property(2)}


def new_module_wire(gateway):
    wire = brokerwire.BrokerWire()
    wire.Init(gateway)
    return wire


# ---- the floors: what the behaviour requires of the host and the platform ----

def quote_floor(wire, instrument, quotes, kinds):
    instrument = Dispatch(instrument)
    quotes = Dispatch(quotes)
    gateway = wire.gateway
    i = 0
    for quote in quotes:
        kind = kinds[i]
        i += 1
        quote.IsValid
        symbol = instrument.FullName.rpartition(".")[2]
        security = gateway.get_zq_security_from_cqg_symbol(symbol)
        records = gateway.cqg_quotes
        records[security]
        record = records[security]
        # The quote type and all 17 constants for each type-text call until
        # the text matches: once for a trade, twice for a bid, three times
        # for an ask.
        quote.Type
        C.qtAsk; C.qtBid; C.qtCohUndAsk; C.qtCohUndBid; C.qtDayHigh; C.qtDayLow; C.qtDayOpen  # noqa: E702
        C.qtImpliedAsk; C.qtImpliedBid; C.qtIndicativeOpen; C.qtMarker; C.qtOutrightAsk  # noqa: E702
        C.qtOutrightBid; C.qtSettlement; C.qtTodayMarker; C.qtTrade; C.qtYesterdaySettlement  # noqa: E702
        if kind == 0:
            record = replace(record, last_price=quote.price, datetime=datetime.now())
        else:
            quote.Type
            C.qtAsk; C.qtBid; C.qtCohUndAsk; C.qtCohUndBid; C.qtDayHigh; C.qtDayLow; C.qtDayOpen  # noqa: E702
            C.qtImpliedAsk; C.qtImpliedBid; C.qtIndicativeOpen; C.qtMarker; C.qtOutrightAsk  # noqa: E702
            C.qtOutrightBid; C.qtSettlement; C.qtTodayMarker; C.qtTrade; C.qtYesterdaySettlement  # noqa: E702
            if kind == 1:
                record = replace(record, bid_price=quote.price, datetime=datetime.now())
            else:
                quote.Type
                C.qtAsk; C.qtBid; C.qtCohUndAsk; C.qtCohUndBid; C.qtDayHigh; C.qtDayLow; C.qtDayOpen  # noqa: E702
                C.qtImpliedAsk; C.qtImpliedBid; C.qtIndicativeOpen; C.qtMarker; C.qtOutrightAsk  # noqa: E702
                C.qtOutrightBid; C.qtSettlement; C.qtTodayMarker; C.qtTrade; C.qtYesterdaySettlement  # noqa: E702
                record = replace(record, ask_price=quote.price, datetime=datetime.now())
        records[security] = record
        if record.last_price != 0 or (record.bid_price != 0 and record.ask_price != 0):
            gateway.process_quote(record)


def tick_floor(wire, ticks, added, asks):
    ticks = Dispatch(ticks)
    first = ticks.Count - added
    gateway = wire.gateway
    for index in range(first, ticks.Count):
        ask = asks[index - first]
        tick = ticks.Item(index)
        symbol = ticks.Request.Symbol
        security = gateway.get_zq_security_from_cqg_symbol(symbol)
        records = gateway.cqg_orderbooks
        records[security]
        record = records[security]
        # The price type and the 4 constants once for an ask, twice for a bid.
        tick.PriceType
        C.tptAsk; C.tptBid; C.tptSettlement; C.tptTrade  # noqa: E702
        if ask:
            record = replace(record, ask_volume_1=tick.Volume, ask_price_1=tick.Price, datetime=datetime.now())
        else:
            tick.PriceType
            C.tptAsk; C.tptBid; C.tptSettlement; C.tptTrade  # noqa: E702
            record = replace(record, bid_volume_1=tick.Volume, bid_price_1=tick.Price, datetime=datetime.now())
        records[security] = record
        if (record.bid_price_1 != 0 and record.ask_price_1 != 0 and record.bid_volume_1 != 0
                and record.ask_volume_1 != 0):
            gateway.process_orderbook(record)


def order_floor(wire, change_type, cqg_order, cqg_fill):
    order = Dispatch(cqg_order)
    properties = Dispatch(order.Properties)
    status = properties(C.opGWStatus)
    guid = properties(C.opGUID)
    t = properties(C.opEventServerTimestamp).Value
    updated_time = datetime(t.year, t.month, t.day, t.hour, t.minute, t.second)
    filled_avg_price = properties(C.opAverageFillPrice).Value
    filled_quantity = properties(C.opFilledQuantity).Value
    value = status.Value
    # The statuses up to the deciding one (osFilled, the tenth).
    (value == C.osActiveAt or value == C.osContingent or value == C.osInCancel or value == C.osInClient
     or value == C.osInModify or value == C.osInTransit or value == C.osNotSent or value == C.osParked
     or value == C.osInOrderBook or value == C.osFilled)
    status = OrderStatus.FILLED
    order_id = guid.Value
    change_type == C.ctAdded
    change_type == C.ctChanged
    gateway = wire.gateway
    gateway.process_order({"order_id": order_id, "updated_time": updated_time, "filled_avg_price": filled_avg_price,
                           "filled_quantity": filled_quantity, "status": status})
    fill = Dispatch(cqg_fill)
    fill.Status == C.fsNormal
    t = fill.Timestamp
    fill_time = datetime(t.year, t.month, t.day, t.hour, t.minute, t.second)
    price = fill.Price
    quantity = fill.Quantity
    fill_order = fill.Order.GUID
    deal_id = fill.Id
    wire.gateway.process_deal({"deal_id": deal_id, "order_id": fill_order, "updated_time": fill_time,
                               "filled_avg_price": price, "filled_quantity": quantity})


class FloorWire:
    def __init__(self, gateway):
        self.gateway = gateway


# ---- the cases ----

def prepare_quotes():
    instrument = Instrument()
    quotes = [CQGQuote(t, p) for t, p in QUOTE_EVENT]
    kinds = [QUOTE_KIND[t] for t, _ in QUOTE_EVENT]
    module, mine, floor = (new_module_wire(Gateway()), peer.PeerWire(Gateway()), FloorWire(Gateway()))
    # The records exist from here on, each keyed by its own gateway's security.
    for wire in (module, mine, peer.PeerWire(floor.gateway)):
        wire.OnInstrumentChanged(instrument, quotes, None)
    return {"module": lambda: module.OnInstrumentChanged(instrument, quotes, None),
            "peer": lambda: mine.OnInstrumentChanged(instrument, quotes, None),
            "floor": lambda: quote_floor(floor, instrument, quotes, kinds)}


def prepare_ticks():
    ticks = CQGTicks([Tick(t, p, v) for t, p, v in TICK_EVENT])
    added = len(TICK_EVENT)
    asks = [t == "tptAsk" for t, _, _ in TICK_EVENT]
    module, mine, floor = (new_module_wire(Gateway()), peer.PeerWire(Gateway()), FloorWire(Gateway()))
    for wire in (module, mine, peer.PeerWire(floor.gateway)):
        wire.OnTicksAdded(ticks, added)
    return {"module": lambda: module.OnTicksAdded(ticks, added),
            "peer": lambda: mine.OnTicksAdded(ticks, added),
            "floor": lambda: tick_floor(floor, ticks, added, asks)}


def prepare_orders():
    order = CQGOrder(order_properties())
    fill = CQGFill(GUID)
    changed = C.ctChanged
    module, mine, floor = (new_module_wire(Gateway()), peer.PeerWire(Gateway()), FloorWire(Gateway()))
    return {"module": lambda: module.OnOrderChanged(changed, order, None, fill, None),
            "peer": lambda: mine.OnOrderChanged(changed, order, None, fill, None),
            "floor": lambda: order_floor(floor, changed, order, fill)}


CASES = [
    benchlib.Case("OnInstrumentChanged", "quote", len(QUOTE_EVENT), prepare_quotes, 1.5),
    benchlib.Case("OnTicksAdded", "tick", len(TICK_EVENT), prepare_ticks, 1.2),
    benchlib.Case("OnOrderChanged", "order event", 1, prepare_orders, 1.6),
]


# ---- the check: the module and the peer do the same ----

class Recorded:
    """A CQGCEL object whose attribute reads are written to `log`."""

    def __init__(self, log, label, attrs):
        object.__setattr__(self, "_recorded", (log, label, attrs))

    def __getattr__(self, name):
        log, label, attrs = object.__getattribute__(self, "_recorded")
        log.append(f"{label}.{name}")
        return attrs[name]


class RecordedRecords(Records):
    def __init__(self, log, label):
        super().__init__()
        self.log, self.label = log, label

    def __getitem__(self, key):
        self.log.append(f"{self.label}[{key.code}]")
        return super().__getitem__(key)

    def __setitem__(self, key, value):
        self.log.append(f"{self.label}[{key.code}] = {without_time(value)}")
        super().__setitem__(key, value)


def without_time(record):
    return replace(record, datetime=None) if record is not None else None


class RecordedGateway(Gateway):
    def __init__(self, log):
        super().__init__()
        self.log = log
        self.cqg_quotes = RecordedRecords(log, "cqg_quotes")
        self.cqg_orderbooks = RecordedRecords(log, "cqg_orderbooks")

    def get_zq_security_from_cqg_symbol(self, symbol):
        self.log.append(f"get_zq_security_from_cqg_symbol({symbol})")
        return super().get_zq_security_from_cqg_symbol(symbol)

    def process_quote(self, quote):
        self.log.append(f"process_quote({without_time(quote)})")

    def process_orderbook(self, orderbook):
        self.log.append(f"process_orderbook({without_time(orderbook)})")

    def process_order(self, update):
        self.log.append(f"process_order({update})")

    def process_deal(self, deal):
        self.log.append(f"process_deal({deal})")


def recorded_quote_event(log):
    instrument = Recorded(log, "instrument", {"FullName": "F.US.ESZ5"})
    quotes = [Recorded(log, f"quote{i}", {"IsValid": valid, "Type": getattr(C, t), "price": p})
              for i, (t, p, valid) in enumerate(QUOTE_EVENT_CHECKED)]
    return instrument, quotes


# Every text of the table once, an invalid quote among them.
QUOTE_EVENT_CHECKED = [("qtBid", 5001.0, True), ("qtSettlement", 4990.0, True), ("qtAsk", 5001.5, True),
                       ("qtTrade", 5001.25, False), ("qtTrade", 5001.25, True), ("qtDayOpen", 4995.0, True),
                       ("qtDayHigh", 5003.0, True), ("qtDayLow", 4989.0, True),
                       ("qtYesterdaySettlement", 4992.0, True), ("qtMarker", 5000.0, True)]


def check():
    """The module and the peer make the same reads and calls and hand on the
    same values (times left out)."""
    def run(make_wire, event):
        log = []
        wire = make_wire(RecordedGateway(log))
        event(wire, log)
        return log

    def quotes(wire, log):
        for _ in range(2):  # new records first, then the stored ones
            instrument, event = recorded_quote_event(log)
            wire.OnInstrumentChanged(instrument, event, None)

    def ticks(wire, log):
        for _ in range(2):
            items = [Recorded(log, f"tick{i}", {"PriceType": getattr(C, t), "Volume": v, "Price": p})
                     for i, (t, p, v) in enumerate(TICK_EVENT + [("tptTrade", 5001.0, 3)])]
            request = Recorded(log, "request", {"Symbol": "ESZ5"})

            def item(index):
                log.append(f"ticks.Item({index})")
                return items[index]

            wire.OnTicksAdded(Recorded(log, "ticks", {"Count": len(items), "Item": item, "Request": request}), 5)

    def orders(wire, log):
        fill_order = Recorded(log, "fill.Order", {"GUID": GUID})
        for status in ("osInOrderBook", "osFilled", "osCanceled"):
            values = {k: Recorded(log, f"property{k}", {"Value": v.Value}) for k, v in order_properties(status).items()}

            def properties(key):
                log.append(f"properties({key})")
                return values[key]

            order = Recorded(log, "order", {"Properties": properties})
            fill = Recorded(log, "fill", {"Status": C.fsNormal, "Timestamp": datetime(2026, 1, 5, 9, 30, 15, 750000),
                                          "Price": 5001.25, "Quantity": 2, "Order": fill_order, "Id": "F-1"})
            wire.OnOrderChanged(C.ctChanged, order, None, fill, None)

    for name, event in (("quotes", quotes), ("ticks", ticks), ("orders", orders)):
        module, mine = run(new_module_wire, event), run(peer.PeerWire, event)
        if module != mine:
            for i, (a, b) in enumerate(zip(module + [None] * len(mine), mine + [None] * len(module))):
                if a != b:
                    raise SystemExit(f"the peer's {name} differ from the module's at step {i}:\n"
                                     f"  module: {a}\n  peer:   {b}")
    print("checked: the module and the peer make the same reads and calls, with the same values")


if __name__ == "__main__":
    benchlib.main(CASES, "brokerwire hot callbacks", 2000, 25, check=check)
