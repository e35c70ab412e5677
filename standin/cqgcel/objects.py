"""The CQGCEL object model: instruments, quotes, ticks, timed bars, accounts,
positions, orders, fills and errors.

Every object lives in the server's apartment and is touched only there.
Member calls and property writes go through the server's `_enter`, which
records them for the control surface and raises a failure it was told to.
Objects handed out with events are snapshots, so a sink that reads them
later still sees the values of the moment the event was fired.
"""
import functools

from .typelib import CONSTANTS as C


class CELError(Exception):
    """A failure of a CQGCEL member; callers get it as com_error with this text."""


class ComObject:
    _kind = ""  # qualifies member names in the call log ("Order.Place")
    _com_source_ = "CQG.CQGCEL.4"

    def __init__(self, server):
        self.__dict__["_server"] = server

    def _put(self, name, value):
        """Set a property's value without it counting as a call."""
        self.__dict__["_" + name] = value

    def _qualified(self, member):
        return f"{self._kind}.{member}" if self._kind else member

    def _com_read_(self, member):
        """A late-bound property read: it may have been made to fail."""
        if isinstance(getattr(type(self), member, None), (property, field)):
            self._server._read(self._qualified(member))


def method(function):
    """A CQGCEL method: recorded, may be made to fail."""
    name = function.__name__

    @functools.wraps(function)
    def member(self, *args):
        self._server._enter(self._qualified(name), args)
        return function(self, *args)

    return member


class field:
    """A CQGCEL property with a stored value: writes are recorded and checked,
    reads and writes may be made to fail; `changed(obj, value)` runs after a write."""

    def __init__(self, default=None, check=None, readonly=False, changed=None):
        self.default = default
        self.check = check
        self.readonly = readonly
        self.changed = changed

    def __set_name__(self, owner, name):
        self.name = name
        self.slot = "_" + name

    def __get__(self, obj, owner=None):
        if obj is None:
            return self
        return obj.__dict__.get(self.slot, self.default)

    def __set__(self, obj, value):
        if self.readonly:
            raise CELError(f"{obj._qualified(self.name)} is read-only")
        obj._server._enter(obj._qualified(self.name), (value,))
        if self.check is not None:
            value = self.check(obj, self.name, value)
        obj.__dict__[self.slot] = value
        if self.changed is not None:
            self.changed(obj, value)


# value checks for fields -----------------------------------------------------

def flag(obj, name, value):
    if not isinstance(value, (bool, int)):
        raise CELError(f"{name} takes a truth value, not {type(value).__name__}")
    return bool(value)


def integer(obj, name, value):
    if isinstance(value, bool) or not isinstance(value, int):
        raise CELError(f"{name} takes an integer, not {type(value).__name__}")
    return value


def text(obj, name, value):
    if not isinstance(value, str):
        raise CELError(f"{name} takes a text, not {type(value).__name__}")
    return value


def one_of(*names):
    values = {C[n] for n in names}

    def check(obj, name, value):
        if value not in values:
            raise CELError(f"{value!r} is not a valid value of {name}")
        return value

    return check


# collections -----------------------------------------------------------------

class Collection(ComObject):
    """An ordered CQGCEL collection: Count, Item(index) from 0, iteration."""

    def __init__(self, server, items=()):
        super().__init__(server)
        self.__dict__["_items"] = list(items)

    @property
    def Count(self):
        return len(self._items)

    def Item(self, index):
        if not isinstance(index, int) or not 0 <= index < len(self._items):
            if self._server._throws():
                raise CELError(f"{type(self).__name__}: no item at index {index!r}")
            return None
        return self._items[index]

    def __iter__(self):
        return iter(list(self._items))

    def __call__(self, index):
        return self.Item(index)


class Error(ComObject):
    """CQGCEL's error object."""
    _kind = "Error"

    def __init__(self, server, code, description):
        super().__init__(server)
        self._put("Code", code)
        self._put("Description", description)

    Code = field(readonly=True)
    Description = field(readonly=True)

    def __repr__(self):
        return f"<CQGError {self._Code}: {self._Description}>"


# configuration -----------------------------------------------------------------

class APIConfiguration(ComObject):
    _kind = "APIConfiguration"

    CollectionsThrowException = field(True, flag)
    NewInstrumentChangeMode = field(False, flag)
    ReadyStatusCheck = field(1, integer)
    TimeZoneCode = field(C["tzGreenwich"], one_of("tzCentral", "tzChina", "tzEastern", "tzGreenwich",
                                                  "tzPacific", "tzMountain", "tzJapan"))
    IncludeOrderTransactions = field(False, flag)
    UseOrderSide = field(False, flag)


