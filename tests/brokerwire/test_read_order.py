"""The order of the reads and calls that Python code can see: the order the
operation gives, and otherwise Python's own (a call's callee first, then its
arguments from left to right). Every object the member touches logs each
attribute read, attribute set and call."""
import datetime

import pytest
from win32com.client import constants as C

from ostrel_trader.core.constants import Direction
from ostrel_trader.gateways.cqg.wrapper import brokerwire

STAMP = datetime.datetime(2026, 12, 18, 9, 30, 15, 750000)


class Recorded:
    """An object that logs "<name>.<attr>" for every read of a member,
    "<name>.<attr> = <value>" for every set, and answers from `members`."""

    def __init__(self, log, name, **members):
        object.__setattr__(self, "_state", (log, name, members))

    def __getattr__(self, attr):
        log, name, members = object.__getattribute__(self, "_state")
        if attr not in members:
            raise AttributeError(f"{name} has no {attr}")
        log.append(f"{name}.{attr}")
        return members[attr]

    def __setattr__(self, attr, value):
        log, name, members = object.__getattribute__(self, "_state")
        log.append(f"{name}.{attr} = {value!r}")
        members[attr] = value

    def __repr__(self):
        return object.__getattribute__(self, "_state")[1]

    def __call__(self, *args, **kwargs):
        return object.__getattribute__(self, "_state")[2]["()"](*args, **kwargs)


def logged(log, name, result=None):
    """A function that logs "<name>(<arguments>)" and answers `result`
    (raises it when it is an exception)."""
    def call(*args, **kwargs):
        shown = [repr(a) for a in args] + [f"{k}={v!r}" for k, v in kwargs.items()]
        log.append(f"{name}({', '.join(shown)})")
        if isinstance(result, BaseException):
            raise result
        return result
    return call


class Watched(brokerwire.BrokerWire):
    """A BrokerWire whose own attribute reads are logged as "self.<name>"."""

    def __getattribute__(self, name):
        log = object.__getattribute__(self, "__dict__").get("log")
        if log is not None and not name.startswith("__") and name != "log":
            log.append(f"self.{name}")
        return super().__getattribute__(name)


class Loud(Exception):
    def __init__(self, log):
        super().__init__()
        self.log = log

    def __str__(self):
        self.log.append("str(error)")
        return "account gone"


@pytest.fixture
def log(monkeypatch):
    """The log, with the module's callees that the members reach by name
    (win32com.client.Dispatch, Trace, AssertMessage, datetime, the records)
    replaced by logging ones."""
    log = []
    monkeypatch.setattr(brokerwire, "TIMEOUT", 0)
    monkeypatch.setattr(brokerwire, "win32com", Recorded(log, "win32com", client=Recorded(
        log, "client", Dispatch=lambda obj: log.append(f"Dispatch({obj!r})") or obj)))
    monkeypatch.setattr(brokerwire, "Trace", logged(log, "Trace"))
    monkeypatch.setattr(brokerwire, "AssertMessage", logged(log, "AssertMessage"))
    monkeypatch.setattr(brokerwire, "datetime", Recorded(log, "datetime", now=logged(log, "now", STAMP),
                                                         **{"()": logged(log, "datetime")}))
    monkeypatch.setattr(brokerwire, "PositionData", logged(log, "PositionData", "record"))
    monkeypatch.setattr(brokerwire, "Bar", logged(log, "Bar", "bar"))
    return log


def event(log, name, is_set=False):
    return Recorded(log, name, clear=logged(log, "clear"), set=logged(log, "set"), wait=logged(log, "wait", True),
                    is_set=logged(log, "is_set", is_set))


def wire(**attributes):
    bw = Watched()
    vars(bw).update(attributes)
    return bw


def run(log, bw, member, *args):
    """bw.<member>(*args), its reads logged from the call on."""
    method = getattr(bw, member)
    vars(bw)["log"] = log
    return method(*args)


