"""The gateway account: selecting it, the balance and position snapshots, the
module lock and the account callback."""
import threading
import time
from datetime import datetime

import pytest

from ostrel_trader.core.constants import Direction
from ostrel_trader.gateways.cqg.wrapper import brokerwire

from orders_fakes import C, CL, ES, Account, Position, trace_lines, world  # noqa: F401 (world is a fixture)

BALANCE_FIELDS = {"cash": 1000.0, "cash_by_currency": None, "available_cash": 750.0, "max_power_short": None,
                  "net_cash_power": 1200.0, "maintenance_margin": 80.0, "realized_pnl": 15.5,
                  "unrealized_pnl": -4.25}
SUMMARY_CALLS = [("Balance", 0), ("Collaterals", 1), ("NLV", 0), ("MaintenanceMargin", 1), ("ProfitLoss", 0),
                 ("UPL", 0)]


def host_traces(out, worker):
    """The messages traced by threads other than the worker."""
    return [m for ident, m in trace_lines(out) if ident is not None and ident != worker.thread.ident]


def printed(out):
    return [m for ident, m in trace_lines(out) if ident is None]


def assert_dated_line(line, text):
    """One line "<local date-time>: <text>" written just now."""
    stamp, sep, rest = line.partition(": ")
    assert sep and (rest == text or text in rest)
    assert abs(datetime.now() - datetime.fromisoformat(stamp)).total_seconds() < 5


# ---- subscribe_account_and_positions ----

@pytest.mark.parametrize("given", [2, 2.0])
def test_subscription_switches_waits_selects_and_takes_the_first_snapshot(world, capsys, given):
    cel, wire = world.cel, world.wire
    account = cel.Accounts[1]
    account.positions = [Position("F.US.ESH4", 4, C.osdBuy, 4500.25)]
    world.clock.log = cel.log = steps = []

    assert wire.subscribe_account_and_positions(given) is None

    assert steps == [("level", C.aslNone), ("sleep", 2), ("level", C.aslAccountUpdatesAndOrders)]
    assert type(wire.GWAccountID) is int and wire.GWAccountID == 2
    assert account.AutoSubscribeInstruments is True
    assert account.PositionSubcriptionLevel == C.pslSnapshotAndUpdates
    assert dataclass_values(wire.account_balance) == BALANCE_FIELDS
    assert [(p.security, p.direction, p.quantity) for p in wire.positions] == [(ES, Direction.LONG, 4)]
    # The lookups: by position for the selection and the balance, by keyword for the positions.
    assert wire.lookups == [("account", (2,), {}), ("account", (2,), {}), ("account", (), {"GWAccountID": 2})]
    out = capsys.readouterr().out
    lookup = ["GW Account id: 1 name: Alpha", "GW Account id: 2 name: Bravo", "[Found] GW Account id: 2 name: Bravo"]
    assert host_traces(out, world.worker) == ["Waiting for accounts coming...",
                                              "Select account 2, subscribe to open positions.", *lookup, *lookup,
                                              *lookup]
    worker_traces = [m for ident, m in trace_lines(out) if ident == world.worker.thread.ident]
    assert worker_traces == ["OnAccountChanged - Accounts are ready!"]
    assert printed(out) == []


def dataclass_values(record):
    return {name: getattr(record, name) for name in BALANCE_FIELDS}


def test_unknown_account_raises_after_the_traces_and_stays_selected(world, capsys):
    wire = world.wire
    balance, positions = wire.account_balance, wire.positions
    with pytest.raises(ValueError) as caught:
        wire.subscribe_account_and_positions(7)
    assert str(caught.value) == "GWAccountID 7 can not be found!"
    assert wire.GWAccountID == 7
    assert wire.account_balance is balance and wire.positions is positions
    assert host_traces(capsys.readouterr().out, world.worker) == [
        "Waiting for accounts coming...", "Select account 7, subscribe to open positions.",
        "GW Account id: 1 name: Alpha", "GW Account id: 2 name: Bravo", "GW Account id: 3 name: Charlie"]


def test_text_id_is_refused_before_the_level_is_touched(world, capsys):
    with pytest.raises(TypeError) as caught:
        world.wire.subscribe_account_and_positions("2")
    assert str(caught.value) == "Argument 'GWAccountID' has incorrect type (expected int, got str)"
    assert world.cel.levels == [] and world.clock.sleeps == []
    assert not hasattr(world.wire, "GWAccountID")
    assert capsys.readouterr().out == ""


