"""The simulated CQGCEL: each request and its answer, through a real proxy."""
import datetime
import threading

import pytest

import pythoncom
import win32com.client
from conftest import C, WAIT
from cqgcel import control

Dispatch = win32com.client.Dispatch


def order_events(connection):
    """OrderChanged events as (change, status, GUID, fill, error)."""
    result = []
    for change, order, old, fill, error in connection.sink.named("OrderChanged"):
        properties = order.Properties
        result.append((change, properties(C.opGWStatus).Value, properties(C.opGUID).Value, fill, error))
    return result


# --- start-up and configuration -------------------------------------------

@pytest.mark.parametrize("prepare, expected", [
    (lambda: None, [("CELStarted", ())]),
    (lambda: control.startup_error(7, "no market data"), [("DataError", (7, "no market data"), "no market data")]),
    (lambda: control.startup_error(7, "no market data", error_object=False), [("DataError", None, "no market data")]),
    (lambda: control.withhold("CELStarted"), []),
], ids=["started", "data error", "data error without object", "withheld"])
def test_startup_answers(connection, prepare, expected):
    prepare()
    connection.cel.Startup()
    connection.sync()
    seen = []
    for name, args, thread in connection.sink.events:
        assert thread == "com-worker"
        if name == "DataError":
            error = args[0] and (args[0].Code, args[0].Description)
            seen.append((name, error, args[1]))
        else:
            seen.append((name, args))
    assert seen == expected


def test_api_configuration_holds_six_settings(connection):
    config = connection.cel.APIConfiguration
    defaults = [config.CollectionsThrowException, config.NewInstrumentChangeMode, config.ReadyStatusCheck,
                config.TimeZoneCode, config.IncludeOrderTransactions, config.UseOrderSide]
    assert defaults == [True, False, 1, C.tzGreenwich, False, False]
    settings = [("CollectionsThrowException", False), ("NewInstrumentChangeMode", True), ("ReadyStatusCheck", 0),
                ("TimeZoneCode", C.tzChina), ("IncludeOrderTransactions", True), ("UseOrderSide", True)]
    for name, value in settings:
        setattr(connection.cel.APIConfiguration, name, value)
    assert [getattr(config, name) for name, _ in settings] == [value for _, value in settings]
    assert control.calls() == [("APIConfiguration." + name, (value,)) for name, value in settings]
    with pytest.raises(pythoncom.com_error, match="not a valid value of TimeZoneCode"):
        config.TimeZoneCode = 12345


def test_requests_before_startup_fail(connection):
    with pytest.raises(pythoncom.com_error, match="CQGCEL is not started"):
        connection.cel.GWLogon("sim", "sim")
    connection.start(logon=False)
    connection.cel.Shutdown()
    with pytest.raises(pythoncom.com_error, match="CQGCEL has been shut down"):
        connection.cel.NewInstrument("EPZ26")


@pytest.mark.parametrize("credentials, expected", [
    (None, C.csConnectionUp),
    (("sim", "sim"), C.csConnectionUp),
    (("sim", "secret"), C.csConnectionNotLoggedOn),
])
def test_gateway_logon_and_logoff(connect, credentials, expected):
    control.configure(credentials=credentials)
    connection = connect().start(logon=False)
    connection.cel.GWLogon("sim", "sim")
    connection.cel.GWLogoff()
    connection.sync()
    assert connection.sink.named("GWConnectionStatusChanged") == [(expected,), (C.csConnectionDown,)]
    assert control.calls("GWLogon") == [("GWLogon", ("sim", "sim"))]


# --- instruments and quotes ---------------------------------------------------

def test_new_instrument_resolves_and_remove_instrument_drops_it(connection):
    cel = connection.start().cel
    cel.NewInstrument("EPZ26")
    cel.NewInstrument("NOPE")
    control.withhold("InstrumentResolved", times=1)
    cel.NewInstrument("CLEF27")
    connection.sync()
    (good, bad) = connection.sink.named("InstrumentResolved")
    assert good[0] == "EPZ26" and good[1].FullName == "F.US.EPZ26" and good[2] is None
    assert bad[0] == "NOPE" and bad[1] is None and (bad[2].Code, bad[2].Description) == (
        101, "Symbol 'NOPE' cannot be resolved")
    assert [i.FullName for i in cel.Instruments] == ["F.US.EPZ26", "F.US.CLEF27"]  # withheld, yet held
    first = next(iter(cel.Instruments))
    assert first.DataSubscriptionLevel == C.dsNone
    cel.RemoveInstrument(first)
    assert [i.FullName for i in cel.Instruments] == ["F.US.CLEF27"]
    with pytest.raises(pythoncom.com_error, match="not held"):
        cel.RemoveInstrument(first)


