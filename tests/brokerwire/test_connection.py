"""BrokerWire's construction, binding, log-on and log-off, and the
connection and data-error callbacks."""
import threading
import time

import pytest

import pythoncom
from ostrel_trader.core.balance import AccountBalance

from connection_fakes import CELObject, FakeCEL, account

EVENTS = ["eventGatewayIsUp", "eventGatewayIsDown", "eventAccountIsReady", "eventOrderPlaced", "eventQuoteDone",
          "eventOrderbookDone", "eventBarDone"]
STATES = ["csConnectionUp", "csConnectionDelayed", "csConnectionDown", "csConnectionTrouble",
          "csConnectionNotLoggedOn"]


@pytest.fixture
def cel(bw, gateway, on_worker):
    """CQGCEL answering log-on with up and log-off with down, 50 ms later,
    from a worker thread."""
    fake = FakeCEL(sink=bw, on_worker=on_worker)
    gateway.comHarbor.cqgCEL = fake
    return fake


def messages(lines):
    return [message for _, message in lines]


def events_set(bw):
    return {name for name in EVENTS if getattr(bw, name).is_set()}


def test_construction_makes_the_attributes_in_order(brokerwire):
    first, second = brokerwire.BrokerWire(), brokerwire.BrokerWire()
    assert list(vars(first)) == EVENTS + ["subscribe_bars_data", "account_balance", "positions", "order_id"]
    for name in EVENTS:
        event = getattr(first, name)
        assert type(event) is threading.Event and not event.is_set()
        assert event is not getattr(second, name)
    assert len({id(getattr(first, name)) for name in EVENTS}) == 7
    assert type(first.subscribe_bars_data) is dict and first.subscribe_bars_data == {}
    assert first.subscribe_bars_data is not second.subscribe_bars_data
    assert first.account_balance == AccountBalance() and first.account_balance is not second.account_balance
    assert first.positions == [] and first.positions is not second.positions
    assert first.order_id is None


def test_init_binds_the_gateway_and_its_environment(brokerwire, gateway):
    sink = brokerwire.BrokerWire()
    assert sink.Init(gateway) is None
    assert list(vars(sink))[-2:] == ["comHarbor", "gateway"]
    assert sink.comHarbor is gateway.comHarbor and sink.gateway is gateway


def test_init_without_environment_leaves_the_object_unbound(brokerwire, traces):
    sink = brokerwire.BrokerWire()
    with pytest.raises(AttributeError):
        sink.Init(object())
    assert not hasattr(sink, "comHarbor") and not hasattr(sink, "gateway")
    # Requests before Init fail for want of the environment.
    with pytest.raises(AttributeError):
        sink.Logon("alice", "secret")
    assert messages(traces()) == ["Connecting to GW"]


class Text(str):
    pass


@pytest.mark.parametrize("args,kwargs,message", [
    (("alice", 5), {}, "Argument 'password' has incorrect type (expected str, got int)"),
    ((1, 2.0), {}, "Argument 'user_name' has incorrect type (expected str, got int)"),
    ((None, "secret"), {}, "Argument 'user_name' has incorrect type (expected str, got NoneType)"),
    (("alice",), {"password": Text("secret")}, "Argument 'password' has incorrect type (expected str, got Text)."),
    (("alice",), {}, "Logon() takes exactly 3 positional arguments (2 given)"),
    (("alice", "secret", "more"), {}, "Logon() takes exactly 3 positional arguments (4 given)"),
    # A missing parameter is named before a keyword that names none.
    (("alice",), {"pass_word": "secret"}, "Logon() takes exactly 3 positional arguments (2 given)"),
    (("alice", "secret"), {"pass_word": "secret"}, "Logon() got an unexpected keyword argument 'pass_word'"),
    (("alice", "secret"), {"user_name": "bob"}, "Logon() got multiple values for keyword argument 'user_name'"),
])
def test_logon_checks_its_arguments_before_anything_else(bw, cel, traces, args, kwargs, message):
    with pytest.raises(TypeError) as error:
        bw.Logon(*args, **kwargs)
    assert str(error.value).startswith(message)
    assert traces() == [] and cel.log == []


