"""Plausible stand-ins for what the modules call out to, each part of them
plausible or random at the draw: CQGCEL objects for BrokerWire, the host's
gateway, Telegram updates and contexts for the chat handlers.

A plausible object is a Chameleon whose usual members answer values of the
right shape most of the time, so that random rounds get past the first
attribute read and into the code behind it.
"""
import datetime
import os
import sys
import threading
import types

import ostrel_trader
from ostrel_trader.core.constants import Direction, OrderType
from ostrel_trader.core.data import Bar, OrderBook, Quote
from ostrel_trader.core.order import Order
from ostrel_trader.core.security import Security
from ostrel_trader.gateways import BaseGateway

from hardening_values import INVALID, Boom, Chameleon, make

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if os.path.join(TESTS, "bot") not in sys.path:
    sys.path.insert(0, os.path.join(TESTS, "bot"))
from botapi import BotApi  # noqa: E402

STANDIN = os.path.dirname(os.path.dirname(ostrel_trader.__file__))
SYMBOLS = ("EPZ26", "ENQZ26", "CLEF27", "GCEG27")
SECURITIES = {s: Security(s, "CME") for s in SYMBOLS}


class NoneMap(dict):
    def __missing__(self, key):
        return None


class Plausible:
    """Builds CQGCEL-like objects from a Values source."""

    def __init__(self, values, constants):
        self.v = values
        self.rng = values.rng
        self.c = constants

    def maybe(self, plausible, p=0.8):
        """The plausible value most of the time, else a random one."""
        return plausible if self.rng.random() < p else self.v.any()

    def const(self, *names):
        return self.maybe(getattr(self.c, self.rng.choice(names)))

    def obj(self, **attrs):
        return Chameleon(self.v, fuse=self.rng.randrange(20, 200), attrs=attrs)

    def stamp(self):
        return self.maybe(datetime.datetime(2026, 12, 18, 9, self.rng.randrange(60), self.rng.randrange(60),
                                            self.rng.randrange(10**6)))

    def price(self):
        return self.maybe(self.rng.choice((6000.25, 0, 0.0, INVALID, float(INVALID), 70.01, -1.5)))

    def full_name(self):
        return self.maybe("F.US." + self.rng.choice(SYMBOLS))

    def collection(self, items):
        items = list(items)

        def item(index):
            if isinstance(index, int) and 0 <= index < len(items):
                return items[index]
            raise IndexError(index)

        return self.obj(Count=self.maybe(len(items)), Item=item, ItemByIndex=item)

    def listing(self, items):
        """A collection that iterates: a plain list most of the time."""
        items = list(items)
        return items if self.rng.random() < 0.7 else self.collection(items)

    # -- instruments and quotes --

    def instrument(self):
        return self.obj(FullName=self.full_name(), DataSubscriptionLevel=None)

    def quote(self):
        return self.obj(IsValid=self.maybe(self.rng.random() < 0.8),
                        Type=self.const("qtTrade", "qtBid", "qtAsk", "qtDayOpen", "qtDayHigh", "qtDayLow",
                                        "qtYesterdaySettlement", "qtSettlement", "qtMarker"),
                        Price=self.price(), price=self.price())

    def quotes(self):
        return self.listing(self.quote() for _ in range(self.rng.randrange(5)))

    # -- ticks --

    def request(self):
        return self.obj(Symbol=self.maybe(self.rng.choice(SYMBOLS)))

    def tick(self):
        return self.obj(PriceType=self.const("tptAsk", "tptBid", "tptTrade", "tptSettlement"),
                        Price=self.price(), Volume=self.maybe(self.rng.choice((0, 1, 5, INVALID))))

    def ticks(self):
        ticks = self.collection(self.tick() for _ in range(self.rng.randrange(5)))
        object.__getattribute__(ticks, "_attrs")["Request"] = self.request()
        return ticks

    # -- timed bars --

    def timed_bar(self):
        return self.obj(Timestamp=self.stamp(), Open=self.price(), High=self.price(), Low=self.price(),
                        Close=self.price(), ActualVolume=self.maybe(self.rng.choice((0, 3, INVALID))),
                        ActualVolumeFractional=1.0, CommodityVolumeFractional=1.0, ContractVolumeFractional=1.0,
                        TickVolume=2)

    def timed_bars(self):
        bars = self.collection(self.timed_bar() for _ in range(self.rng.randrange(6)))
        object.__getattribute__(bars, "_attrs")["Request"] = self.request()
        return bars

    def host_bar(self, store=None):
        """A host Bar for the bar store, its values sometimes missing or hostile."""
        r = self.rng.random()
        if r < 0.1 and store is not None:
            return ShrinkingBar(store, self.rng.choice(("open", "high", "low", "close", "volume")))
        values = {f: (INVALID if self.rng.random() < 0.3 else self.maybe(1.5, 0.9))
                  for f in ("open", "high", "low", "close", "volume")}
        if r < 0.2:
            return self.obj(**values, datetime=self.stamp())
        return Bar(datetime=self.stamp(), security=self.rng.choice(list(SECURITIES.values())), **values)

    # -- accounts and orders --

    def position(self):
        return self.obj(InstrumentName=self.full_name(), Side=self.const("osdBuy", "osdSell"),
                        Quantity=self.maybe(self.rng.choice((0, 2, -3))), AveragePrice=self.price(),
                        OTE=self.price(), ProfitLoss=self.price())

    def account(self, gw_id=101):
        summary = self.obj(**{name: (lambda index, _p=self.price(): _p) for name in
                              ("Balance", "Collaterals", "NLV", "MaintenanceMargin", "ProfitLoss", "UPL")})
        return self.obj(GWAccountID=self.maybe(gw_id), GWAccountName=self.maybe("SIM101"), Summary=summary,
                        Positions=self.collection(self.position() for _ in range(self.rng.randrange(4))),
                        AutoSubscribeInstruments=False, PositionSubcriptionLevel=0)

    def prop(self, value):
        return self.obj(Value=self.maybe(value))

    def properties(self):
        table = {self.c.opGWStatus: self.prop(self.c.osFilled), self.c.opGUID: self.prop("{G-U-I-D}"),
                 self.c.opEventServerTimestamp: self.prop(self.stamp()),
                 self.c.opAverageFillPrice: self.prop(self.price()), self.c.opFilledQuantity: self.prop(1)}

        def item(key):
            return table[key]

        return item if self.rng.random() < 0.6 else self.obj()

    def order(self):
        return self.obj(Properties=self.properties(), GUID=self.maybe("{G-U-I-D}"), Place=lambda: None,
                        Cancel=lambda: None, Manual=True)

    def fill(self):
        return self.obj(Status=self.const("fsNormal", "fsCanceled"), Timestamp=self.stamp(), Price=self.price(),
                        Quantity=self.maybe(1), Order=self.order(), Id=self.maybe(7))

    def error(self):
        return self.obj(Code=self.maybe(5), Description=self.maybe("simulated"))

    def cqg_object(self):
        """Any CQGCEL object, or a random value."""
        maker = self.rng.choice((self.instrument, self.quotes, self.ticks, self.timed_bars, self.order, self.fill,
                                 self.account, self.position, self.error, self.v.any))
        return maker()

    # -- CQGCEL itself --

    def cel(self):
        """A CQGCEL stand-in: its collections hold plausible objects; its
        requests answer at once, without events."""
        p = self
        return self.obj(
            Instruments=self.listing(self.instrument() for _ in range(self.rng.randrange(3))),
            AllTicks=self.listing(self.ticks() for _ in range(self.rng.randrange(3))),
            AllTimedBars=self.listing(self.timed_bars() for _ in range(self.rng.randrange(3))),
            Accounts=self.listing(self.account(self.rng.choice((101, 102))) for _ in range(self.rng.randrange(3))),
            Orders=self.obj(ItemByGuid=lambda guid: p.order()),
            NewInstrument=lambda symbol: None, RemoveInstrument=lambda instrument: None,
            CreateTicksRequest=make(lambda: p.obj()), RequestTicks=lambda request: None,
            RemoveTicks=lambda ticks: None, CreateTimedBarsRequest=make(lambda: p.obj(IncludeOutput=lambda *a: None)),
            RequestTimedBars=lambda request: None, RemoveTimedBars=lambda bars: None,
            GWLogon=lambda user, password: None, GWLogoff=lambda: None,
            CreateOrder=lambda *args: p.order(), AccountSubscriptionLevel=0)

    def random_cel(self):
        r = self.rng.random()
        if r < 0.6:
            return self.cel()
        if r < 0.8:
            return Chameleon(self.v, fuse=self.rng.randrange(5, 80))
        return self.v.any()

    # -- host values --

    def security(self):
        return self.maybe(self.rng.choice(list(SECURITIES.values())), 0.7)

    def host_order(self):
        if self.rng.random() < 0.7:
            return Order(security=self.security(), quantity=self.maybe(1),
                         direction=self.maybe(self.rng.choice(list(Direction))),
                         order_type=self.maybe(self.rng.choice(list(OrderType))), price=self.price(),
                         stop_price=self.price())
        return self.v.any()


