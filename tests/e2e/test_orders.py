"""The road of an order: placed through the proxy, answered on the worker,
reported to the host's gateway as order updates and fills."""
import re
import time

import pytest
import pytz

from cqgcel import control
from ostrel_trader.core.constants import Direction, OrderStatus, OrderType
from ostrel_trader.core.order import Order
from win32com.client import constants as C

from .conftest import WAIT, Host

GUID = re.compile(r"\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}")
ORDER_KEYS = ["order_id", "updated_time", "filled_avg_price", "filled_quantity", "status"]
DEAL_KEYS = ["deal_id", "order_id", "updated_time", "filled_avg_price", "filled_quantity"]


@pytest.fixture(scope="module")
def host(simulator):
    """Logged on, account 101 selected, quotes of EPZ26 and CLEF27 subscribed."""
    shared = Host(logon=True, account_id=101)
    shared.sink.subscribe_quote("EPZ26")
    shared.sink.subscribe_quote("CLEF27")
    shared.sync()
    yield shared
    shared.close()


def reports(host, guid):
    """(kind, mapping) of every order update and fill of one order, in arrival order."""
    host.sync()
    return [(r.kind, r.value) for r in list(host.gateway.received)
            if r.kind in ("order", "deal") and r.value["order_id"] == guid]


def order_events(guid):
    """The OrderChanged events CQGCEL fired for one order: (change type, its time stamp)."""
    return [(e.args[0], e.args[1]._state["time"]) for e in control.events("OrderChanged")
            if e.args[1]._state["guid"] == guid]


def long_quantity(host, security):
    host.sink.update_positions()
    (position,) = [p for p in host.sink.positions if p.security == security]
    assert position.direction == Direction.LONG
    return position.quantity


def test_a_limit_order_is_placed_changed_and_filled(host, out):
    security = host.security("EPZ26")
    ask = host.gateway.cqg_quotes[security].ask_price
    assert ask == host.path("EPZ26")[2]  # the host's quote is the market's
    order = Order(security=security, quantity=2, direction=Direction.LONG, order_type=OrderType.LIMIT, price=ask)
    held = long_quantity(host, security)
    out.lines()
    started = time.monotonic()
    guid = host.sink.place_order(order)
    assert time.monotonic() - started < 2
    assert type(guid) is str and GUID.fullmatch(guid)
    assert host.sink.order_id is None and host.sink.eventOrderPlaced.is_set()
    (created,) = control.calls("CreateOrder")
    order_type, instrument, account, *rest = created.args
    assert (order_type, instrument.FullName, account.GWAccountID, rest) == (C.otLimit, "F.US.EPZ26", 101,
                                                                         [2, C.osdBuy, ask])
    assert [c.args for c in control.calls("Order.Manual")] == [(0,)]
    assert host.gateway.wait_for("deal", lambda d: d["order_id"] == guid, timeout=WAIT) is not None

    got = reports(host, guid)
    assert [(kind, value.get("status")) for kind, value in got] == [
        ("order", OrderStatus.SUBMITTED), ("order", OrderStatus.FILLED), ("deal", None)]
    (_, submitted), (_, filled), (_, deal) = got
    assert list(submitted) == ORDER_KEYS and list(filled) == ORDER_KEYS and list(deal) == DEAL_KEYS
    assert (submitted["filled_quantity"], filled["filled_quantity"], filled["filled_avg_price"]) == (0, 2, ask)
    assert (deal["filled_quantity"], deal["filled_avg_price"]) == (2, ask) and isinstance(deal["deal_id"], int)
    # Times are CQGCEL's (China time) cut to the second, without zone; the
    # added event is the hand-over and reaches no process_order.
    events = order_events(guid)
    assert [change for change, _ in events] == [C.ctAdded, C.ctChanged, C.ctChanged]
    stamps = [stamp.replace(microsecond=0) for _, stamp in events]
    assert [submitted["updated_time"], filled["updated_time"], deal["updated_time"]] == [
        stamps[1], stamps[2], stamps[2]]
    china = host.on_server(lambda server: server._market.time).astimezone(pytz.timezone("Asia/Shanghai"))
    assert filled["updated_time"] == china.replace(tzinfo=None)  # the market's moment, in China time
    workers = {(r.thread_name, r.thread_id) for r in host.gateway.received if r.kind in ("order", "deal")}
    assert workers == {("cel_threadfunc", host.worker.ident)}

    # The fill moved the account's position, which CQGCEL reports on the worker.
    changed = [text for who, text in out.lines() if who == "worker" and "open position is changed" in text]
    assert len(changed) == 1 and changed[0].startswith(
        "OnAccountChanged - open position is changed for SIM101 Ostrel Sim account - instrument: F.US.EPZ26 ")
    assert long_quantity(host, security) == held + 2