def test_quotes_come_once_the_instrument_subscribes_quotes_and_bba(connection):
    connection.start()
    connection.cel.APIConfiguration.NewInstrumentChangeMode = True
    instrument = connection.instrument("EPZ26", level=None)
    control.step()
    assert connection.sink.named("InstrumentChanged") == []
    instrument.DataSubscriptionLevel = C.dsQuotesAndBBA
    connection.sync()
    control.step()
    first, second = connection.sink.wait("InstrumentChanged", 2)
    assert first[0].FullName == "F.US.EPZ26"
    full = {q.Type: (q.IsValid, q.price) for q in Dispatch(first[1])}  # "price" resolves to Price
    assert set(full) == {C.qtTrade, C.qtBid, C.qtAsk, C.qtDayHigh, C.qtDayLow, C.qtDayOpen,
                         C.qtYesterdaySettlement, C.qtSettlement}
    assert full[C.qtSettlement][0] is False and full[C.qtTrade] == (True, 6000.0)
    changed = [Dispatch(q) for q in second[1]]
    assert [q.Type for q in changed] == [C.qtTrade, C.qtBid, C.qtAsk, C.qtDayHigh, C.qtDayLow]
    bid, ask = changed[1].Price, changed[2].Price
    assert ask - bid == 0.25 and bid <= changed[0].Price <= ask
    assert isinstance(changed[0].Timestamp, datetime.datetime)
    instrument.DataSubscriptionLevel = C.dsQuotes
    connection.sync()
    quotes_only = [q.Type for q in connection.sink.named("InstrumentChanged")[-1][1]]
    assert C.qtBid not in quotes_only and C.qtTrade in quotes_only


# --- ticks ------------------------------------------------------------------

def ticks_request(cel, symbol="EPZ26", limit=10):
    request = Dispatch(cel.CreateTicksRequest())
    request.Symbol = symbol
    request.Type = C.trtCurrentNotify
    request.TickFilter = C.tfAll
    request.SessionsFilter = 31
    request.Limit = limit
    return request


def test_ticks_resolve_then_new_ticks_are_appended_at_the_end(connection):
    cel = connection.start().cel
    control.step(5)  # fifteen ticks of history
    request = ticks_request(cel)
    assert (request.Symbol, request.Type, request.TickFilter, request.SessionsFilter, request.Limit) == (
        "EPZ26", C.trtCurrentNotify, C.tfAll, 31, 10)
    cel.RequestTicks(request)
    connection.sync()
    ((resolved, error),) = connection.sink.named("TicksResolved")
    assert error is None and resolved.Count == 10 and resolved.Request.Symbol == "EPZ26"
    control.step(2)
    added = connection.sink.wait("TicksAdded", 2)
    assert [(t.Count, n) for t, n in added] == [(13, 3), (16, 3)]
    ticks = Dispatch(added[1][0])
    newest = [ticks.Item(i) for i in range(ticks.Count - 3, ticks.Count)]
    assert [t.PriceType for t in newest] == [C.tptBid, C.tptAsk, C.tptTrade]
    assert all(t.Volume > 0 and t.Price > 0 for t in newest)
    assert [t.Price for t in ticks][:13] == [t.Price for t in Dispatch(added[0][0])]  # earlier ticks stay put
    held = next(iter(cel.AllTicks))
    assert held.Request.Symbol == "EPZ26"
    cel.RemoveTicks(held)
    control.step()
    assert len(connection.sink.named("TicksAdded")) == 2 and list(cel.AllTicks) == []