def test_logon_waits_for_the_gateway_to_come_up(bw, cel, traces):
    assert bw.Logon(user_name="alice", password="secret") is None
    lines = traces()
    # The up report comes 50 ms after GWLogon, so Logon was waiting for it.
    assert messages(lines) == ["Connecting to GW", "Waiting for GW connection...", "GW connection is UP!"]
    assert lines[0][0] == lines[1][0] == threading.get_ident() != lines[2][0]
    assert cel.calls("GWLogon") == [("alice", "secret")]
    assert events_set(bw) == {"eventGatewayIsUp"}


def test_logon_times_out_when_the_gateway_reports_no_up(bw, cel, traces):
    # States other than up and down trace nothing and set no event.
    cel.logon_reports = ["csConnectionDelayed", "csConnectionTrouble", "csConnectionNotLoggedOn"]
    started = time.monotonic()
    with pytest.raises(RuntimeError) as error:
        bw.Logon("alice", "secret")
    assert error.value.args == ("GW connection timeout!",)
    assert time.monotonic() - started < 2
    assert messages(traces()) == ["Connecting to GW", "Waiting for GW connection..."]
    assert events_set(bw) == set()


def test_logon_while_the_gateway_is_up_returns_at_once(bw, cel, traces):
    bw.Logon("alice", "secret")
    cel.logon_reports = []
    started = time.monotonic()
    bw.Logon("alice", "secret")
    assert time.monotonic() - started < 0.15
    assert cel.calls("GWLogon") == [("alice", "secret")] * 2
    assert messages(traces())[-2:] == ["Connecting to GW", "Waiting for GW connection..."]


@pytest.mark.parametrize("reports,error", [([], "GW connection timeout!"), (["csConnectionUp"], None)])
def test_logon_after_logoff_waits_for_a_new_up_report(bw, cel, reports, error):
    cel.collections["Accounts"] = [account(cel.log, 2, "Two")]
    bw.GWAccountID = 2
    bw.Logon("alice", "secret")
    bw.Logoff()
    assert not bw.eventGatewayIsUp.is_set()
    cel.logon_reports = reports
    if error:
        with pytest.raises(RuntimeError, match=error):
            bw.Logon("alice", "secret")
    else:
        bw.Logon("alice", "secret")
        assert bw.eventGatewayIsUp.is_set()


# (reported state, events set before, events set after, trace)
UP, DOWN = "eventGatewayIsUp", "eventGatewayIsDown"


@pytest.mark.parametrize("state,before,after,trace", [
    ("csConnectionUp", set(), {UP}, "GW connection is UP!"),
    ("csConnectionUp", {DOWN}, {UP, DOWN}, "GW connection is UP!"),
    ("csConnectionDown", {UP}, {DOWN}, "GW connection is DOWN!"),
    ("csConnectionDown", {DOWN}, {DOWN}, "GW connection is DOWN!"),
] + [(state, before, before, None) for state in STATES if state not in ("csConnectionUp", "csConnectionDown")
     for before in (set(), {UP, DOWN})])
def test_connection_reports(bw, constants, traces, state, before, after, trace):
    for name in before:
        getattr(bw, name).set()
    assert bw.OnGWConnectionStatusChanged(getattr(constants, state)) is None
    assert events_set(bw) == after
    assert messages(traces()) == ([trace] if trace else [])


def test_connection_reports_compare_with_the_constants_as_they_are_now(bw, constants, monkeypatch):
    monkeypatch.setitem(vars(constants), "csConnectionUp", 40)
    bw.OnGWConnectionStatusChanged(0)
    assert events_set(bw) == set()
    bw.OnGWConnectionStatusChanged(connectionStatus=40)
    assert events_set(bw) == {UP}