def test_construction_reads_threading_event_for_each_event(log, monkeypatch):
    monkeypatch.setattr(brokerwire, "threading", Recorded(log, "threading", Event=logged(log, "Event")))
    brokerwire.BrokerWire()
    assert log == ["threading.Event", "Event()"] * 7


def test_logoff(log):
    account = Recorded(log, "account", GWAccountName="Bravo")
    bw = wire(GWAccountID=2, get_account_from_gwaccountid=logged(log, "lookup", account),
              eventGatewayIsDown=event(log, "down"),
              comHarbor=Recorded(log, "comHarbor", cqgCEL=Recorded(log, "cqgCEL", GWLogoff=logged(log, "GWLogoff"))))
    run(log, bw, "Logoff")
    assert log == ["Trace('Logoff from GW')",
                   # the lookup by keyword: the callee, then its argument
                   "self.get_account_from_gwaccountid", "self.GWAccountID", "lookup(GWAccountID=2)",
                   "self.eventGatewayIsDown", "down.clear", "clear()",
                   "self.comHarbor", "comHarbor.cqgCEL", "cqgCEL.GWLogoff", "GWLogoff()",
                   "self.eventGatewayIsDown", "down.wait", "wait(0)", "AssertMessage(True, 'GW disconnection timeout!')",
                   "account.GWAccountName", "Trace('Successfully logoff account Bravo')"]


def test_account_lookup_reads_dispatch_before_the_accounts(log):
    accounts = [Recorded(log, "account 1", GWAccountID=1, GWAccountName="Alpha")]
    bw = wire(comHarbor=Recorded(log, "comHarbor", cqgCEL=Recorded(log, "cqgCEL", Accounts=accounts)))
    assert run(log, bw, "get_account_from_gwaccountid", 1) is accounts[0]
    assert log[:7] == ["win32com.client", "client.Dispatch", "self.comHarbor", "comHarbor.cqgCEL", "cqgCEL.Accounts",
                       "Dispatch([account 1])", "account 1.GWAccountID"]


def test_update_positions(log):
    position = Recorded(log, "position", Quantity=-3, InstrumentName="F.US.ESH4", Side=C.osdSell, AveragePrice=4500.25)
    positions = Recorded(log, "positions", Count=1, ItemByIndex=logged(log, "ItemByIndex", position))
    account = Recorded(log, "account", Positions=positions)
    gateway = Recorded(log, "gateway", get_zq_security_from_cqg_symbol=logged(log, "get_zq_security", "ES"))
    bw = wire(GWAccountID=2, get_account_from_gwaccountid=logged(log, "lookup", account), gateway=gateway)
    run(log, bw, "update_positions")
    assert log == ["self.get_account_from_gwaccountid", "self.GWAccountID", "lookup(GWAccountID=2)",
                   "account.Positions", "positions.Count",
                   "account.Positions", "positions.ItemByIndex", "ItemByIndex(0)", "position.Quantity",
                   # the gateway's member is read before the symbol it is given
                   "self.gateway", "gateway.get_zq_security_from_cqg_symbol", "position.InstrumentName",
                   "get_zq_security('ESH4')",
                   # Side before each constant: not buy, then sell
                   "position.Side", "position.Side",
                   # AveragePrice, Quantity again, the time, then the record, appended where positions is now
                   "position.AveragePrice", "position.Quantity", "datetime.now", "now()",
                   f"PositionData(security='ES', direction={Direction.SHORT!r}, holding_price=4500.25, "
                   "quantity=3, update_time=datetime.datetime(2026, 12, 18, 9, 30, 15, 750000))",
                   "self.positions"]


def test_a_failed_balance_reads_the_time_before_the_error_text(log, capsys):
    bw = wire(GWAccountID=2)
    vars(bw)["get_account_from_gwaccountid"] = logged(log, "lookup", Loud(log))
    run(log, bw, "update_account_balance")
    assert log == ["self.get_account_from_gwaccountid", "self.GWAccountID", "lookup(2)",
                   "datetime.now", "now()", "str(error)"]
    assert capsys.readouterr().out == f"{STAMP}: account gone\n"