def test_ticks_of_an_unknown_symbol_resolve_with_an_error(connection):
    cel = connection.start().cel
    cel.RequestTicks(ticks_request(cel, "NOPE"))
    connection.sync()
    ((ticks, error),) = connection.sink.named("TicksResolved")
    assert error.Code == 101 and ticks.Count == 0 and list(cel.AllTicks) == []


# --- timed bars -------------------------------------------------------------

def bars_request(cel, symbol="EPZ26", lookback=10, daily=False):
    request = Dispatch(cel.CreateTimedBarsRequest())
    request.Symbol = symbol
    request.RangeStart = 0
    request.RangeEnd = -lookback - 1
    if daily:
        request.HistoricalPeriod = C.hpDaily
    else:
        request.IntradayPeriod = C.pfds1Min
    request.DailyBarClose = C.dbcLastQuoteOrSettlement
    request.UpdatesEnabled = True
    request.IncludeOutput(C.tbrContractVolume, True)
    request.IncludeOutput(C.tbrCommodityVolume, True)
    request.SessionsFilter = "all"
    return request


@pytest.mark.parametrize("daily, step", [(False, datetime.timedelta(minutes=1)), (True, datetime.timedelta(days=1))])
def test_timed_bars_resolve_oldest_first_with_the_forming_bar_last(connection, daily, step):
    cel = connection.start().cel
    cel.RequestTimedBars(bars_request(cel, daily=daily))
    connection.sync()
    ((bars, error),) = connection.sink.named("TimedBarsResolved")
    bars = Dispatch(bars)
    assert error is None and bars.Count == 11 and bars.Request.Symbol == "EPZ26"
    stamps = [bars.Item(i).Timestamp for i in range(bars.Count)]
    assert all(b - a == step for a, b in zip(stamps, stamps[1:]))
    expected_last = datetime.datetime(2026, 12, 18, 9, 30) if not daily else datetime.datetime(2026, 12, 18, 8, 0)
    assert stamps[-1] == expected_last  # China time
    for bar in bars:
        assert bar.Low <= min(bar.Open, bar.Close) <= max(bar.Open, bar.Close) <= bar.High
        assert bar.ActualVolume >= 0 and bar.ActualVolumeFractional == float(bar.ActualVolume)
        assert bar.ContractVolumeFractional == bar.ActualVolumeFractional and bar.TickVolume >= 0
        assert bar.CommodityVolumeFractional >= bar.ActualVolumeFractional
    assert next(iter(cel.AllTimedBars)).Request.Symbol == "EPZ26"


def test_a_completed_minute_adds_a_bar_and_updates_the_forming_one_meanwhile(connection):
    cel = connection.start().cel
    cel.RequestTimedBars(bars_request(cel))
    control.step(11)
    assert connection.sink.named("TimedBarsAdded") == []
    updated = connection.sink.wait("TimedBarsUpdated", 11)
    assert {index for _, index in updated} == {10}
    control.step()
    ((bars,),) = connection.sink.wait("TimedBarsAdded")
    bars = Dispatch(bars)
    assert bars.Count == 12
    completed, forming = bars.Item(10), bars.Item(11)
    assert (completed.Timestamp, forming.Timestamp) == (datetime.datetime(2026, 12, 18, 9, 30),
                                                        datetime.datetime(2026, 12, 18, 9, 31))
    assert completed.TickVolume == 11 and forming.TickVolume == 1
    cel.RemoveTimedBars(next(iter(cel.AllTimedBars)))
    control.step(12)
    assert len(connection.sink.named("TimedBarsAdded")) == 1


def test_missing_bar_values_and_time_stamp_fractions_are_configurable(connect):
    control.configure(missing_rate=1.0, invalid_value=-99, bar_timestamp_offset=datetime.timedelta(microseconds=900000))
    connection = connect().start()
    cel = connection.cel
    cel.RequestTimedBars(bars_request(cel, lookback=3))
    connection.sync()
    bars = Dispatch(connection.sink.named("TimedBarsResolved")[0][0])
    history = [bars.Item(i) for i in range(3)]
    assert all((b.Open, b.High, b.Low, b.Close, b.ActualVolume) == (-99,) * 5 for b in history)
    assert bars.Item(3).Open != -99  # the forming bar is live
    assert bars.Item(3).Timestamp == datetime.datetime(2026, 12, 18, 9, 30, 0, 900000)


