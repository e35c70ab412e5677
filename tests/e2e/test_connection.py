"""Start-up, log-on and log-off, and data errors through the real environment."""
import threading
import time

import pytest

import pythoncom
from cqgcel import control
from ostrel_trader.gateways.cqg.wrapper import brokerwire

from .conftest import WAIT


def test_start_up_hands_the_host_a_bound_sink_on_a_pumping_worker(connect, out):
    host = connect()
    assert type(host.sink) is brokerwire.BrokerWire
    assert host.sink.comHarbor is host.harbor and host.sink.gateway is host.gateway
    assert host.harbor.errorHappened is False
    assert host.worker.name == "cel_threadfunc" and host.worker.is_alive()
    # The host holds a proxy into the worker's apartment, not CQGCEL itself.
    assert type(host.harbor.cqgCEL._oleobj_) is pythoncom.Proxy
    assert host.harbor.cqgCEL._oleobj_._target is host.server
    assert host.harbor.cqgCEL.IsStarted is True
    lines = out.lines()
    assert ("worker", "SinkInternal: CELStarted!") in lines and ("host", "CQGCEL has started.") in lines
    configured = {c.name for c in control.calls() if c.name.startswith("APIConfiguration.")}
    assert configured == {"APIConfiguration." + p for p in (
        "CollectionsThrowException", "NewInstrumentChangeMode", "ReadyStatusCheck", "TimeZoneCode",
        "IncludeOrderTransactions", "UseOrderSide")}


def test_logon_and_logoff_are_answered_on_the_worker(connect, out):
    host = connect()
    out.lines()
    host.sink.Logon("sim", "sim")
    lines = out.lines()
    # The up report may come before the host has written its waiting line.
    assert [line for line in lines if line[0] == "host"] == [("host", "Connecting to GW"),
                                                             ("host", "Waiting for GW connection...")]
    assert lines[0] == ("host", "Connecting to GW") and len(lines) == 3
    assert ("worker", "GW connection is UP!") in lines
    assert control.calls("GWLogon") == [control.Call("GWLogon", ("sim", "sim"))]
    assert host.sink.eventGatewayIsUp.is_set()

    assert host.select_account(101) == [2]
    out.lines()
    host.sink.Logoff()
    lines = out.lines()
    assert lines[:3] == [("host", "Logoff from GW"), ("host", "GW Account id: 101 name: SIM101 Ostrel Sim"),
                         ("host", "[Found] GW Account id: 101 name: SIM101 Ostrel Sim")]
    assert sorted(lines[3:]) == sorted([("worker", "GW connection is DOWN!"),
                                        ("host", "Successfully logoff account SIM101 Ostrel Sim")])
    assert lines[-1] == ("host", "Successfully logoff account SIM101 Ostrel Sim")
    assert len(control.calls("GWLogoff")) == 1
    assert host.sink.eventGatewayIsDown.is_set() and not host.sink.eventGatewayIsUp.is_set()


def test_a_logon_after_a_logoff_waits_for_a_new_up_report(connect, out, timeout):
    host = connect(logon=True, account_id=101)
    host.sink.Logoff()
    host.logged_on = False
    limit = timeout(0.5)
    control.withhold("GWConnectionStatusChanged", times=1)
    out.lines()
    started = time.monotonic()
    with pytest.raises(RuntimeError, match="^GW connection timeout!$"):
        host.sink.Logon("sim", "sim")
    assert time.monotonic() - started >= limit
    assert len(control.calls("GWLogon")) == 2  # the request itself went out
    assert out.traces() == ["Connecting to GW", "Waiting for GW connection..."]

    started = time.monotonic()
    host.logon()  # the gateway reports up again
    assert time.monotonic() - started < limit
    host.sync()
    assert ("worker", "GW connection is UP!") in out.lines()


def test_a_logon_the_gateway_refuses_runs_out_of_time(connect, out, timeout):
    control.configure(credentials=("trader", "secret"))
    host = connect()
    timeout(0.3)
    with pytest.raises(RuntimeError, match="GW connection timeout!"):
        host.sink.Logon("trader", "wrong")
    host.sync()
    assert not host.sink.eventGatewayIsUp.is_set()
    assert "GW connection is UP!" not in out.traces()
    host.logon = lambda: host.sink.Logon("trader", "secret")
    host.logon()
    assert host.sink.eventGatewayIsUp.is_set()


def test_a_data_error_is_traced_by_both_sinks_on_the_worker(connect, out):
    host = connect()
    out.lines()
    control.fire("DataError", control.error(7, "feed lost", server=host.server), "feed lost", server=host.server)
    control.fire("DataError", None, "no object", server=host.server)
    host.sync()
    assert out.lines() == [("worker", "SinkInternal: OnDataError: Code: 7 Description: feed lost"),
                           ("worker", "OnDataError: Code: 7 Description: feed lost")]
    assert host.harbor.errorHappened is True


def test_a_session_that_ends_while_the_market_runs_leaves_nothing_behind(connect):
    control.configure(interval=0.01)  # the simulator's market clock runs on a thread of its own
    host = connect(logon=True, account_id=101)
    host.sink.subscribe_quote("EPZ26")
    host.sink.subscribe_orderbook("EPZ26")
    host.sink.subscribe_bar("EPZ26", 5)
    assert host.gateway.wait_for("orderbook", timeout=WAIT) is not None
    assert any(t.name == "cqgcel-market" for t in threading.enumerate())
    # Nothing is unsubscribed: closing logs off, shuts down and checks that
    # no thread (the clock's included) is left.