def timed_bars(log, count):
    stamp = Recorded(log, "stamp", year=2026, month=12, day=18, hour=9, minute=30, second=15)
    item = Recorded(log, "item", Timestamp=stamp, Open=1.0, High=2.0, Low=0.5, Close=1.5, ActualVolume=7)
    return Recorded(log, "bars", Count=count, Item=logged(log, "Item", item),
                    Request=Recorded(log, "request", Symbol="ESZ6"))


def test_resolution(log):
    gateway = Recorded(log, "gateway", get_zq_security_from_cqg_symbol=logged(log, "get_zq_security", "ES"))
    bw = wire(gateway=gateway, eventBarDone=event(log, "done"))
    run(log, bw, "OnTimedBarsResolved", timed_bars(log, 2), None)
    assert log == ["win32com.client", "client.Dispatch", "Dispatch(bars)", "bars.Count",
                   # the gateway's member before the request's symbol
                   "self.gateway", "gateway.get_zq_security_from_cqg_symbol", "bars.Request", "request.Symbol",
                   "get_zq_security('ESZ6')",
                   "self.subscribe_bars_data", "self.subscribe_bars_data",
                   # the bar: the item, its time, its values; then the list, looked up anew
                   "bars.Item", "Item(0)", "item.Timestamp", "stamp.year", "stamp.month", "stamp.day", "stamp.hour",
                   "stamp.minute", "stamp.second", "datetime(year=2026, month=12, day=18, hour=9, minute=30, second=15)",
                   "item.Open", "item.High", "item.Low", "item.Close", "item.ActualVolume",
                   "Bar(datetime=None, security='ES', open=1.0, high=2.0, low=0.5, close=1.5, volume=7)",
                   "self.subscribe_bars_data",
                   "self.eventBarDone", "done.is_set", "is_set()", "done.set", "set()"]
    assert bw.subscribe_bars_data == {"ES": ["bar"]}


def test_subscribe_bar(log):
    request = Recorded(log, "request", IncludeOutput=logged(log, "IncludeOutput"))
    cel = Recorded(log, "cqgCEL", CreateTimedBarsRequest=logged(log, "CreateTimedBarsRequest", request),
                   RequestTimedBars=logged(log, "RequestTimedBars"))
    bw = wire(comHarbor=Recorded(log, "comHarbor", cqgCEL=cel), eventBarDone=event(log, "done"))
    run(log, bw, "subscribe_bar", "ESZ6", 5)
    assert log == ["Trace('Create 1Min timed bars request for ESZ6')",
                   # Dispatch is read before the request it wraps is made
                   "win32com.client", "client.Dispatch", "self.comHarbor", "comHarbor.cqgCEL",
                   "cqgCEL.CreateTimedBarsRequest", "CreateTimedBarsRequest()", "Dispatch(request)",
                   "request.Symbol = 'ESZ6'", "request.RangeStart = 0", "request.RangeEnd = -6",
                   f"request.IntradayPeriod = {C.pfds1Min!r}", f"request.DailyBarClose = {C.dbcLastQuoteOrSettlement!r}",
                   "request.UpdatesEnabled = True",
                   "request.IncludeOutput", f"IncludeOutput({C.tbrContractVolume!r}, True)",
                   "request.IncludeOutput", f"IncludeOutput({C.tbrCommodityVolume!r}, True)",
                   "request.SessionsFilter = 'all'",
                   # the request goes out on comHarbor.cqgCEL as it is after the clear
                   "self.eventBarDone", "done.clear", "clear()", "self.comHarbor", "comHarbor.cqgCEL",
                   "cqgCEL.RequestTimedBars", "RequestTimedBars(request)",
                   "Trace('Waiting for eventBarDone in subscribe_bar(ESZ6)...')", "done.wait", "wait(0)",
                   "Trace('eventBarDone is done.')"]