@pytest.mark.parametrize("change, message", [
    (lambda r: setattr(r, "Symbol", "NOPE"), "Symbol 'NOPE' cannot be resolved"),
    (lambda r: setattr(r, "HistoricalPeriod", C.hpDaily), "Exactly one of HistoricalPeriod and IntradayPeriod"),
    (lambda r: setattr(r, "IntradayPeriod", C.pfds5Min), "daily and one-minute bars only"),
    (lambda r: setattr(r, "RangeEnd", 4), "Invalid range 0..4"),
    (lambda r: setattr(r, "RangeEnd", -10_002), "At most 10000 bars"),
])
def test_unservable_bar_requests_resolve_with_an_error(connection, change, message):
    cel = connection.start().cel
    request = bars_request(cel)
    change(request)
    cel.RequestTimedBars(request)
    connection.sync()
    ((bars, error),) = connection.sink.named("TimedBarsResolved")
    assert message in error.Description and list(cel.AllTimedBars) == []


# --- accounts and positions ---------------------------------------------------

def test_accounts_load_with_the_account_subscription(connection):
    cel = connection.start().cel
    assert list(cel.Accounts) == []
    cel.AccountSubscriptionLevel = C.aslNone
    connection.sync()
    assert connection.sink.named("AccountChanged") == []
    account = connection.account(101)
    assert connection.sink.named("AccountChanged") == [(C.actAccountsReloaded, None, None)]
    assert cel.AccountSubscriptionLevel == C.aslAccountUpdatesAndOrders
    assert [(a.GWAccountID, a.GWAccountName) for a in cel.Accounts] == [(101, "SIM101 Ostrel Sim"),
                                                                        (102, "SIM102 Ostrel Hedge")]
    account.AutoSubscribeInstruments = True
    account.PositionSubcriptionLevel = C.pslSnapshotAndUpdates
    summary = account.Summary
    amounts = [summary.Balance(0), summary.Collaterals(1), summary.NLV(0), summary.MaintenanceMargin(1),
               summary.ProfitLoss(0), summary.UPL(0)]
    assert amounts[:2] == [250000.0, 90000.0] and amounts[3:5] == [131400.0, 1250.5]
    assert amounts[2] == 250000.0 + amounts[5]
    positions = account.Positions
    rows = [(p.InstrumentName, p.Side, p.Quantity, p.AveragePrice)
            for p in (positions.ItemByIndex(n) for n in range(positions.Count))]
    assert rows == [("F.US.EPZ26", C.osdBuy, 2, 5990.25), ("F.US.CLEF27", C.osdSell, -3, 70.42),
                    ("F.US.GCEG27", C.osdBuy, 0, 2395.10)]
    first = positions.ItemByIndex(0)
    assert first.OTE == first.ProfitLoss == (6000.0 - 5990.25) * 2 * 50
    with pytest.raises(pythoncom.com_error, match="no currency at index 5"):
        summary.Balance(5)


# --- orders -------------------------------------------------------------------

@pytest.mark.parametrize("kind, side, prices, steps_to_fill", [
    ("otMarket", "osdBuy", (), 0),
    ("otMarket", "osdSell", (), 0),
    ("otLimit", "osdBuy", (6100.0,), 0),  # marketable: fills at once
    ("otLimit", "osdSell", (6001.0,), 8),  # fills when the bid reaches it
    ("otStop", "osdBuy", (0, 6000.5), 6),  # fills once the trade price reaches the stop
])
def test_orders_are_added_booked_and_filled(connection, kind, side, prices, steps_to_fill):
    cel = connection.start().cel
    instrument = connection.instrument("EPZ26", level=None)
    account = connection.account()
    order = Dispatch(cel.CreateOrder(getattr(C, kind), instrument, account, 2, getattr(C, side), *prices))
    order.Manual = 0
    order.Place()
    connection.sync()
    guid = order.GUID
    assert guid.startswith("{") and len(guid) == 38
    assert [e[:3] for e in order_events(connection)][:2] == [(C.ctAdded, C.osInTransit, guid),
                                                             (C.ctChanged, C.osInOrderBook, guid)]
    steps = 0
    while len(order_events(connection)) < 3:
        assert steps < 10, "the order never filled"
        control.step()
        steps += 1
    assert steps == steps_to_fill
    change, status, event_guid, fill, error = order_events(connection)[2]
    assert (change, status, event_guid, error) == (C.ctChanged, C.osFilled, guid, None)
    fill = Dispatch(fill)
    assert (fill.Status, fill.Quantity, fill.Order.GUID) == (C.fsNormal, 2, guid)
    assert isinstance(fill.Id, int) and fill.Price > 0
    assert fill.Timestamp == order_events_time(connection, 2)
    found = cel.Orders.ItemByGuid(guid)
    assert (found.GUID, found.GWStatus, found.FilledQuantity, found.AverageFillPrice) == (guid, C.osFilled, 2,
                                                                                          fill.Price)
    properties = found.Properties
    assert (properties(C.opFilledQuantity).Value, properties(C.opAverageFillPrice).Value) == (2, fill.Price)