class ShrinkingBar:
    """A bar whose reading of one value empties the list that holds it."""

    def __init__(self, store, field):
        self._store = store
        self._field = field
        self.datetime = datetime.datetime(2026, 12, 18, 9, 30)
        for name in ("open", "high", "low", "close", "volume"):
            if name != field:
                setattr(self, name, INVALID)

    def __getattr__(self, name):
        if name == object.__getattribute__(self, "_field"):
            store = object.__getattribute__(self, "_store")
            del store[:]
            return INVALID
        raise AttributeError(name)


class FuzzGateway(BaseGateway):
    """The host's gateway as BrokerWire sees it, answering plausibly or not."""

    gateway_name = "CQG"

    def __init__(self, plausible):
        self.p = plausible
        self.comHarbor = types.SimpleNamespace(cqgCEL=plausible.random_cel())
        rng = plausible.rng
        self.cqg_quotes = NoneMap() if rng.random() < 0.7 else plausible.v.any()
        self.cqg_orderbooks = NoneMap() if rng.random() < 0.7 else plausible.v.any()
        if rng.random() < 0.1:
            security = plausible.security()
            try:
                self.cqg_quotes[security] = plausible.maybe(Quote(security, "CME", datetime.datetime.now()), 0.5)
                self.cqg_orderbooks[security] = plausible.maybe(OrderBook(security, "CME", datetime.datetime.now()),
                                                                0.5)
            except Exception:
                pass
        self.received = 0

    def get_zq_security_from_cqg_symbol(self, symbol):
        r = self.p.rng.random()
        if r < 0.05:
            raise Boom("get_zq_security_from_cqg_symbol")
        if r < 0.6 and isinstance(symbol, str):
            return SECURITIES.get(symbol, None if r < 0.5 else self.p.security())
        return self.p.security() if r < 0.8 else None

    def get_cqg_symbol_from_zq_security(self, security):
        r = self.p.rng.random()
        if r < 0.05:
            raise Boom("get_cqg_symbol_from_zq_security")
        return getattr(security, "code", None) if r < 0.7 else self.p.v.any()

    def _process(self, item):
        if self.p.rng.random() < 0.1:
            raise Boom("process")
        self.received += 1

    process_quote = process_orderbook = process_order = process_deal = _process


