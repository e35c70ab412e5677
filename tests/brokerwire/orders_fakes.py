"""Fakes for the account and order tests: the CQGCEL objects that the account
and order operations use, a COM worker that delivers their events one at a
time on its own thread, a double of the host's CQG gateway, and a BrokerWire
whose CQGCEL lookups run in Python over the fakes.

Every request that reaches the fake CQGCEL records the thread it came from,
so a test can tell that none was made from inside a callback.
"""
import dataclasses
import queue
import threading
import types
from datetime import datetime, timedelta, timezone

import pytest
import win32com.client

from ostrel_trader.core.order import Order
from ostrel_trader.core.security import Security
from ostrel_trader.gateways.cqg.wrapper import brokerwire
from ostrel_trader.gateways.cqg.wrapper.ComHarbor import Trace

C = win32com.client.constants

# A CQGCEL time stamp: CQGCEL's zone, a fraction of a second.
STAMP = datetime(2024, 3, 5, 9, 30, 15, 750000, tzinfo=timezone(timedelta(hours=8)))
STAMP_TO_THE_SECOND = datetime(2024, 3, 5, 9, 30, 15)


# ---- the COM worker ----

class Worker:
    """Delivers callbacks one at a time, in order, on the thread
    "cel_threadfunc". An error raised by a callback goes back to the event
    delivery, which keeps it in `errors`."""

    def __init__(self):
        self.errors = []
        self._queue = queue.Queue()
        self.thread = threading.Thread(target=self._run, name="cel_threadfunc", daemon=True)
        self.thread.start()

    def _run(self):
        while True:
            item = self._queue.get()
            if item is None:
                return
            callback, args, done = item
            try:
                callback(*args)
            except Exception as error:
                self.errors.append(error)
            finally:
                done.set()

    def post(self, callback, *args):
        done = threading.Event()
        self._queue.put((callback, args, done))
        return done

    def deliver(self, callback, *args):
        """Delivers one event and waits until its callback has returned."""
        assert self.post(callback, *args).wait(5)

    def drain(self):
        self.deliver(lambda: None)

    def stop(self):
        self._queue.put(None)
        self.thread.join(5)


# ---- CQGCEL objects ----

class Summary:
    def __init__(self, amounts, calls):
        self._amounts = amounts  # member name -> amount, or an exception to raise
        self._calls = calls

    def _read(self, member, argument):
        self._calls.append((member, argument))
        value = self._amounts[member]
        if isinstance(value, BaseException):
            raise value
        return value

    def Balance(self, n):
        return self._read("Balance", n)

    def Collaterals(self, n):
        return self._read("Collaterals", n)

    def NLV(self, n):
        return self._read("NLV", n)

    def MaintenanceMargin(self, n):
        return self._read("MaintenanceMargin", n)

    def ProfitLoss(self, n):
        return self._read("ProfitLoss", n)

    def UPL(self, n):
        return self._read("UPL", n)


class Position:
    def __init__(self, InstrumentName, Quantity, Side, AveragePrice=0.0, OTE=0.0, ProfitLoss=0.0):
        self.InstrumentName = InstrumentName
        self.Quantity = Quantity
        self.Side = Side
        self.AveragePrice = AveragePrice
        self.OTE = OTE
        self.ProfitLoss = ProfitLoss


class Positions:
    def __init__(self, items):
        self._items = items

    @property
    def Count(self):
        return len(self._items)

    def ItemByIndex(self, n):
        return self._items[n]


AMOUNTS = {"Balance": 1000.0, "Collaterals": 250.0, "NLV": 1200.0, "MaintenanceMargin": 80.0,
           "ProfitLoss": 15.5, "UPL": -4.25}


class Account:
    def __init__(self, GWAccountID, GWAccountName, positions=(), amounts=None):
        self.GWAccountID = GWAccountID
        self.GWAccountName = GWAccountName
        self.AutoSubscribeInstruments = None
        self.PositionSubcriptionLevel = None
        self.positions = list(positions)
        self.amounts = dict(AMOUNTS if amounts is None else amounts)
        self.summary_calls = []  # (member, argument), in the order asked
        self.summary_reads = 0

    @property
    def Summary(self):
        self.summary_reads += 1
        return Summary(self.amounts, self.summary_calls)

    @property
    def Positions(self):
        return Positions(self.positions)


class Instrument:
    def __init__(self, FullName):
        self.FullName = FullName


