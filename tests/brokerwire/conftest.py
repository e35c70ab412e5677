"""Fixtures shared by the brokerwire tests: the module with short waits, a
recording stand-in of the host's CQG gateway, and a BrokerWire bound to it."""
import re
import threading
import types

import pytest

from ostrel_trader.gateways import BaseGateway

TRACE = re.compile(r"(\d+): (.*)")


class NoneMap(dict):
    """The gateway's per-security maps: None for a security not there yet."""

    def __missing__(self, key):
        return None


class FakeGateway(BaseGateway):
    """The host's CQG gateway as BrokerWire uses it. `comHarbor.cqgCEL` is
    the test's CQGCEL fake; `securities` maps CQG symbols to securities;
    every call that BrokerWire makes is recorded in `calls`."""

    gateway_name = "CQG"

    def __init__(self, cqgCEL=None):
        self.comHarbor = types.SimpleNamespace(cqgCEL=cqgCEL)
        self.cqg_quotes = NoneMap()
        self.cqg_orderbooks = NoneMap()
        self.securities = {}
        self.calls = []

    def get_zq_security_from_cqg_symbol(self, cqg_symbol):
        self.calls.append(("get_zq_security_from_cqg_symbol", cqg_symbol))
        return self.securities.get(cqg_symbol)

    def get_cqg_symbol_from_zq_security(self, security):
        self.calls.append(("get_cqg_symbol_from_zq_security", security))
        for symbol, known in self.securities.items():
            if known == security:
                return symbol
        raise KeyError(security)

    def _record(name):
        def process(self, item):
            self.calls.append((name, item))
        process.__name__ = name
        return process

    process_quote = _record("process_quote")
    process_orderbook = _record("process_orderbook")
    process_order = _record("process_order")
    process_deal = _record("process_deal")
    del _record


@pytest.fixture
def brokerwire(monkeypatch):
    """The brokerwire module, its waits cut to 0.2 s for this test."""
    from ostrel_trader.gateways.cqg.wrapper import brokerwire as module
    monkeypatch.setattr(module, "TIMEOUT", 0.2)
    return module


@pytest.fixture
def constants():
    from win32com.client import constants as table
    return table


@pytest.fixture
def gateway():
    return FakeGateway()


@pytest.fixture
def bw(brokerwire, gateway):
    """A BrokerWire bound to `gateway`; set `gateway.comHarbor.cqgCEL`."""
    sink = brokerwire.BrokerWire()
    sink.Init(gateway)
    return sink


@pytest.fixture
def traces(capsys):
    """Reads what has been written since the last call: a list of
    (thread ident, message) for Trace lines, (None, line) for plain lines."""
    def read():
        lines = []
        for line in capsys.readouterr().out.splitlines():
            match = TRACE.fullmatch(line)
            lines.append((int(match.group(1)), match.group(2)) if match else (None, line))
        return lines
    return read


@pytest.fixture
def on_worker():
    """Runs a callable on a thread of its own, as CQGCEL's worker delivers
    events; every thread started is joined when the test ends."""
    started = []

    def run(function, *args, delay=0.0):
        def body():
            if delay:
                threading.Event().wait(delay)
            function(*args)
        thread = threading.Thread(target=body, name="cel_threadfunc")
        started.append(thread)
        thread.start()
        return thread

    yield run
    for thread in started:
        thread.join(5)