@pytest.fixture
def accounts(cel):
    cel.collections["Accounts"] = [account(cel.log, i, name) for i, name in ((1, "One"), (2, "Two"), (3, "Three"))]
    return cel.collections["Accounts"]


def test_logoff_names_the_account_once_the_gateway_is_down(bw, cel, accounts, traces):
    bw.GWAccountID = 2
    assert bw.Logoff() is None
    lines = traces()
    assert messages(lines) == ["Logoff from GW", "GW Account id: 1 name: One", "GW Account id: 2 name: Two",
                               "[Found] GW Account id: 2 name: Two", "GW connection is DOWN!",
                               "Successfully logoff account Two"]
    assert lines[4][0] != threading.get_ident() == lines[5][0]
    walked = [entry for entry in cel.log if entry[0] in ("CQGCEL", "GWLogoff")]
    assert walked == [("CQGCEL", "Accounts"), ("GWLogoff",)]
    assert events_set(bw) == {DOWN}


def test_logoff_of_an_account_no_longer_listed_names_its_id(bw, cel, accounts, traces):
    del accounts[1]
    bw.GWAccountID = 2
    bw.Logoff()
    assert messages(traces())[-3:] == ["GW Account id: 3 name: Three", "GW connection is DOWN!",
                                       "Successfully logoff account id 2"]


@pytest.mark.parametrize("down_before", [False, True])
def test_logoff_without_an_account_fails_before_touching_anything(bw, cel, accounts, traces, down_before):
    if down_before:
        bw.eventGatewayIsDown.set()
    with pytest.raises(AttributeError):
        bw.Logoff()
    assert messages(traces()) == ["Logoff from GW"]
    assert bw.eventGatewayIsDown.is_set() == down_before
    assert cel.log == []


def test_logoff_after_a_down_report_waits_for_a_new_one(bw, cel, accounts, traces):
    bw.GWAccountID = 1
    bw.eventGatewayIsDown.set()
    cel.logoff_reports = []
    with pytest.raises(RuntimeError) as error:
        bw.Logoff()
    assert error.value.args == ("GW disconnection timeout!",)
    assert cel.calls("GWLogoff") == [()]
    assert messages(traces())[-1] == "[Found] GW Account id: 1 name: One"
    assert not bw.eventGatewayIsDown.is_set()


@pytest.mark.parametrize("request_", ["Logon", "Logoff"])
def test_errors_of_the_gateway_calls_propagate(bw, cel, accounts, traces, request_):
    bw.GWAccountID = 1
    cel.failures = {"GWLogon": pythoncom.com_error(-1, "refused", None, None),
                    "GWLogoff": pythoncom.com_error(-2, "refused", None, None)}
    with pytest.raises(pythoncom.com_error):
        bw.Logon("alice", "secret") if request_ == "Logon" else bw.Logoff()
    last = messages(traces())[-1]
    assert last == ("Connecting to GW" if request_ == "Logon" else "[Found] GW Account id: 1 name: One")


@pytest.mark.parametrize("status,line", [(2, "DataConnectionStatus=2"), ("up", "DataConnectionStatus=up"),
                                         (None, "DataConnectionStatus=None")])
def test_data_connection_status_is_a_plain_line(bw, traces, status, line):
    assert bw.OnDataConnectionStatusChanged(status) is None
    assert traces() == [(None, line)]


def test_data_error_traces_code_and_description(bw, traces):
    log = []
    # Late binding resolves the names without regard to case.
    error = CELObject(log, "error", code=7, description="No data for symbol")
    assert bw.OnDataError(error, "ignored") is None
    assert messages(traces()) == ["OnDataError: Code: 7 Description: No data for symbol"]
    assert log == [("error", "code"), ("error", "description")]


def test_data_error_without_an_error_object_does_nothing(bw, traces):
    assert bw.OnDataError(None, "a description") is None
    assert traces() == []
    with pytest.raises(AttributeError):
        bw.OnDataError(CELObject([], "error", Description="no code"), None)
    assert traces() == []
