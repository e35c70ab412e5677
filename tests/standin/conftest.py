"""Fixtures for the platform stand-ins: COM worker threads, a recording
event sink, a whole simulated CQGCEL connection, and checks that a test
leaves no thread running and no apartment behind."""
import os
import sys
import threading
import time

import pytest

import pythoncom  # noqa: E402
import win32event  # noqa: E402
import win32com.client  # noqa: E402
from win32com.client import gencache  # noqa: E402

from cqgcel import control  # noqa: E402

gencache.EnsureModule("{51F35562-AEB4-4AB3-99E8-AC9666344B64}", 0, 4, 0)
C = win32com.client.constants
WAIT = 5.0  # seconds a test waits at most for something that should come at once


@pytest.fixture(autouse=True)
def clean_platform():
    """Simulator defaults with a market that moves only on control.step();
    afterwards no new thread may still run and this thread must have left COM."""
    before = set(threading.enumerate())
    control.reset()
    control.configure(interval=0)
    yield
    control.reset()
    leftover = pythoncom._current_apartment() is not None
    while pythoncom._current_apartment() is not None:
        pythoncom.CoUninitialize()
    deadline = time.monotonic() + WAIT
    running = []
    for thread in set(threading.enumerate()) - before:
        thread.join(max(0.0, deadline - time.monotonic()))
        if thread.is_alive():
            running.append(thread.name)
    assert not leftover, "the test left its thread in COM"
    assert not running, f"threads still running: {running}"


class Recorder:
    """An event sink that records every event: (name, args, thread name)."""

    def __init__(self):
        self.events = []
        self.changed = threading.Condition()

    def __getattr__(self, name):
        if not name.startswith("On"):
            raise AttributeError(name)

        def record(*args):
            with self.changed:
                self.events.append((name[2:], args, threading.current_thread().name))
                self.changed.notify_all()

        return record

    def named(self, name):
        return [args for event, args, _ in list(self.events) if event == name]

    def wait(self, name, count=1, timeout=WAIT):
        """The arguments of the first `count` events of that name, once they came."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while len(self.named(name)) < count:
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError(f"only {len(self.named(name))} of {count} {name} events came: "
                                         f"{[e[0] for e in self.events]}")
                self.changed.wait(remaining)
        return self.named(name)[:count]


class Worker:
    """A thread in its own apartment: runs `setup()` there, then pumps as the
    COM environment does (wait on the shutdown event and the queue) until the
    shutdown event or a quit message; `ended` tells which."""

    def __init__(self, setup=None, pump=True, name="com-worker"):
        self.setup = setup
        self.pump = pump
        self.result = None
        self.error = None
        self.ended = None
        self.prepared = threading.Event()
        self.go = threading.Event()  # with pump=False the worker waits for it before pumping
        self.shutdown = win32event.CreateEvent(None, 0, 0, None)
        self.thread = threading.Thread(target=self._run, name=name)
        self.thread.start()
        assert self.prepared.wait(WAIT)
        if self.error is not None:
            raise self.error

    @property
    def ident(self):
        return self.thread.ident

    def _run(self):
        pythoncom.CoInitialize()
        try:
            try:
                self.result = self.setup() if self.setup else None
            except BaseException as e:
                self.error = e
                return
            finally:
                self.prepared.set()
            if not self.pump:
                self.go.wait()
            while True:
                res = win32event.MsgWaitForMultipleObjects((self.shutdown,), 0, win32event.INFINITE,
                                                           win32event.QS_ALLEVENTS)
                if res == win32event.WAIT_OBJECT_0:
                    self.ended = "shutdown"
                    return
                if pythoncom.PumpWaitingMessages():
                    self.ended = "quit"
                    return
        finally:
            pythoncom.CoUninitialize()

    def stop(self):
        self.go.set()
        win32event.SetEvent(self.shutdown)
        self.thread.join(WAIT)
        assert not self.thread.is_alive()


@pytest.fixture
def workers():
    """Make Worker threads; every one still running is stopped afterwards."""
    made = []

    def make(setup=None, **kw):
        worker = Worker(setup, **kw)
        made.append(worker)
        return worker

    yield make
    for worker in made:
        if worker.thread.is_alive():
            worker.stop()


class Connection:
    """CQGCEL made on a worker with a Recorder connected, and its proxy on the
    test's own thread (which is in COM for the test's life)."""

    def __init__(self, make_worker):
        def setup():
            cel = win32com.client.Dispatch("CQG.CQGCEL.4")
            stream = pythoncom.CoMarshalInterThreadInterfaceInStream(pythoncom.IID_IDispatch, cel)
            return cel, stream, win32com.client.WithEvents(cel, Recorder)

        self.worker = make_worker(setup)
        self.server, stream, self.sink = self.worker.result
        pythoncom.CoInitialize()
        self.cel = win32com.client.Dispatch(pythoncom.CoGetInterfaceAndReleaseStream(stream,
                                                                                      pythoncom.IID_IDispatch))

    def start(self, logon=True, zone="tzChina"):
        self.cel.APIConfiguration.TimeZoneCode = getattr(C, zone)
        self.cel.APIConfiguration.CollectionsThrowException = False
        self.cel.Startup()
        self.sink.wait("CELStarted")
        if logon:
            self.cel.GWLogon("sim", "sim")
            self.sink.wait("GWConnectionStatusChanged")
        return self

    def sync(self):
        control.sync(server=self.server)

    def instrument(self, symbol="EPZ26", level="dsQuotesAndBBA"):
        """Resolve a symbol and subscribe its quotes; answers the instrument (proxy)."""
        self.cel.NewInstrument(symbol)
        self.sync()
        instrument = next(i for i in self.cel.Instruments if symbol in i.FullName)
        if level is not None:
            instrument.DataSubscriptionLevel = getattr(C, level)
            self.sync()
        return instrument

    def account(self, gw_id=101):
        self.cel.AccountSubscriptionLevel = C.aslAccountUpdatesAndOrders
        self.sync()
        return next(a for a in win32com.client.Dispatch(self.cel.Accounts) if a.GWAccountID == gw_id)

    def close(self):
        self.worker.stop()
        pythoncom.CoUninitialize()


@pytest.fixture
def connect(workers):
    """Make Connections (e.g. after control.configure); each is closed afterwards."""
    made = []

    def make():
        made.append(Connection(workers))
        return made[-1]

    yield make
    for conn in reversed(made):
        conn.close()


@pytest.fixture
def connection(connect):
    return connect()