# instruments and quotes --------------------------------------------------------

class Quote(ComObject):
    """One quote of an instrument, as it stood when the event was fired."""
    _kind = "Quote"

    def __init__(self, server, quote_type, price, volume, timestamp, valid=True):
        super().__init__(server)
        for name, value in (("Type", quote_type), ("Price", price), ("Volume", volume),
                            ("Timestamp", timestamp), ("IsValid", valid)):
            self._put(name, value)

    Type = field(readonly=True)
    Price = field(readonly=True)
    Volume = field(readonly=True)
    Timestamp = field(readonly=True)
    IsValid = field(readonly=True)

    def __repr__(self):
        return f"<Quote type {self._Type} price {self._Price}{'' if self._IsValid else ' invalid'}>"


class Quotes(Collection):
    _kind = "Quotes"

    def ItemByType(self, quote_type):
        for quote in self._items:
            if quote._Type == quote_type:
                return quote
        return None


class InstrumentProperties(Collection):
    _kind = "InstrumentProperties"


def _level_changed(instrument, level):
    instrument._server._subscription_changed(instrument)


class Instrument(ComObject):
    _kind = "Instrument"

    def __init__(self, server, contract):
        super().__init__(server)
        self.__dict__["_contract"] = contract
        self._put("FullName", contract.full_name)
        self._put("Description", contract.description)
        self._put("ExchangeAbbreviation", contract.exchange)
        self._put("TickSize", contract.tick)
        self._put("Commodity", contract.commodity)

    FullName = field(readonly=True)
    Description = field(readonly=True)
    ExchangeAbbreviation = field(readonly=True)
    TickSize = field(readonly=True)
    Commodity = field(readonly=True)
    DataSubscriptionLevel = field(C["dsNone"], one_of("dsNone", "dsQuotes", "dsQuotesAndBBA", "dsQuotesAndDOM"),
                                  changed=_level_changed)

    @property
    def Quotes(self):
        return self._server._quotes_of(self, changed_only=False)

    def __repr__(self):
        return f"<Instrument {self._FullName}>"


class Instruments(Collection):
    _kind = "Instruments"

    def ItemBySymbol(self, symbol):
        for instrument in self._items:
            if instrument._contract.symbol == symbol or instrument._FullName == symbol:
                return instrument
        return None


# ticks ---------------------------------------------------------------------

class TicksRequest(ComObject):
    _kind = "TicksRequest"

    Symbol = field("", text)
    Type = field(C["trtCurrentNotify"], one_of("trtCurrentNotify", "trtSinceTimeNotify"))
    TickFilter = field(C["tfAll"], one_of("tfAll", "tfTrades"))
    SessionsFilter = field(31, integer)
    Limit = field(100, integer)


class Tick(ComObject):
    _kind = "Tick"

    def __init__(self, server, price_type, price, volume, timestamp):
        super().__init__(server)
        for name, value in (("PriceType", price_type), ("Price", price), ("Volume", volume),
                            ("Timestamp", timestamp)):
            self._put(name, value)

    PriceType = field(readonly=True)
    Price = field(readonly=True)
    Volume = field(readonly=True)
    Timestamp = field(readonly=True)

    def __repr__(self):
        return f"<Tick type {self._PriceType} {self._Price} x {self._Volume}>"


class Subscription(Collection):
    """A data subscription: the request it answers and its items."""

    def __init__(self, server, request, ident):
        super().__init__(server)
        self.__dict__["_request"] = request
        self._put("Id", ident)

    Id = field(readonly=True)

    @property
    def Request(self):
        return self._request


class Ticks(Subscription):
    """A ticks subscription: its ticks, new ones appended last."""
    _kind = "Ticks"


class TicksCollection(Collection):
    _kind = "AllTicks"


# timed bars ------------------------------------------------------------------