class Property:
    def __init__(self, value):
        self.Value = value


class CqgOrder:
    """An order as CQGCEL holds it: its properties, and Place and Cancel."""

    def __init__(self, cel, guid, arguments=()):
        self._cel = cel
        self.arguments = arguments
        self.Manual = None
        self.GUID = guid
        self.status = C.osNotSent
        self.average_fill_price = 0.0
        self.filled_quantity = 0
        self.stamp = STAMP
        self.properties_reads = 0

    def Place(self):
        self._cel._record("Place")
        self._cel.on_place(self)

    def Cancel(self):
        self._cel._record("Cancel")
        self._cel.on_cancel(self)

    @property
    def Properties(self):
        self.properties_reads += 1
        values = {C.opGWStatus: self.status, C.opGUID: self.GUID, C.opEventServerTimestamp: self.stamp,
                  C.opAverageFillPrice: self.average_fill_price, C.opFilledQuantity: self.filled_quantity}
        return lambda constant: Property(values[constant])


class Fill:
    def __init__(self, order, Id, Price, Quantity, Status=None, Timestamp=STAMP):
        self.Order = order
        self.Id = Id
        self.Price = Price
        self.Quantity = Quantity
        self.Status = C.fsNormal if Status is None else Status
        self.Timestamp = Timestamp


class OrdersCollection:
    def __init__(self, cel):
        self._cel = cel

    def ItemByGuid(self, guid):
        self._cel._record("ItemByGuid")
        return self._cel._orders.get(guid)


class CEL:
    """The fake CQGCEL: accounts, instruments and orders. Reading or setting
    any of its members is a request and records the calling thread."""

    def __init__(self, worker):
        self._worker = worker
        self._requests = []  # (member, thread)
        self._orders = {}
        self._serial = 0
        self.sink = None
        self.Accounts = []
        self.Instruments = []
        self.levels = []  # every AccountSubscriptionLevel set, in order
        self.created = []  # CqgOrder objects, in the order created
        self.reload_accounts = True  # answer aslAccountUpdatesAndOrders with accounts reloaded
        self.log = None  # a shared list of steps, when a test wants one

    def __getattribute__(self, name):
        if not name.startswith("_"):
            object.__getattribute__(self, "_record")(name)
        return object.__getattribute__(self, name)

    def __setattr__(self, name, value):
        if not name.startswith("_"):
            self._record(name)
        object.__setattr__(self, name, value)

    def _record(self, member):
        object.__getattribute__(self, "_requests").append((member, threading.current_thread()))

    def _step(self, step):
        log = object.__getattribute__(self, "log")
        if log is not None:
            log.append(step)

    @property
    def AccountSubscriptionLevel(self):
        return self.levels[-1] if self.levels else None

    @AccountSubscriptionLevel.setter
    def AccountSubscriptionLevel(self, level):
        object.__getattribute__(self, "levels").append(level)
        self._step(("level", level))
        if level == C.aslAccountUpdatesAndOrders and object.__getattribute__(self, "reload_accounts"):
            sink = object.__getattribute__(self, "sink")
            self._worker.post(sink.OnAccountChanged, C.actAccountsReloaded, None, None)

    @property
    def Orders(self):
        return OrdersCollection(self)

    def CreateOrder(self, *arguments):
        self._serial += 1
        order = CqgOrder(self, f"{{0000-{self._serial:04d}}}", arguments)
        self._orders[order.GUID] = order
        object.__getattribute__(self, "created").append(order)
        return order

    # What CQGCEL does on Place and Cancel; tests replace these.
    def on_place(self, order):
        self.fire(C.ctAdded, order)

    def on_cancel(self, order):
        order.status = C.osCanceled
        self.fire(C.ctChanged, order)

    def fire(self, change, order, fill=None, error=None):
        """Posts one OnOrderChanged to the worker (not a request)."""
        sink = object.__getattribute__(self, "sink")
        return self._worker.post(sink.OnOrderChanged, change, order, None, fill, error)

    def requests_from(self, thread):
        return [member for member, by in self._requests if by is thread]


# ---- the host's side ----

class Map(dict):
    """The gateway's quote and order-book maps: None for a missing key."""

    def __missing__(self, key):
        return None