def order_events_time(connection, index):
    order = connection.sink.named("OrderChanged")[index][1]
    return order.Properties(C.opEventServerTimestamp).Value


def test_a_fill_changes_the_position_and_reports_it(connection):
    cel = connection.start().cel
    instrument = connection.instrument("CLEF27", level=None)
    account = connection.account()
    account.PositionSubcriptionLevel = C.pslSnapshotAndUpdates
    cel.CreateOrder(C.otMarket, instrument, account, 5, C.osdBuy).Place()
    connection.sync()
    ((change, reported_account, position),) = connection.sink.named("AccountChanged")[1:]
    assert change == C.actPositionChanged and reported_account.GWAccountID == 101
    assert (position.InstrumentName, position.Quantity, position.Side) == ("F.US.CLEF27", 2, C.osdBuy)
    assert position.AveragePrice == order_fill_price(connection)


def order_fill_price(connection):
    return connection.sink.named("OrderChanged")[-1][3].Price


def test_cancel_removes_a_working_order_and_refuses_a_filled_one(connection):
    cel = connection.start().cel
    instrument = connection.instrument("EPZ26", level=None)
    account = connection.account()
    working = Dispatch(cel.CreateOrder(C.otLimit, instrument, account, 1, C.osdBuy, 5000.0))
    working.Place()
    filled = Dispatch(cel.CreateOrder(C.otMarket, instrument, account, 1, C.osdBuy))
    filled.Place()
    connection.sync()
    cel.Orders.ItemByGuid(working.GUID).Cancel()
    cel.Orders.ItemByGuid(filled.GUID).Cancel()
    connection.sync()
    events = order_events(connection)
    assert [e[:3] for e in events[-3:-1]] == [(C.ctChanged, C.osCanceled, working.GUID),
                                              (C.ctRemoved, C.osCanceled, working.GUID)]
    change, status, guid, fill, error = events[-1]
    assert (change, status, guid) == (C.ctChanged, C.osFilled, filled.GUID)
    assert error.Code == 103 and "not working" in error.Description
    assert [o.GUID for o in cel.Orders] == [working.GUID, filled.GUID]


@pytest.mark.parametrize("throws, expected", [(False, None), (True, pythoncom.com_error)])
def test_item_by_guid_of_an_unknown_order(connection, throws, expected):
    connection.start()
    connection.cel.APIConfiguration.CollectionsThrowException = throws
    if expected is None:
        assert connection.cel.Orders.ItemByGuid("{00000000-0000-0000-0000-000000000000}") is None
    else:
        with pytest.raises(expected, match="No order with GUID"):
            connection.cel.Orders.ItemByGuid("{00000000-0000-0000-0000-000000000000}")


