"""End-to-end fixtures: the host's CQG gateway driving BrokerWire through the
real COM environment and the simulated CQGCEL.

The host thread (the test's own) enters COM, builds the environment, makes it
the gateway's `comHarbor`, starts CQGCEL with the BrokerWire class and binds
the sink to the gateway; every request then goes through the marshalled
proxy, and every callback arrives on the worker "cel_threadfunc".  Closing a
host logs off (when logged on), shuts the environment down and checks that no
thread is left and that the host thread has left COM again.
"""
import re
import threading
import time
import types

import pytest

import pythoncom
from cqgcel import control
from ostrel_trader.gateways.cqg.gateway import CqgGateway
from ostrel_trader.gateways.cqg.wrapper import ComHarbor, brokerwire

WAIT = 5.0  # seconds a test waits at most for something that comes at once
TRACE = re.compile(r"(\d+): (.*)")


class Host:
    """One connection of the host's CQG gateway, made on the host thread."""

    worker_idents = set()

    def __init__(self, account_id=None, logon=False):
        self.threads_before = set(threading.enumerate())
        # A test's own host may share the thread's apartment with the file's
        # shared one; it then leaves COM as far as it entered.
        self.outer = pythoncom._current_apartment()
        self.outer_depth = self.outer.depth if self.outer else 0
        pythoncom.CoInitialize()
        self.gateway = CqgGateway()
        self.harbor = ComHarbor.ComHarbor()
        self.gateway.comHarbor = self.harbor
        self.sink = self.harbor.Init(brokerwire.BrokerWire, None)
        self.sink.Init(self.gateway)
        self.worker = self.harbor.thread
        Host.worker_idents.add(self.worker.ident)
        self.server = control.server()
        self.logged_on = False
        if logon:
            self.logon()
        if account_id is not None:
            self.select_account(account_id)

    def security(self, symbol):
        return self.gateway.securities[symbol]

    def logon(self):
        self.sink.Logon("sim", "sim")
        self.logged_on = True

    def select_account(self, account_id=101):
        """subscribe_account_and_positions without its 2-second pause; answers the pauses asked for."""
        pauses = []
        with pytest.MonkeyPatch.context() as patch:
            patch.setattr(brokerwire, "time", types.SimpleNamespace(sleep=pauses.append))
            self.sink.subscribe_account_and_positions(account_id)
        return pauses

    # --- the simulated server ---------------------------------------------

    def step(self, count=1):
        """Move the market on and wait until the events have been delivered."""
        control.step(count, server=self.server)

    def sync(self):
        """Wait until the worker has served everything queued so far."""
        control.sync(server=self.server)

    def on_server(self, function, *args):
        """function(server, *args) in the server's apartment."""
        return control.run(function, *args, server=self.server)

    def server_bars(self, symbol):
        """The completed items of the server's timed bars of a symbol, as
        (Timestamp, Open, High, Low, Close, ActualVolume)."""
        def read(server):
            for bars in server._all_bars._items:
                if bars._symbol == symbol:
                    return [tuple(item.__dict__["_" + name] for name in
                                  ("Timestamp", "Open", "High", "Low", "Close", "ActualVolume"))
                            for item in bars._items[:-1]]
            return None
        return self.on_server(read)

    def path(self, symbol):
        """The market of a symbol now: (last, bid, ask, bid volume, ask volume)."""
        def read(server):
            path = server._market.path(symbol)
            return (path.last, path.price(path.bid_n), path.price(path.ask_n), path.bid_volume,
                    path.ask_volume)
        return self.on_server(read)

    # --- the end ------------------------------------------------------------

    def close(self):
        try:
            if self.logged_on and hasattr(self.sink, "GWAccountID"):
                self.sink.Logoff()
        finally:
            self.harbor.Shutdown()
            pythoncom.CoUninitialize()
        assert not self.worker.is_alive()
        deadline = time.monotonic() + WAIT
        left = []
        for thread in set(threading.enumerate()) - self.threads_before:
            thread.join(max(0.0, deadline - time.monotonic()))
            if thread.is_alive():
                left.append(thread.name)
        assert not left, f"threads still running: {left}"
        apartment = pythoncom._current_apartment()
        assert apartment is self.outer, "the host thread is still in COM"
        assert (apartment.depth if apartment else 0) == self.outer_depth


@pytest.fixture(scope="module", autouse=True)
def simulator():
    """Simulator defaults with a market that moves only on Host.step(), for each file."""
    control.reset()
    control.configure(interval=0)
    yield
    control.reset()


@pytest.fixture(autouse=True)
def isolation(monkeypatch):
    """Each test sees the calls and events of its own time; settings it
    changes, failures and withheld events end with it."""
    monkeypatch.setattr(control, "settings", control.settings)
    control.clear_log()
    yield
    control.release()
    control.heal()


@pytest.fixture
def connect():
    """Make Hosts of their own for one test (e.g. after control.configure); each
    still open is closed and checked afterwards."""
    made = []

    def make(**kw):
        made.append(Host(**kw))
        return made[-1]

    yield make
    for host in reversed(made):
        host.close()


@pytest.fixture
def timeout(monkeypatch):
    """Lowers brokerwire.TIMEOUT for this test: timeout(0.5)."""
    def lower(seconds):
        monkeypatch.setattr(brokerwire, "TIMEOUT", seconds)
        return seconds
    return lower


class Output:
    """What the test's threads wrote: Trace lines as (writer, message), the
    writer "host" for the host thread, "worker" for an environment's worker,
    else the thread ident; plain lines as (None, line).  Everything written
    to standard error is collected; a test ends with none."""

    def __init__(self, capsys):
        self.capsys = capsys
        self.errors = ""

    def lines(self):
        """The lines written since the last call."""
        captured = self.capsys.readouterr()
        self.errors += captured.err
        result = []
        for line in captured.out.splitlines():
            match = TRACE.fullmatch(line)
            if match is None:
                result.append((None, line))
            else:
                result.append((_writer(int(match.group(1))), match.group(2)))
        return result

    def traces(self, writer=None):
        """The Trace messages written since the last call, of one writer or all."""
        return [text for who, text in self.lines() if who is not None and writer in (None, who)]

    def check(self):
        self.errors += self.capsys.readouterr().err
        assert self.errors == "", self.errors


def _writer(ident):
    if ident == threading.main_thread().ident:
        return "host"
    if ident in Host.worker_idents:
        return "worker"
    return ident


@pytest.fixture(autouse=True)
def out(capsys):
    output = Output(capsys)
    yield output
    output.check()
