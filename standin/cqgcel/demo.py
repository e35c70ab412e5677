"""A whole simulated CQGCEL session on the platform stand-ins alone.

    PYTHONPATH=standin /usr/bin/python3 -m cqgcel.demo

A worker thread enters COM, creates "CQG.CQGCEL.4", marshals it, connects
a Python sink and pumps; the main thread unmarshals the proxy and makes
every request through it: configure, start up, log on, select the account,
subscribe quotes, place a market order, wait for its fill, log off and shut
down.  The session ends by itself within a few seconds.
"""
import sys
import threading

import pythoncom
import win32event
import win32com.client
from win32com.client import gencache

gencache.EnsureModule("{51F35562-AEB4-4AB3-99E8-AC9666344B64}", 0, 4, 0)
constants = win32com.client.constants

TIMEOUT = 5.0


def say(text):
    print(f"{threading.current_thread().name}: {text}", flush=True)


class DemoSink:
    """Turns CQGCEL's events into lines and into events the main thread waits on."""

    def __init__(self):
        self.started = threading.Event()
        self.gateway_up = threading.Event()
        self.gateway_down = threading.Event()
        self.accounts = threading.Event()
        self.resolved = threading.Event()
        self.quoted = threading.Event()
        self.filled = threading.Event()
        self.quotes = 0

    def OnCELStarted(self):
        say("CQGCEL started")
        self.started.set()

    def OnDataError(self, cqgError, errorDescription):
        say(f"data error: {errorDescription}")
        self.started.set()

    def OnGWConnectionStatusChanged(self, newStatus):
        if newStatus == constants.csConnectionUp:
            say("gateway up")
            self.gateway_up.set()
        elif newStatus == constants.csConnectionDown:
            say("gateway down")
            self.gateway_down.set()

    def OnAccountChanged(self, changeType, cqgAccount, cqgPosition):
        if changeType == constants.actAccountsReloaded:
            say("accounts reloaded")
            self.accounts.set()

    def OnInstrumentResolved(self, symbol, cqgInstrument, cqgError):
        if cqgError is None:
            instrument = win32com.client.Dispatch(cqgInstrument)
            say(f"{symbol} resolved as {instrument.FullName}")
            instrument.DataSubscriptionLevel = constants.dsQuotesAndBBA
        self.resolved.set()

    def OnInstrumentChanged(self, cqgInstrument, cqgQuotes, cqgInstrumentProperties):
        prices = {q.Type: q.price for q in win32com.client.Dispatch(cqgQuotes) if q.IsValid}
        self.quotes += 1
        if self.quotes <= 3:
            say(f"quote: last {prices.get(constants.qtTrade)} bid {prices.get(constants.qtBid)} "
                f"ask {prices.get(constants.qtAsk)}")
        if self.quotes >= 3:
            self.quoted.set()

    def OnOrderChanged(self, changeType, cqgOrder, oldProperties, cqgFill, cqgError):
        properties = win32com.client.Dispatch(cqgOrder).Properties
        status = properties(constants.opGWStatus).Value
        say(f"order {properties(constants.opGUID).Value} change {changeType} status {status} "
            f"at {properties(constants.opEventServerTimestamp).Value}")
        if cqgFill is not None:
            fill = win32com.client.Dispatch(cqgFill)
            say(f"fill {fill.Id}: {fill.Quantity} @ {fill.Price}")
            self.filled.set()


class Worker:
    """The COM worker: owns CQGCEL in its apartment and pumps its queue."""

    def __init__(self):
        self.prepared = threading.Event()
        self.shutdown = win32event.CreateEvent(None, 0, 0, None)
        self.thread = threading.Thread(target=self.run, name="demo-worker")

    def run(self):
        pythoncom.CoInitialize()
        try:
            cel = win32com.client.Dispatch("CQG.CQGCEL.4")
            self.stream = pythoncom.CoMarshalInterThreadInterfaceInStream(pythoncom.IID_IDispatch, cel)
            self.sink = win32com.client.WithEvents(cel, DemoSink)
            self.prepared.set()
            say("pumping")
            while True:
                result = win32event.MsgWaitForMultipleObjects((self.shutdown,), 0, win32event.INFINITE,
                                                              win32event.QS_ALLEVENTS)
                if result == win32event.WAIT_OBJECT_0:
                    break
                if pythoncom.PumpWaitingMessages():
                    break
        finally:
            pythoncom.CoUninitialize()
            self.prepared.set()
            say("left COM")


def expect(event, what):
    if not event.wait(TIMEOUT):
        raise RuntimeError(f"no answer: {what}")


def main():
    from cqgcel import control
    control.configure(interval=0.05)
    worker = Worker()
    worker.thread.start()
    pythoncom.CoInitialize()
    try:
        worker.prepared.wait()
        if not worker.thread.is_alive() and not hasattr(worker, "sink"):
            raise RuntimeError("the worker could not create CQGCEL")
        sink = worker.sink
        cel = win32com.client.Dispatch(pythoncom.CoGetInterfaceAndReleaseStream(worker.stream,
                                                                                pythoncom.IID_IDispatch))
        try:
            cel.APIConfiguration.TimeZoneCode = constants.tzChina
            cel.APIConfiguration.CollectionsThrowException = False
            cel.Startup()
            expect(sink.started, "Startup")
            cel.GWLogon("demo", "demo")
            expect(sink.gateway_up, "GWLogon")
            cel.AccountSubscriptionLevel = constants.aslAccountUpdatesAndOrders
            expect(sink.accounts, "account subscription")
            account = next(iter(win32com.client.Dispatch(cel.Accounts)))
            account.AutoSubscribeInstruments = True
            account.PositionSubcriptionLevel = constants.pslSnapshotAndUpdates
            say(f"account {account.GWAccountID} {account.GWAccountName}: balance {account.Summary.Balance(0)}, "
                f"{account.Positions.Count} positions")
            cel.NewInstrument("EPZ26")
            expect(sink.resolved, "NewInstrument")
            expect(sink.quoted, "quotes")
            instrument = next(i for i in cel.Instruments if "EPZ26" in i.FullName)
            order = win32com.client.Dispatch(cel.CreateOrder(constants.otMarket, instrument, account, 1,
                                                             constants.osdBuy))
            order.Manual = 0
            order.Place()
            expect(sink.filled, "the order's fill")
            found = cel.Orders.ItemByGuid(order.GUID)
            say(f"order {found.GUID} average fill price {found.AverageFillPrice}")
            cel.GWLogoff()
            expect(sink.gateway_down, "GWLogoff")
            cel.Shutdown()
        finally:
            win32event.SetEvent(worker.shutdown)
            worker.thread.join()
    finally:
        pythoncom.CoUninitialize()
    say("session done")
    return 0


if __name__ == "__main__":
    sys.exit(main())