class TimedBarsRequest(ComObject):
    _kind = "TimedBarsRequest"

    Symbol = field("", text)
    RangeStart = field(0, integer)
    RangeEnd = field(-1, integer)
    HistoricalPeriod = field(None, one_of("hpDaily", "hpWeekly", "hpMonthly"))
    IntradayPeriod = field(None, one_of("pfds1Min", "pfds5Min"))
    DailyBarClose = field(C["dbcLastQuoteOrSettlement"], one_of("dbcLastQuoteOrSettlement", "dbcLastQuote"))
    UpdatesEnabled = field(False, flag)
    SessionsFilter = field(0)

    def __init__(self, server):
        super().__init__(server)
        self.__dict__["_outputs"] = {}

    @method
    def IncludeOutput(self, output, include):
        if output not in (C["tbrContractVolume"], C["tbrCommodityVolume"], C["tbrTickVolume"]):
            raise CELError(f"{output!r} is not a timed-bar output")
        self._outputs[output] = bool(include)


class TimedBar(ComObject):
    _kind = "TimedBar"
    NAMES = ("Timestamp", "Open", "High", "Low", "Close", "ActualVolume", "ActualVolumeFractional",
             "CommodityVolume", "CommodityVolumeFractional", "ContractVolume", "ContractVolumeFractional",
             "TickVolume")

    def __init__(self, server, **values):
        super().__init__(server)
        for name in self.NAMES:
            self._put(name, values[name])

    Timestamp = field(readonly=True)
    Open = field(readonly=True)
    High = field(readonly=True)
    Low = field(readonly=True)
    Close = field(readonly=True)
    ActualVolume = field(readonly=True)
    ActualVolumeFractional = field(readonly=True)
    CommodityVolume = field(readonly=True)
    CommodityVolumeFractional = field(readonly=True)
    ContractVolume = field(readonly=True)
    ContractVolumeFractional = field(readonly=True)
    TickVolume = field(readonly=True)

    def __repr__(self):
        return (f"<TimedBar {self._Timestamp} O {self._Open} H {self._High} L {self._Low} C {self._Close} "
                f"V {self._ActualVolume}>")


class TimedBars(Subscription):
    """A timed-bars subscription: oldest bar first, the newest one still forming."""
    _kind = "TimedBars"


class TimedBarsCollection(Collection):
    _kind = "AllTimedBars"


# accounts and positions ------------------------------------------------------

class Summary(ComObject):
    """Account amounts; each member takes a currency index (0: the account's
    currency, 1: the base currency)."""
    _kind = "Summary"

    def __init__(self, server, account):
        super().__init__(server)
        self.__dict__["_account"] = account

    def _amount(self, member, index):
        if not isinstance(index, int) or index not in (0, 1):
            raise CELError(f"Summary.{member}: no currency at index {index!r}")
        return self._server._summary_amount(self._account, member, index)

    @method
    def Balance(self, index):
        return self._amount("Balance", index)

    @method
    def Collaterals(self, index):
        return self._amount("Collaterals", index)

    @method
    def NLV(self, index):
        return self._amount("NLV", index)

    @method
    def MaintenanceMargin(self, index):
        return self._amount("MaintenanceMargin", index)

    @method
    def ProfitLoss(self, index):
        return self._amount("ProfitLoss", index)

    @method
    def UPL(self, index):
        return self._amount("UPL", index)


class Position(ComObject):
    _kind = "Position"

    def __init__(self, server, account, instrument_name, side, quantity, average_price):
        super().__init__(server)
        self.__dict__["_account"] = account
        self._put("InstrumentName", instrument_name)
        self._put("Side", side)
        self._put("Quantity", quantity)
        self._put("AveragePrice", average_price)

    InstrumentName = field(readonly=True)
    Side = field(readonly=True)
    Quantity = field(readonly=True)
    AveragePrice = field(readonly=True)

    @property
    def Account(self):
        return self._account

    @property
    def OTE(self):
        return self._server._open_trade_equity(self)

    @property
    def ProfitLoss(self):
        return self._server._open_trade_equity(self)

    def _snapshot(self):
        copy = Position(self._server, self._account, self._InstrumentName, self._Side, self._Quantity,
                        self._AveragePrice)
        return copy

    def __repr__(self):
        return f"<Position {self._InstrumentName} {self._Quantity} @ {self._AveragePrice}>"


class Positions(Collection):
    _kind = "Positions"

    def ItemByIndex(self, index):
        return self.Item(index)


class Account(ComObject):
    _kind = "Account"

    def __init__(self, server, gw_id, name, positions=()):
        super().__init__(server)
        self._put("GWAccountID", gw_id)
        self._put("GWAccountName", name)
        self.__dict__["_positions"] = Positions(server, positions)
        self.__dict__["_summary"] = Summary(server, self)

    GWAccountID = field(readonly=True)
    GWAccountName = field(readonly=True)
    AutoSubscribeInstruments = field(False, flag)
    PositionSubcriptionLevel = field(C["pslNoPositions"], one_of("pslNoPositions", "pslSnapshotAndUpdates"))

    @property
    def Summary(self):
        return self._summary

    @property
    def Positions(self):
        return self._positions

    def __repr__(self):
        return f"<Account {self._GWAccountID} {self._GWAccountName}>"