class AnyTokenBotApi(BotApi):
    """The Bot API stand-in, answering every token that the library lets through."""

    def _answer(self, path, params):
        parts = path.split("/")
        if len(parts) >= 3 and parts[1].startswith("bot"):
            path = f"/bot{self.token}/" + "/".join(parts[2:])
        return super()._answer(path, params)


class TelegramSide:
    """A recording stand-in of the library bot for the chat handlers: its
    send_message keeps what it was given, or raises now and then."""

    def __init__(self, rng):
        self.rng = rng
        self.sent = 0

    def send_message(self, chat_id=None, text=None, **kwargs):
        if self.rng.random() < 0.05:
            raise Boom("send_message")
        self.sent += 1


def update_and_context(values, chat):
    """A random (update, context) for a chat handler: mostly from the
    configured chat, with random words."""
    rng = values.rng
    v = values
    p = lambda plausible, prob=0.85: plausible if rng.random() < prob else v.any()  # noqa: E731
    chat_obj = Chameleon(v, fuse=rng.randrange(10, 100), attrs={"id": p(chat)})
    message = Chameleon(v, fuse=rng.randrange(10, 100), attrs={"text": p(v.text())})
    update = Chameleon(v, fuse=rng.randrange(10, 100),
                       attrs={"effective_chat": p(chat_obj, 0.95), "effective_message": p(message, 0.9),
                              "edited_message": p(None, 0.9)})
    words = [p(v.text(), 0.8) for _ in range(rng.randrange(4))]
    if rng.random() < 0.3:
        words = [p(rng.choice(("-a", "3", "-1", "x", "1e3", "EPZ26,1,l,o,m,CQG,None,None", "\ud800", "9" * 400)))
                 for _ in range(rng.randrange(3))]
    context = Chameleon(v, fuse=rng.randrange(10, 100),
                        attrs={"bot": p(TelegramSide(rng), 0.9), "args": p(words, 0.9)})
    if rng.random() < 0.05:
        update = v.any()
    if rng.random() < 0.05:
        context = v.any()
    return update, context


def dead_thread():
    thread = threading.Thread(target=lambda: None, name="ended")
    thread.start()
    thread.join()
    return thread