def test_accounts_that_never_come_time_out_with_the_level_left_on(world, capsys):
    world.cel.reload_accounts = False
    with pytest.raises(RuntimeError) as caught:
        world.wire.subscribe_account_and_positions(2)
    assert str(caught.value) == "Accounts coming timeout!"
    assert world.cel.levels == [C.aslNone, C.aslAccountUpdatesAndOrders]
    assert not hasattr(world.wire, "GWAccountID")
    assert host_traces(capsys.readouterr().out, world.worker) == ["Waiting for accounts coming..."]


def test_a_later_subscription_does_not_wait_for_another_reload(world, monkeypatch):
    world.select_account(2)
    world.worker.drain()
    world.cel.reload_accounts = False
    monkeypatch.setattr(brokerwire, "TIMEOUT", 5)
    started = time.monotonic()
    world.wire.subscribe_account_and_positions(3)
    assert time.monotonic() - started < 2
    assert world.wire.GWAccountID == 3
    assert world.clock.sleeps == [2, 2]


def test_unsubscription_switches_off_and_leaves_the_snapshots(world, capsys):
    wire, cel = world.wire, world.cel
    world.select_account(2)
    balance, positions = wire.account_balance, wire.positions
    capsys.readouterr()
    assert wire.unsubscribe_account_and_positions(2.9) is None
    account = cel.Accounts[1]
    assert account.AutoSubscribeInstruments is False
    assert account.PositionSubcriptionLevel == C.pslNoPositions
    assert cel.levels[-1] == C.aslNone
    assert wire.GWAccountID == 2 and wire.account_balance is balance and wire.positions is positions
    assert host_traces(capsys.readouterr().out, world.worker)[-1] == "Unsubscribe account 2."

    with pytest.raises(ValueError, match=r"^GWAccountID 9 can not be found!$"):
        wire.unsubscribe_account_and_positions(9)
    assert cel.levels[-1] == C.aslNone and wire.GWAccountID == 2


# ---- update_account_balance ----

def test_balance_is_read_from_the_summary_into_a_new_record(world):
    world.select_account(2)
    wire, account = world.wire, world.cel.Accounts[1]
    before = wire.account_balance
    account.summary_calls.clear()
    account.summary_reads = 0
    account.amounts.update(Balance=500, Collaterals=125)

    assert wire.update_account_balance() is None

    assert wire.account_balance is not before
    assert account.summary_calls == SUMMARY_CALLS and account.summary_reads == 6
    assert dataclass_values(wire.account_balance) == {**BALANCE_FIELDS, "cash": 500, "available_cash": 375}


def no_account(world):
    pass


def account_gone(world):
    world.select_account(2)
    world.cel.Accounts = [world.cel.Accounts[0]]


def summary_fails(world):
    world.select_account(2)
    world.cel.Accounts[1].amounts["NLV"] = RuntimeError("NLV not available")


@pytest.mark.parametrize("prepare, error", [
    (no_account, "'Wire' object has no attribute 'GWAccountID'"),
    (account_gone, "'NoneType' object has no attribute 'Summary'"),
    (summary_fails, "NLV not available"),
])
def test_a_failed_balance_prints_one_line_and_keeps_the_previous_balance(world, capsys, prepare, error):
    prepare(world)
    wire = world.wire
    previous = wire.account_balance
    kept = dataclass_values(previous)
    capsys.readouterr()

    assert wire.update_account_balance() is None

    assert wire.account_balance is previous and dataclass_values(previous) == kept
    lines = printed(capsys.readouterr().out)
    assert len(lines) == 1
    assert_dated_line(lines[0], error)


def test_an_interrupt_goes_through_the_balance_and_frees_the_lock(world, capsys):
    world.select_account(2)
    world.cel.Accounts[1].amounts["UPL"] = KeyboardInterrupt()
    capsys.readouterr()
    with pytest.raises(KeyboardInterrupt):
        world.wire.update_account_balance()
    assert not brokerwire.lock.locked()
    assert printed(capsys.readouterr().out) == []


# ---- update_positions ----