class Accounts(Collection):
    _kind = "Accounts"

    def ItemById(self, gw_id):
        for account in self._items:
            if account._GWAccountID == gw_id:
                return account
        return None


# orders and fills --------------------------------------------------------------

class PropertyValue(ComObject):
    _kind = "OrderProperty"

    def __init__(self, server, prop, value):
        super().__init__(server)
        self._put("Value", value)
        self._put("Type", prop)

    Value = field(readonly=True)
    Type = field(readonly=True)

    def __repr__(self):
        return f"<OrderProperty {self._Type} = {self._Value!r}>"


class OrderProperties(ComObject):
    """An order's properties at one moment; called with an op* constant."""
    _kind = "OrderProperties"
    KEYS = {C["opGWStatus"]: "status", C["opGUID"]: "guid", C["opEventServerTimestamp"]: "time",
            C["opAverageFillPrice"]: "avg_price", C["opFilledQuantity"]: "filled"}

    def __init__(self, server, state):
        super().__init__(server)
        self.__dict__["_state"] = dict(state)

    @property
    def Count(self):
        return len(self.KEYS)

    def Item(self, prop):
        key = self.KEYS.get(prop)
        if key is None:
            raise CELError(f"{prop!r} is not an order property")
        return PropertyValue(self._server, prop, self._state[key])

    def __call__(self, prop):
        return self.Item(prop)

    def __iter__(self):
        return iter([self.Item(prop) for prop in self.KEYS])


class Order(ComObject):
    """An order.  The live order is in `Orders`; events carry snapshots that
    share its GUID and act on it (Place, Cancel)."""
    _kind = "Order"

    def __init__(self, server, state, live=None):
        super().__init__(server)
        self.__dict__["_state"] = state
        self.__dict__["_live"] = live if live is not None else self

    Manual = field(True, flag)

    def _snapshot(self):
        copy = Order(self._server, dict(self._state), live=self)
        copy.__dict__["_Manual"] = self.__dict__.get("_Manual", True)
        return copy

    @property
    def GUID(self):
        return self._state["guid"]

    @property
    def GWStatus(self):
        return self._state["status"]

    @property
    def Type(self):
        return self._state["type"]

    @property
    def Side(self):
        return self._state["side"]

    @property
    def Quantity(self):
        return self._state["quantity"]

    @property
    def LimitPrice(self):
        return self._state["limit"]

    @property
    def StopPrice(self):
        return self._state["stop"]

    @property
    def FilledQuantity(self):
        return self._state["filled"]

    @property
    def AverageFillPrice(self):
        return self._state["avg_price"]

    @property
    def Instrument(self):
        return self._state["instrument"]

    @property
    def Account(self):
        return self._state["account"]

    @property
    def Properties(self):
        return OrderProperties(self._server, self._state)

    @method
    def Place(self):
        self._server._place(self._live)

    @method
    def Cancel(self):
        self._server._cancel(self._live)

    def __repr__(self):
        return f"<Order {self._state['guid']} status {self._state['status']}>"


class Orders(Collection):
    _kind = "Orders"

    def ItemByGuid(self, guid):
        for order in self._items:
            if order._state["guid"] == guid:
                return order
        if self._server._throws():
            raise CELError(f"No order with GUID {guid!r}")
        return None


class Fill(ComObject):
    _kind = "Fill"

    def __init__(self, server, ident, order, price, quantity, timestamp, status):
        super().__init__(server)
        self.__dict__["_order"] = order
        for name, value in (("Id", ident), ("Price", price), ("Quantity", quantity), ("Timestamp", timestamp),
                            ("Status", status)):
            self._put(name, value)

    Id = field(readonly=True)
    Price = field(readonly=True)
    Quantity = field(readonly=True)
    Timestamp = field(readonly=True)
    Status = field(readonly=True)

    @property
    def Order(self):
        return self._order

    @property
    def Side(self):
        return self._order._state["side"]

    @property
    def InstrumentName(self):
        return self._order._state["instrument"]._FullName

    def __repr__(self):
        return f"<Fill {self._Id} {self._Quantity} @ {self._Price}>"
