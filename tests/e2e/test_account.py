"""Account selection, balance and positions against the simulated CQGCEL's
accounts (101 "SIM101 Ostrel Sim" and 102 "SIM102 Ostrel Hedge")."""
import datetime

import pytest

from cqgcel import control
from ostrel_trader.core.balance import AccountBalance
from ostrel_trader.core.constants import Direction
from ostrel_trader.core.position import PositionData
from win32com.client import constants as C

ACCOUNT_101 = "GW Account id: 101 name: SIM101 Ostrel Sim"
ACCOUNT_102 = "GW Account id: 102 name: SIM102 Ostrel Hedge"


def test_selecting_the_account_reads_its_balance_and_positions(connect, out):
    host = connect(logon=True)
    out.lines()
    before = datetime.datetime.now()
    assert host.select_account(101) == [2]  # the pause is asked for, and skipped here
    lines = out.lines()
    # The ready report may come before the host has written its waiting line.
    assert [text for who, text in lines if who == "worker"] == ["OnAccountChanged - Accounts are ready!"]
    assert [text for who, text in lines if who == "host"] == [
        "Waiting for accounts coming...",
        "Select account 101, subscribe to open positions.",
        ACCOUNT_101, "[Found] " + ACCOUNT_101,  # the selection's lookup
        ACCOUNT_101, "[Found] " + ACCOUNT_101,  # the balance's
        ACCOUNT_101, "[Found] " + ACCOUNT_101]  # the positions'
    assert lines.index(("worker", "OnAccountChanged - Accounts are ready!")) < lines.index(
        ("host", "Select account 101, subscribe to open positions."))
    assert [c.args for c in control.calls("AccountSubscriptionLevel")] == [(C.aslNone,),
                                                                          (C.aslAccountUpdatesAndOrders,)]
    assert [c.args for c in control.calls("Account.AutoSubscribeInstruments")] == [(True,)]
    assert [c.args for c in control.calls("Account.PositionSubcriptionLevel")] == [(C.pslSnapshotAndUpdates,)]
    assert host.sink.GWAccountID == 101

    # Amounts of the simulated account; index 1 converts at 7.2. The open
    # trade equity is at the start prices (no step taken): EPZ26 2 x 9.75 x 50
    # and CLEF27 -3 x -0.42 x 1000.
    balance = host.sink.account_balance
    assert type(balance) is AccountBalance
    assert (balance.cash, balance.available_cash, balance.net_cash_power, balance.maintenance_margin,
            balance.realized_pnl, balance.unrealized_pnl) == (250000.0, 160000.0, 252235.0, 131400.0, 1250.5,
                                                              2235.0)

    positions = host.sink.positions
    assert all(type(p) is PositionData and before <= p.update_time <= datetime.datetime.now() for p in positions)
    # The buy of 2, the sell of -3 as SHORT 3; the gold position of 0 is skipped.
    assert [(p.security, p.direction, p.holding_price, p.quantity) for p in positions] == [
        (host.security("EPZ26"), Direction.LONG, 5990.25, 2),
        (host.security("CLEF27"), Direction.SHORT, 70.42, 3)]


def test_the_account_lookup_walks_cqgcel_accounts_up_to_the_match(connect, out):
    host = connect(logon=True, account_id=101)
    out.lines()
    account = host.sink.get_account_from_gwaccountid(102.0)
    assert account.GWAccountName == "SIM102 Ostrel Hedge"
    assert out.lines() == [("host", ACCOUNT_101), ("host", ACCOUNT_102), ("host", "[Found] " + ACCOUNT_102)]
    assert host.sink.get_account_from_gwaccountid(GWAccountID=999) is None
    assert out.traces() == [ACCOUNT_101, ACCOUNT_102]

    # Another account: the second selection does not wait for a new report.
    assert host.select_account(102) == [2]
    assert [(p.security, p.direction, p.quantity) for p in host.sink.positions] == [
        (host.security("ENQZ26"), Direction.LONG, 1)]
    assert host.sink.account_balance.cash == 80000.0

    out.lines()
    host.sink.unsubscribe_account_and_positions(102)
    assert out.traces()[-1] == "Unsubscribe account 102."
    assert control.calls("AccountSubscriptionLevel")[-1].args == (C.aslNone,)
    assert control.calls("Account.PositionSubcriptionLevel")[-1].args == (C.pslNoPositions,)


def test_an_account_cqgcel_does_not_list_is_refused_but_stays_selected(connect, out):
    host = connect(logon=True)
    with pytest.raises(ValueError, match="^GWAccountID 7 can not be found!$"):
        host.select_account(7)
    assert host.sink.GWAccountID == 7
    traces = out.traces()
    assert traces[-3:] == ["Select account 7, subscribe to open positions.", ACCOUNT_101, ACCOUNT_102]
    host.sink.update_account_balance()  # the failure is one printed line
    printed = [line for who, line in out.lines() if who is None]
    assert len(printed) == 1 and printed[0].endswith(": 'NoneType' object has no attribute 'Summary'")
    host.select_account(101)  # so that the host logs off from it