def test_positions_skip_empty_and_unknown_and_map_sides(world):
    world.select_account(2)
    wire = world.wire
    world.cel.Accounts[1].positions = [
        Position("F.US.ESH4", 5, C.osdBuy, 4500.25),
        Position("F.US.XXX", 0, C.osdBuy, 1.0),  # empty: skipped before the gateway is asked
        Position("CLJ4", -3, C.osdSell, 78.5),  # no dot: the whole name
        Position("F.US.ZZZ9", 1, C.osdBuy, 9.0),  # the gateway does not know it
    ]
    world.gateway.symbols_asked.clear()
    previous = wire.positions
    before = datetime.now()

    assert wire.update_positions() is None

    assert wire.positions is not previous
    assert world.gateway.symbols_asked == ["ESH4", "CLJ4", "ZZZ9"]
    assert [(p.security, p.direction, p.holding_price, p.quantity) for p in wire.positions] == [
        (ES, Direction.LONG, 4500.25, 5), (CL, Direction.SHORT, 78.5, 3)]
    for p in wire.positions:
        assert p.update_time.tzinfo is None and before <= p.update_time <= datetime.now()
    assert world.wire.lookups[-1] == ("account", (), {"GWAccountID": 2})


def test_an_unknown_side_raises_and_keeps_the_records_before_it(world):
    world.select_account(2)
    world.cel.Accounts[1].positions = [Position("F.US.ESH4", 5, C.osdBuy, 4500.25),
                                       Position("F.US.CLJ4", 2, C.osdUndefined, 78.5),
                                       Position("F.US.ESH4", 1, C.osdSell, 4501.0)]
    with pytest.raises(ValueError) as caught:
        world.wire.update_positions()
    assert str(caught.value) == f"Return CQG Position Side {C.osdUndefined} is invalid!"
    assert [(p.security, p.quantity) for p in world.wire.positions] == [(ES, 5)]


@pytest.mark.parametrize("prepare, error", [
    (no_account, "'Wire' object has no attribute 'GWAccountID'"),
    (account_gone, "'NoneType' object has no attribute 'Positions'"),
])
def test_positions_without_an_account_raise_and_leave_an_empty_list(world, prepare, error):
    prepare(world)
    world.wire.positions = ["stale"]
    with pytest.raises(AttributeError) as caught:
        world.wire.update_positions()
    assert str(caught.value) == error
    assert world.wire.positions == []


# ---- the module lock ----

@pytest.mark.parametrize("refresh", ["update_account_balance", "update_positions"])
def test_refreshes_wait_for_the_lock_without_holding_the_interpreter(world, refresh):
    world.select_account(2)
    assert brokerwire.lock.acquire(timeout=1)
    done = threading.Event()
    runner = threading.Thread(target=lambda: (getattr(world.wire, refresh)(), done.set()))
    try:
        runner.start()
        # While the refresh waits, this thread keeps running Python code.
        spins, deadline = 0, time.monotonic() + 0.2
        while time.monotonic() < deadline:
            spins += 1
        assert spins > 1000
        assert not done.is_set()
    finally:
        brokerwire.lock.release()
    assert done.wait(5)
    runner.join(5)
    assert not brokerwire.lock.locked()


def test_the_lock_is_free_after_every_failure(world, capsys):
    world.wire.update_account_balance()  # no account: printed
    assert not brokerwire.lock.locked()
    with pytest.raises(AttributeError):
        world.wire.update_positions()
    assert not brokerwire.lock.locked()


# ---- OnAccountChanged ----

@pytest.mark.parametrize("change, text", [
    ("actPositionAdded", "OnAccountChanged - open position is added for Bravo account - instrument: F.US.ESH4 "
                         "average price: 4500.25 quantity: -3 OTE: 12.5 PL: -1.0"),
    ("actPositionChanged", "OnAccountChanged - open position is changed for Bravo account - instrument: "
                           "F.US.ESH4 average price: 4500.25 quantity: -3 OTE: 12.5 PL: -1.0"),
    ("actAccountChanged", None),
])
def test_position_changes_are_traced_only(world, capsys, change, text):
    wire = world.wire
    position = Position("F.US.ESH4", -3, C.osdSell, 4500.25, OTE=12.5, ProfitLoss=-1.0)
    balance, positions = wire.account_balance, wire.positions
    world.worker.deliver(wire.OnAccountChanged, getattr(C, change), world.cel.Accounts[1], position)
    messages = [m for _, m in trace_lines(capsys.readouterr().out)]
    assert messages == ([text] if text else [])
    assert not wire.eventAccountIsReady.is_set()
    assert wire.account_balance is balance and wire.positions is positions
    assert world.gateway.reports == []


def test_accounts_reloaded_again_traces_again_and_stays_set(world, capsys):
    for _ in range(2):
        world.worker.deliver(world.wire.OnAccountChanged, C.actAccountsReloaded, None, None)
    assert world.wire.eventAccountIsReady.is_set()
    assert [m for _, m in trace_lines(capsys.readouterr().out)] == ["OnAccountChanged - Accounts are ready!"] * 2