@pytest.mark.parametrize("arguments, message", [
    (lambda i, a: (C.otLimit, i, None, 1, C.osdBuy, 6000.0), "the account is not specified"),
    (lambda i, a: (C.otLimit, i, a, 1, C.osdBuy), "invalid limit price None"),
    (lambda i, a: (C.otStop, i, a, 1, C.osdBuy, 6000.0), "invalid stop price None"),
    (lambda i, a: (C.otMarket, i, a, 0, C.osdBuy), "invalid quantity 0"),
    (lambda i, a: (C.otMarket, i, a, 1, C.osdUndefined), "invalid side"),
    (lambda i, a: (C.osdBuy, i, a, 1, C.osdBuy), "is not an order type"),
])
def test_create_order_refuses_what_it_cannot_place(connection, arguments, message):
    cel = connection.start().cel
    instrument = connection.instrument("EPZ26", level=None)
    account = connection.account()
    with pytest.raises(pythoncom.com_error, match=message):
        cel.CreateOrder(*arguments(instrument, account))


def test_place_needs_the_gateway_and_happens_once(connection):
    cel = connection.start().cel
    instrument = connection.instrument("EPZ26", level=None)
    order = Dispatch(cel.CreateOrder(C.otMarket, instrument, connection.account(), 1, C.osdBuy))
    cel.GWLogoff()
    with pytest.raises(pythoncom.com_error, match="the gateway is not connected"):
        order.Place()
    cel.GWLogon("sim", "sim")
    order.Place()
    with pytest.raises(pythoncom.com_error, match="already placed"):
        order.Place()


# --- time, determinism and the control surface ---------------------------------

@pytest.mark.parametrize("zone, hour", [("tzChina", 9), ("tzEastern", 20), ("tzGreenwich", 1)])
def test_time_stamps_follow_the_configured_zone(connection, zone, hour):
    cel = connection.start(zone=zone).cel
    cel.RequestTimedBars(bars_request(cel, lookback=0))
    connection.sync()
    stamp = Dispatch(connection.sink.named("TimedBarsResolved")[0][0]).Item(0).Timestamp
    assert stamp.tzinfo is None and (stamp.hour, stamp.minute) == (hour, 30)


def trade_prices(seed, steps=20):
    from cqgcel.market import Market
    market = Market(seed, control.settings.start, 5.0)
    prices = []
    for _ in range(steps):
        market.step()
        prices.append(market.path("EPZ26").last)
    return prices


def test_the_market_follows_its_seed():
    assert trade_prices(1) == trade_prices(1)
    assert trade_prices(1) != trade_prices(2)


def test_control_fails_calls_and_logs_them(connection):
    cel = connection.start().cel
    control.fail("NewInstrument", times=1)
    with pytest.raises(pythoncom.com_error) as failed:
        cel.NewInstrument("EPZ26")
    assert failed.value.excepinfo[2] == "NewInstrument failed"
    cel.NewInstrument("EPZ26")
    control.fail("Instrument.FullName", ValueError("unreadable"))
    instrument = next(iter(cel.Instruments))
    with pytest.raises(pythoncom.com_error, match="unreadable"):
        instrument.FullName
    control.heal()
    assert instrument.FullName == "F.US.EPZ26"
    control.fail("Accounts", "accounts are gone")
    with pytest.raises(pythoncom.com_error, match="accounts are gone"):
        cel.Accounts
    control.heal("Accounts")
    assert list(cel.Accounts) == []
    assert control.calls("NewInstrument") == [("NewInstrument", ("EPZ26",))] * 2
    control.fire("OnIncorrectSymbol", "XYZ")
    assert connection.sink.wait("IncorrectSymbol") == [("XYZ",)]


def test_an_unregistered_server_cannot_be_created(workers):
    control.unregister()
    pythoncom.CoInitialize()
    with pytest.raises(pythoncom.com_error) as refused:
        Dispatch("CQG.CQGCEL.4")
    assert refused.value.hresult == pythoncom.CO_E_CLASSSTRING
    control.register()
    assert repr(Dispatch("CQG.CQGCEL.4")) == "<COMObject CQGCEL>"
    pythoncom.CoUninitialize()


def test_the_market_clock_runs_once_started_and_stops_at_shutdown(connect):
    control.configure(interval=0.02)
    connection = connect().start()
    connection.instrument("EPZ26")
    assert len(connection.sink.wait("InstrumentChanged", 5, timeout=WAIT)) == 5
    assert any(t.name == "cqgcel-market" for t in threading.enumerate())
    connection.cel.Shutdown()
    assert not any(t.name == "cqgcel-market" for t in threading.enumerate())