def test_a_working_order_is_cancelled(host):
    security = host.security("EPZ26")
    price = host.gateway.cqg_quotes[security].bid_price - 50  # far from the market: it keeps working
    guid = host.sink.place_order(Order(security=security, quantity=1, direction=Direction.LONG,
                                       order_type=OrderType.LIMIT, price=price))
    host.step(2)
    assert [value["status"] for _, value in reports(host, guid)] == [OrderStatus.SUBMITTED]
    assert host.sink.cancel_order(guid) is None
    assert host.gateway.wait_for("order", lambda o: o["order_id"] == guid and o["status"] == OrderStatus.CANCELLED,
                                 timeout=WAIT) is not None
    got = reports(host, guid)
    # Cancelled, then removed: two updates, no fill.
    assert [(kind, value["status"]) for kind, value in got] == [
        ("order", OrderStatus.SUBMITTED), ("order", OrderStatus.CANCELLED), ("order", OrderStatus.CANCELLED)]
    assert [change for change, _ in order_events(guid)][-2:] == [C.ctChanged, C.ctRemoved]
    assert got[-1][1]["filled_quantity"] == 0
    assert len(control.calls("Order.Cancel")) == 1


def test_a_market_order_is_filled_at_once(host):
    security = host.security("CLEF27")
    _, bid, _, _, _ = host.path("CLEF27")
    guid = host.sink.place_order(Order(security=security, quantity=1, direction=Direction.SHORT,
                                       order_type=OrderType.MARKET, price=123.0))
    (created,) = control.calls("CreateOrder")
    assert created.args[0] == C.otMarket and created.args[3:] == (1, C.osdSell)  # five arguments, no price
    assert host.gateway.wait_for("deal", lambda d: d["order_id"] == guid, timeout=WAIT) is not None
    got = reports(host, guid)
    assert [(kind, value.get("status")) for kind, value in got] == [
        ("order", OrderStatus.SUBMITTED), ("order", OrderStatus.FILLED), ("deal", None)]
    assert got[-1][1]["filled_avg_price"] == bid and got[-1][1]["filled_quantity"] == 1
    host.sink.update_positions()
    assert [(p.direction, p.quantity) for p in host.sink.positions if p.security == security] == [
        (Direction.SHORT, 4)]


def test_a_stop_order_whose_stop_the_market_has_passed_is_filled(host):
    security = host.security("EPZ26")
    last, _, ask, _, _ = host.path("EPZ26")
    guid = host.sink.place_order(Order(security=security, quantity=1, direction=Direction.LONG,
                                       order_type=OrderType.STOP, price=last + 5, stop_price=last - 1))
    (created,) = control.calls("CreateOrder")
    assert created.args[0] == C.otStop and created.args[3:] == (1, C.osdBuy, last + 5, last - 1)
    assert host.gateway.wait_for("deal", lambda d: d["order_id"] == guid, timeout=WAIT)["filled_avg_price"] == ask


def test_cancelling_an_order_cqgcel_does_not_hold_ends_in_attribute_error(host):
    with pytest.raises(AttributeError):
        host.sink.cancel_order("{00000000-0000-4000-8000-000000000000}")
    assert control.calls("Order.Cancel") == []


def test_an_order_for_a_security_not_subscribed_is_refused_before_cqgcel_is_asked(host):
    order = Order(security=host.security("GCEG27"), quantity=1, direction=Direction.LONG,
                  order_type=OrderType.LIMIT, price=2400.0)
    with pytest.raises(ValueError, match="^cqg_symbol GCEG27 has not been subscribed.$"):
        host.sink.place_order(order)
    assert control.calls("CreateOrder") == []


def test_a_placement_whose_added_report_never_comes_runs_out_of_time(host, timeout):
    limit = timeout(0.5)
    security = host.security("EPZ26")
    order = Order(security=security, quantity=1, direction=Direction.LONG, order_type=OrderType.LIMIT,
                  price=host.gateway.cqg_quotes[security].bid_price - 50)
    control.withhold("OrderChanged", times=1)  # the added report
    started = time.monotonic()
    with pytest.raises(RuntimeError) as raised:
        host.sink.place_order(order)
    assert time.monotonic() - started >= limit
    assert str(raised.value) == "Order placing timeout!\n" + str(order) + " "
    # The order stays placed in CQGCEL, and its later updates still come.
    (placed,) = [e.args[1]._state["guid"] for e in control.events("OrderChanged")]
    assert [value["status"] for _, value in reports(host, placed)] == [OrderStatus.SUBMITTED]
    host.sink.cancel_order(placed)
    assert host.gateway.wait_for("order", lambda o: o["order_id"] == placed and o["status"] == OrderStatus.CANCELLED,
                                 timeout=WAIT) is not None