class Gateway:
    """The host's CQG gateway, as far as the account and orders use it."""

    def __init__(self, cel, securities):
        self.comHarbor = types.SimpleNamespace(cqgCEL=cel)
        self.securities = dict(securities)  # CQG symbol -> security
        self.cqg_quotes = Map()
        self.cqg_orderbooks = Map()
        self.symbols_asked = []
        self.orders = []  # (mapping, thread)
        self.deals = []
        self.reports = []  # ("order" | "deal", mapping), in the order received
        self.fail_process_order = None

    def get_zq_security_from_cqg_symbol(self, symbol):
        self.symbols_asked.append(symbol)
        return self.securities.get(symbol)

    def get_cqg_symbol_from_zq_security(self, security):
        return security.code

    def process_order(self, mapping):
        self.orders.append((mapping, threading.current_thread()))
        self.reports.append(("order", mapping))
        if self.fail_process_order:
            raise self.fail_process_order

    def process_deal(self, mapping):
        self.deals.append((mapping, threading.current_thread()))
        self.reports.append(("deal", mapping))


class Wire(brokerwire.BrokerWire):
    """BrokerWire with its CQGCEL lookups in Python over the fakes; the
    account lookup traces as CQGCEL's accounts are walked. Each lookup keeps
    how it was called."""

    def __init__(self):
        self.lookups = []  # (member, positional, keywords)
        super().__init__()

    def get_account_from_gwaccountid(self, *args, **kwargs):
        self.lookups.append(("account", args, kwargs))
        (wanted,) = args or (kwargs["GWAccountID"],)
        for account in win32com.client.Dispatch(self.comHarbor.cqgCEL.Accounts):
            Trace("GW Account id: {} name: {}".format(account.GWAccountID, account.GWAccountName))
            if account.GWAccountID == wanted:
                Trace("[Found] GW Account id: {} name: {}".format(account.GWAccountID, account.GWAccountName))
                return account
        return None

    def get_instrument_from_cqg_symbol(self, *args, **kwargs):
        self.lookups.append(("instrument", args, kwargs))
        (symbol,) = args or (kwargs["cqg_symbol"],)
        if type(symbol) is not str:
            raise TypeError(f"Argument 'cqg_symbol' has incorrect type (expected str, got {type(symbol).__name__})")
        for instrument in self.comHarbor.cqgCEL.Instruments:
            if symbol in instrument.FullName:
                return instrument
        return None


class Clock:
    """Stands for the module's `time`: sleep records instead of sleeping."""

    def __init__(self):
        self.log = None
        self.sleeps = []

    def sleep(self, seconds):
        self.sleeps.append(seconds)
        if self.log is not None:
            self.log.append(("sleep", seconds))


@dataclasses.dataclass
class World:
    wire: Wire
    cel: CEL
    gateway: Gateway
    worker: Worker
    clock: Clock

    def select_account(self, account_id=2):
        """Selects an account as the host does, and forgets the output."""
        self.wire.subscribe_account_and_positions(account_id)


ES = Security("ESH4", "CME")
CL = Security("CLJ4", "NYMEX")


@pytest.fixture
def world(monkeypatch):
    monkeypatch.setattr(brokerwire, "TIMEOUT", 0.3)
    clock = Clock()
    monkeypatch.setattr(brokerwire, "time", clock)
    worker = Worker()
    cel = CEL(worker)
    cel.Accounts = [Account(1, "Alpha"), Account(2, "Bravo"), Account(3, "Charlie")]
    cel.Instruments = [Instrument("F.US.ESH4"), Instrument("F.US.CLJ4")]
    gateway = Gateway(cel, {"ESH4": ES, "CLJ4": CL})
    wire = Wire()
    wire.Init(gateway)
    cel.sink = wire
    yield World(wire, cel, gateway, worker, clock)
    worker.drain()
    worker.stop()
    assert worker.errors == []  # a test that expects a callback to fail takes its error
    # Nothing was asked of CQGCEL from inside a callback.
    assert cel.requests_from(worker.thread) == []
    assert not brokerwire.lock.locked()


def trace_lines(text):
    """(thread ident, message) of each line; plain lines get ident None."""
    result = []
    for line in text.splitlines():
        ident, sep, message = line.partition(": ")
        if sep and ident.isdigit():
            result.append((int(ident), message))
        else:
            result.append((None, line))
    return result


def host_order(order_type, direction, security=ES, quantity=2, price=101.5, stop_price=99.0):
    return Order(security=security, quantity=quantity, direction=direction, order_type=order_type,
                 price=price, stop_price=stop_price)
