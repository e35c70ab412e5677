"""Event connections: delivery through the pump, order, errors in callbacks."""
import threading

import pythoncom
import win32com.client
from conftest import C, WAIT, Recorder
from cqgcel import control


def test_each_event_reaches_every_sink_in_connection_order_on_the_pump(workers):
    log = []

    class A:
        def OnGWConnectionStatusChanged(self, status):
            log.append(("A", status, threading.current_thread().name))

    class B:
        def __init__(self):
            log.append(("B built", threading.current_thread().name))

        def OnGWConnectionStatusChanged(self, status):
            log.append(("B", status, threading.current_thread().name))

    def setup():
        cel = win32com.client.Dispatch("CQG.CQGCEL.4")
        a = win32com.client.WithEvents(cel, A)
        b = win32com.client.WithEvents(cel, B)
        return cel, a, b

    worker = workers(setup, pump=False, name="owner")
    cel, a, b = worker.result
    assert type(a) is A and type(b) is B  # WithEvents answers the sink itself
    for status in (3, 1, 4):
        control.fire("GWConnectionStatusChanged", status)
    assert log == [("B built", "owner")]  # nothing is delivered before the owner pumps
    worker.go.set()
    control.sync()
    assert log[1:] == [("A", 3, "owner"), ("B", 3, "owner"), ("A", 1, "owner"), ("B", 1, "owner"),
                       ("A", 4, "owner"), ("B", 4, "owner")]


def test_an_error_in_a_callback_is_printed_and_the_pump_goes_on(workers, capsys):
    class Fragile:
        def __init__(self):
            self.seen = []

        def OnIncorrectSymbol(self, symbol):
            self.seen.append(symbol)
            if symbol == "bad":
                raise KeyError("callback broke on " + symbol)

    def setup():
        cel = win32com.client.Dispatch("CQG.CQGCEL.4")
        return cel, win32com.client.WithEvents(cel, Fragile), win32com.client.WithEvents(cel, Recorder)

    worker = workers(setup)
    cel, fragile, recorder = worker.result
    for symbol in ("good", "bad", "later"):
        control.fire("IncorrectSymbol", symbol)
    assert recorder.wait("IncorrectSymbol", 3) == [("good",), ("bad",), ("later",)]
    assert fragile.seen == ["good", "bad", "later"]
    err = capsys.readouterr().err
    assert "Error in event handler Fragile.OnIncorrectSymbol" in err
    assert "Traceback (most recent call last)" in err and "KeyError: 'callback broke on bad'" in err
    assert worker.thread.is_alive()


def test_a_sink_in_another_apartment_gets_proxies_through_its_own_pump(workers, connection):
    """Connected from the test's thread, events come through this thread's pump."""
    sink = win32com.client.WithEvents(connection.cel, Recorder)
    connection.start()
    assert sink.named("CELStarted") == []  # this thread has not pumped yet
    pythoncom.PumpWaitingMessages()
    assert sink.named("CELStarted") == [()]
    connection.cel.NewInstrument("EPZ26")
    connection.sync()
    pythoncom.PumpWaitingMessages()
    ((symbol, instrument, error),) = sink.named("InstrumentResolved")
    assert isinstance(instrument, pythoncom.Proxy) and instrument.FullName == "F.US.EPZ26"
    assert sink.events[-1][2] == threading.current_thread().name


def test_a_whole_session_fits_the_sink_base_callbacks(connection, capsys):
    """Every event the simulator fires matches CELSinkBase's parameter lists."""
    from ostrel_trader.gateways.cqg.wrapper import ComHarbor

    class Sink(ComHarbor.CELSinkBase):
        pass

    def connect(server):
        return win32com.client.WithEvents(server, Sink)

    sink = control.run(connect)
    assert isinstance(sink, ComHarbor.CELSinkBase)
    cel = connection.start().cel
    instrument = connection.instrument("EPZ26")
    ticks = win32com.client.Dispatch(cel.CreateTicksRequest())
    ticks.Symbol = "EPZ26"
    cel.RequestTicks(ticks)
    bars = win32com.client.Dispatch(cel.CreateTimedBarsRequest())
    bars.Symbol, bars.RangeEnd, bars.IntradayPeriod, bars.UpdatesEnabled = "EPZ26", -5, C.pfds1Min, True
    cel.RequestTimedBars(bars)
    account = connection.account()
    account.PositionSubcriptionLevel = C.pslSnapshotAndUpdates
    for kind, extra in ((C.otMarket, ()), (C.otLimit, (1.0,))):
        win32com.client.Dispatch(cel.CreateOrder(kind, instrument, account, 1, C.osdBuy, *extra)).Place()
    control.step(13)
    cel.Orders.ItemByGuid(list(cel.Orders)[1].GUID).Cancel()
    control.fire("DataError", control.error(7, "late"), "late")
    cel.GWLogoff()
    connection.sync()
    fired = {e.name for e in control.events()}
    assert {"CELStarted", "GWConnectionStatusChanged", "InstrumentResolved", "InstrumentChanged",
            "TicksResolved", "TicksAdded", "TimedBarsResolved", "TimedBarsAdded", "TimedBarsUpdated",
            "AccountChanged", "OrderChanged", "DataError"} <= fired
    assert connection.sink.wait("GWConnectionStatusChanged", 2, WAIT)
    assert "Error in event handler" not in capsys.readouterr().err
