"""Orders: placement with its hand-over, cancellation, and the order
updates and fill reports handed to the gateway."""
import dataclasses
import threading
import types
from datetime import datetime

import pytest
import win32com.client

from ostrel_trader.core.constants import Direction, OrderStatus, OrderType
from ostrel_trader.core.order import Order
from ostrel_trader.core.security import Security

from orders_fakes import (C, ES, STAMP, STAMP_TO_THE_SECOND, CqgOrder, Fill, host_order, trace_lines,  # noqa: F401
                          world)
from ostrel_trader.gateways.cqg.wrapper import brokerwire
from quotes_fakes import Reads

ORDER_KEYS = ["order_id", "updated_time", "filled_avg_price", "filled_quantity", "status"]
DEAL_KEYS = ["deal_id", "order_id", "updated_time", "filled_avg_price", "filled_quantity"]
FIELDS = ("security", "order_type", "direction", "quantity", "price", "stop_price")


@dataclasses.dataclass
class TracedOrder(Order):
    """A host order that records which of its fields are read."""

    reads: list = dataclasses.field(default_factory=list)

    def __getattribute__(self, name):
        if name in FIELDS:
            object.__getattribute__(self, "reads").append(name)
        return object.__getattribute__(self, name)


def printed(out):
    return [m for ident, m in trace_lines(out) if ident is None]


@pytest.fixture
def ready(world, capsys):
    """The world with account 2 selected; its output forgotten."""
    world.select_account(2)
    world.worker.drain()
    capsys.readouterr()
    return world


def placed_state(wire):
    return wire.eventOrderPlaced.is_set(), wire.order_id


# ---- the road of one order ----

def test_the_road_of_one_order(ready, capsys):
    wire, cel, gateway, worker = ready.wire, ready.cel, ready.gateway, ready.worker
    account, instrument = cel.Accounts[1], cel.Instruments[0]

    guid = wire.place_order(host_order(OrderType.LIMIT, Direction.LONG, quantity=2, price=101.5))
    order = cel.created[0]
    assert guid == order.GUID and type(guid) is str
    assert order.arguments == (C.otLimit, instrument, account, 2, C.osdBuy, 101.5)
    assert order.Manual == 0
    assert placed_state(wire) == (True, None)
    worker.drain()
    assert gateway.reports == []  # the added order is handed over, not reported

    order.status = C.osInOrderBook
    worker.deliver(wire.OnOrderChanged, C.ctChanged, order, None, None, None)
    order.status, order.average_fill_price, order.filled_quantity = C.osFilled, 101.25, 2
    fill = Fill(CqgOrder(cel, guid), Id="F-1", Price=101.25, Quantity=2)
    worker.deliver(wire.OnOrderChanged, C.ctChanged, order, None, fill, None)

    assert [(kind, list(m)) for kind, m in gateway.reports] == [
        ("order", ORDER_KEYS), ("order", ORDER_KEYS), ("deal", DEAL_KEYS)]
    (submitted, _), (filled, _) = gateway.orders
    assert submitted == {"order_id": guid, "updated_time": STAMP_TO_THE_SECOND, "filled_avg_price": 0.0,
                         "filled_quantity": 0, "status": OrderStatus.SUBMITTED}
    assert filled == {**submitted, "filled_avg_price": 101.25, "filled_quantity": 2,
                      "status": OrderStatus.FILLED}
    assert gateway.deals[0][0] == {"deal_id": "F-1", "order_id": guid, "updated_time": STAMP_TO_THE_SECOND,
                                   "filled_avg_price": 101.25, "filled_quantity": 2}

    second = wire.place_order(host_order(OrderType.MARKET, Direction.SHORT))
    assert second != guid
    assert wire.cancel_order(second) is None
    worker.drain()
    cancelled, _ = gateway.orders[-1]
    assert cancelled["order_id"] == second and cancelled["status"] is OrderStatus.CANCELLED

    # The gateway's process_order and process_deal ran on the worker, inside
    # the callbacks; every request was made by this thread.
    assert {thread for _, thread in gateway.orders + gateway.deals} == {worker.thread}
    assert cel.requests_from(worker.thread) == []
    assert {thread for _, thread in cel._requests} == {threading.current_thread()}
    assert worker.errors == [] and printed(capsys.readouterr().out) == []


# ---- placement ----

@pytest.mark.parametrize("order_type, cqg_type, tail, reads", [
    (OrderType.MARKET, "otMarket", (), ["quantity"]),
    (OrderType.LIMIT, "otLimit", (101.5,), ["quantity", "price"]),
    (OrderType.STOP, "otStop", (101.5, 99.0), ["quantity", "price", "stop_price"]),
])
@pytest.mark.parametrize("direction, side", [(Direction.LONG, "osdBuy"), (Direction.SHORT, "osdSell")])
def test_create_order_arguments_follow_the_order_type(ready, order_type, cqg_type, tail, reads, direction, side):
    wire, cel = ready.wire, ready.cel
    order = TracedOrder(security=ES, quantity=3, direction=direction, order_type=order_type, price=101.5,
                        stop_price=99.0)
    read_before_place = []

    def place(created):
        read_before_place.extend(order.reads)
        cel.fire(C.ctAdded, created)

    cel.on_place = place
    wire.place_order(order)
    assert cel.created[0].arguments == (getattr(C, cqg_type), cel.Instruments[0], cel.Accounts[1], 3,
                                        getattr(C, side), *tail)
    # Up to the placement, only the fields that the arguments need are read.
    assert [r for r in read_before_place if r in ("quantity", "price", "stop_price")] == reads
    assert wire.lookups[-1] == ("account", (), {"GWAccountID": 2})


@pytest.mark.parametrize("order, error", [
    (host_order(OrderType.LIMIT, Direction.LONG, security=Security("ESZ9")),
     "cqg_symbol ESZ9 has not been subscribed."),
    (host_order("iceberg", "sideways"), "Unsupported order type iceberg"),
    (host_order(OrderType.STOP, 7), "Unsupported order side 7"),
])
def test_orders_that_cannot_be_served_fail_before_the_account_is_looked_up(ready, order, error):
    wire, cel = ready.wire, ready.cel
    wire.order_id = "left over"
    lookups = len(wire.lookups)
    with pytest.raises(ValueError) as caught:
        wire.place_order(order)
    assert str(caught.value) == error
    assert [kind for kind, _, _ in wire.lookups[lookups:]] == ["instrument"]
    assert cel.created == []
    assert placed_state(wire) == (False, "left over")


def test_placing_without_an_account_fails_before_anything_is_created(world):
    with pytest.raises(AttributeError, match="GWAccountID"):
        world.wire.place_order(host_order(OrderType.MARKET, Direction.LONG))
    assert world.cel.created == [] and placed_state(world.wire) == (False, None)


def test_a_placement_timeout_names_the_order_and_leaves_the_slot(ready):
    wire, cel = ready.wire, ready.cel
    cel.on_place = lambda order: None  # CQGCEL never reports the order
    wire.order_id = "{earlier}"
    order = host_order(OrderType.LIMIT, Direction.LONG)
    with pytest.raises(RuntimeError) as caught:
        wire.place_order(order)
    assert str(caught.value) == "Order placing timeout!\n" + format(order, "") + " "
    assert placed_state(wire) == (False, "{earlier}")

    # Its added event, when it comes late, is still taken (the event was clear).
    late = cel.created[0]
    ready.worker.deliver(wire.OnOrderChanged, C.ctAdded, late, None, None, None)
    assert placed_state(wire) == (True, late.GUID)


def test_an_added_order_with_an_error_object_is_ignored(ready):
    wire, cel = ready.wire, ready.cel
    orders = []

    def place_with_error(order):
        orders.append(order)
        cel.fire(C.ctAdded, order, Fill(order, "F-9", 1.0, 1), error=object())

    cel.on_place = place_with_error
    with pytest.raises(RuntimeError, match="^Order placing timeout!"):
        wire.place_order(host_order(OrderType.MARKET, Direction.LONG))
    ready.worker.drain()
    assert orders[0].properties_reads == 0
    assert placed_state(wire) == (False, None)
    assert ready.gateway.reports == []


def test_a_second_added_order_during_one_placement_is_only_printed(ready, capsys):
    wire, cel = ready.wire, ready.cel
    stranger = CqgOrder(cel, "{stranger}")

    def place_twice(order):
        cel.fire(C.ctAdded, order)
        cel.fire(C.ctAdded, stranger, Fill(stranger, "F-2", 5.0, 1))

    cel.on_place = place_twice
    guid = wire.place_order(host_order(OrderType.MARKET, Direction.LONG))
    ready.worker.drain()
    assert guid == cel.created[0].GUID
    assert placed_state(wire) == (True, None)
    assert printed(capsys.readouterr().out) == ["orderid {stranger} is not placed by algo"]
    assert ready.gateway.reports == []


def test_an_order_added_before_any_placement_is_adopted_and_then_replaced(ready):
    wire, cel = ready.wire, ready.cel
    early = CqgOrder(cel, "{early}")
    ready.worker.deliver(wire.OnOrderChanged, C.ctAdded, early, None, None, None)
    assert placed_state(wire) == (True, "{early}")
    guid = wire.place_order(host_order(OrderType.MARKET, Direction.LONG))
    assert guid == cel.created[0].GUID != "{early}"
    assert placed_state(wire) == (True, None)


def test_an_unknown_status_stops_the_event_before_the_hand_over(ready):
    wire, cel = ready.wire, ready.cel

    def place_unknown(order):
        order.status = 99
        cel.fire(C.ctAdded, order, Fill(order, "F-3", 1.0, 1))

    cel.on_place = place_unknown
    with pytest.raises(RuntimeError, match="^Order placing timeout!"):
        wire.place_order(host_order(OrderType.MARKET, Direction.LONG))
    ready.worker.drain()
    (error,) = ready.worker.errors
    ready.worker.errors.clear()
    assert isinstance(error, ValueError)
    assert str(error) == "Order status 99 is not valid to be handled by ostrel_trader."
    assert placed_state(wire) == (False, None)
    assert ready.gateway.reports == []


@pytest.mark.parametrize("guid, error, text", [
    (None, ValueError, "Order id can not be obtained!\n{order}"),
    (12345, TypeError, "Expected str, got int"),
])
def test_a_taken_slot_must_hold_a_text_id(ready, guid, error, text):
    wire, cel = ready.wire, ready.cel

    def place(order):
        order.GUID = guid
        cel.fire(C.ctAdded, order)

    cel.on_place = place
    order = host_order(OrderType.MARKET, Direction.LONG)
    with pytest.raises(error) as caught:
        wire.place_order(order)
    assert str(caught.value) == text.format(order=format(order, ""))
    assert placed_state(wire) == (True, None)


# ---- cancellation ----

def test_cancel_asks_cqgcel_for_the_order_and_returns_at_once(ready):
    wire, cel = ready.wire, ready.cel
    cancelled = []
    cel.on_cancel = cancelled.append
    guid = wire.place_order(host_order(OrderType.MARKET, Direction.LONG))
    assert wire.cancel_order(orderid=guid) is None
    assert cancelled == [cel.created[0]]

    requests = len(cel._requests)
    with pytest.raises(TypeError, match=r"^Argument 'orderid' has incorrect type \(expected str, got bytes\)$"):
        wire.cancel_order(guid.encode())
    assert len(cel._requests) == requests
    with pytest.raises(AttributeError, match="Cancel"):
        wire.cancel_order("{not held}")


# ---- order updates and fills ----

@pytest.mark.parametrize("change, fill_status, expected", [
    ("ctChanged", "fsNormal", ["order", "deal"]),
    ("ctRemoved", None, ["order"]),
    ("ctChanged", "fsCanceled", ["order"]),
    ("ctAdded", "fsNormal", ["deal"]),  # adopted: handed over, and its fill reported
    (9999, "fsNormal", ["deal"]),  # another change type: the fill alone
])
def test_updates_and_fills_by_change_type(ready, change, fill_status, expected):
    wire, cel = ready.wire, ready.cel
    order = CqgOrder(cel, "{order}")
    order.status = C.osInOrderBook
    fill = None
    if fill_status:
        fill = Fill(CqgOrder(cel, "{fill order}"), Id=77, Price=3.5, Quantity=4, Status=getattr(C, fill_status),
                    Timestamp=datetime(2024, 3, 5, 9, 30, 15, 999999))
    change = getattr(C, change) if isinstance(change, str) else change
    ready.worker.deliver(wire.OnOrderChanged, change, order, None, fill, None)

    assert [kind for kind, _ in ready.gateway.reports] == expected
    for kind, mapping in ready.gateway.reports:
        if kind == "order":
            assert mapping["order_id"] == "{order}" and mapping["status"] is OrderStatus.SUBMITTED
        else:
            assert mapping == {"deal_id": 77, "order_id": "{fill order}", "updated_time": STAMP_TO_THE_SECOND,
                               "filled_avg_price": 3.5, "filled_quantity": 4}
            assert mapping["updated_time"].tzinfo is None and mapping["updated_time"].microsecond == 0
    if change == C.ctAdded:
        assert placed_state(wire) == (True, "{order}")


def test_a_failing_process_order_ends_the_event_before_its_fill(ready):
    wire, cel, gateway = ready.wire, ready.cel, ready.gateway
    gateway.fail_process_order = LookupError("gateway busy")
    order = CqgOrder(cel, "{order}")
    order.status = C.osFilled
    ready.worker.deliver(wire.OnOrderChanged, C.ctChanged, order, None, Fill(order, 1, 1.0, 1), None)
    assert [kind for kind, _ in gateway.reports] == ["order"]
    assert [str(e) for e in ready.worker.errors] == ["gateway busy"]
    ready.worker.errors.clear()
    assert STAMP.microsecond and gateway.orders[0][0]["updated_time"] == STAMP_TO_THE_SECOND


# ---- the order of reads ----

class Reporting:
    """A gateway that logs what it is handed."""

    def __init__(self, log):
        self.comHarbor = None
        self.log = log

    def process_order(self, mapping):
        self.log.append("process_order")
        self.mapping = mapping

    def process_deal(self, mapping):
        self.log.append("process_deal")
        self.deal = mapping


PARTS = ("year", "month", "day", "hour", "minute", "second")


def stamp_parts(label):
    return [f"{label}.{part}" for part in PARTS]


def test_an_order_event_reads_in_the_order_of_its_steps(monkeypatch):
    reads = Reads(monkeypatch)
    log = reads.log
    reads.early("convert_orderstatus_cqg2zq", "datetime")
    monkeypatch.setattr(win32com.client, "Dispatch", lambda obj: obj)
    stamp = reads.recorded("stamp", swaps={"year": "datetime"}, **dict(zip(PARTS, (2024, 3, 5, 9, 30, 15))))
    values = {
        C.opGWStatus: reads.recorded("gwStatus", swaps={"Value": "convert_orderstatus_cqg2zq"}, Value=C.osFilled),
        C.opGUID: reads.recorded("guid", Value="{order}"),
        C.opEventServerTimestamp: reads.recorded("server", Value=stamp),
        C.opAverageFillPrice: reads.recorded("average", Value=101.25),
        C.opFilledQuantity: reads.recorded("filled", Value=2),
    }
    order = reads.recorded("order", Properties=lambda key: log.append("properties") or values[key])
    fill_stamp = reads.recorded("fill_stamp", **dict(zip(PARTS, (2024, 3, 5, 9, 30, 16))))
    fill = reads.recorded("fill", Status=C.fsNormal, Timestamp=fill_stamp, Price=101.25, Quantity=2,
                          Order=reads.recorded("fill_order", GUID="{order}"), Id="F-1")
    changed = C.ctChanged
    wire = brokerwire.BrokerWire()
    wire.Init(Reporting(log))
    table = type(C)
    original = table.__getattribute__
    monkeypatch.setattr(table, "__getattribute__",
                        lambda self, name: log.append(f"constants.{name}") or original(self, name))

    wire.OnOrderChanged(changed, order, None, fill, None)

    statuses = ["osActiveAt", "osContingent", "osInCancel", "osInClient", "osInModify", "osInTransit", "osNotSent",
                "osParked", "osInOrderBook", "osFilled"]
    assert log == [
        "order.Properties",
        "constants.opGWStatus", "properties",
        "constants.opGUID", "properties",
        "constants.opEventServerTimestamp", "properties", "server.Value",
        # datetime(year=server_time.year, ...): the callee, then the parts
        *stamp_parts("stamp"), "datetime early",
        "constants.opAverageFillPrice", "properties", "average.Value",
        "constants.opFilledQuantity", "properties", "filled.Value",
        # convert_orderstatus_cqg2zq(gwStatus.Value): the callee, then the value
        "gwStatus.Value", "convert_orderstatus_cqg2zq early", *(f"constants.{s}" for s in statuses),
        "guid.Value",
        "constants.ctAdded", "constants.ctChanged", "process_order",
        # dispatchedFill.Status == fsNormal: the status first
        "fill.Status", "constants.fsNormal",
        "fill.Timestamp", *stamp_parts("fill_stamp"), "datetime late",
        "fill.Price", "fill.Quantity", "fill.Order", "fill_order.GUID", "fill.Id", "process_deal",
    ]
    assert wire.gateway.mapping["updated_time"] == datetime(2024, 3, 5, 9, 30, 15)
    assert wire.gateway.deal["updated_time"] == datetime(2024, 3, 5, 9, 30, 16)


def test_a_placement_compares_each_field_before_reading_its_member(ready, monkeypatch):
    wire, cel = ready.wire, ready.cel
    order = TracedOrder(security=ES, quantity=3, direction=Direction.LONG, order_type=OrderType.LIMIT, price=101.5,
                        stop_price=99.0)
    log = order.reads

    class Members:
        def __getattr__(self, name):
            log.append(f"OrderType.{name}")
            return getattr(OrderType, name)

    monkeypatch.setattr(brokerwire, "OrderType", Members())
    cel.on_place = lambda created: (log.append("Place"), cel.fire(C.ctAdded, created))
    wire.place_order(order)
    assert log[:log.index("Place")] == [
        "security",
        "order_type", "OrderType.LIMIT",
        "direction",
        "order_type", "OrderType.MARKET", "order_type", "OrderType.LIMIT", "quantity", "price",
    ]


def test_a_placement_timeout_reads_assert_message_before_the_order_text(ready, monkeypatch):
    wire, cel = ready.wire, ready.cel
    cel.on_place = lambda created: None
    reads = Reads(monkeypatch)
    reads.early("AssertMessage")

    @dataclasses.dataclass
    class Formatted(Order):
        def __format__(self, spec):
            reads.log.append("format")
            reads.late("AssertMessage")
            return "the order"

    with pytest.raises(RuntimeError, match="^Order placing timeout!\nthe order $"):
        wire.place_order(Formatted(security=ES, quantity=1, direction=Direction.LONG, order_type=OrderType.MARKET))
    assert reads.log == ["format", "AssertMessage early"]


# ---- time stamps cut to the second ----

class Parts:
    """A time stamp that is not a date-time: only its six parts."""

    def __init__(self, *parts):
        for name, value in zip(PARTS, parts):
            setattr(self, name, value)

    def __repr__(self):
        return f"Parts{tuple(getattr(self, name) for name in PARTS)}"


class SubStamp(datetime):
    """A date-time of a subclass, as the platform's COM dates are."""


class Later(datetime):
    """A subclass bound as the module's datetime."""


def keyword_call(constructor, stamp):
    """What datetime(year=stamp.year, ...) gives in plain Python: the value, or the error's type and text."""
    try:
        return constructor(**{part: getattr(stamp, part) for part in PARTS})
    except Exception as error:  # noqa: BLE001 - the error is the expectation
        return type(error), str(error)


@pytest.mark.parametrize("stamp", [
    datetime(2024, 3, 5, 9, 30, 15, 750000),
    STAMP,  # with a zone
    SubStamp(2024, 3, 5, 9, 30, 15, 1),
    Parts(2024, 3, 5, 9, 30, 15),
    Parts(1, 1, 1, 0, 0, 0),
    Parts(9999, 12, 31, 23, 59, 59),
    Parts(2024, 2, 30, 9, 30, 15),  # no such day
    Parts(2024, 13, 1, 0, 0, 0),
    Parts(0, 1, 1, 0, 0, 0),
    Parts(2024, 3, 5, 24, 0, 0),
    Parts(2024, 3, 5, 9, 60, 0),
    Parts(2024, 3, 5, 9, 30, -1),
    Parts(2 ** 31, 1, 1, 0, 0, 0),  # beyond a C int
    Parts(2 ** 70, 1, 1, 0, 0, 0),
    Parts(-2 ** 31 - 1, 1, 1, 0, 0, 0),
    Parts(2024.0, 3, 5, 9, 30, 15),  # not integers
    Parts(True, 3, 5, 9, 30, 15),
    Parts(2024, 3, 5, 9, 30, "15"),
    Parts(2024, 3, 5, 9, 30, None),
], ids=repr)
@pytest.mark.parametrize("constructor", [None, Later], ids=["datetime", "a subclass"])
def test_a_time_stamp_cut_to_the_second_is_what_the_keyword_call_gives(monkeypatch, stamp, constructor):
    if constructor:
        monkeypatch.setattr(brokerwire, "datetime", constructor)
    expected = keyword_call(constructor or datetime, stamp)
    monkeypatch.setattr(win32com.client, "Dispatch", lambda obj: obj)
    values = {C.opGWStatus: C.osFilled, C.opGUID: "{order}", C.opEventServerTimestamp: stamp,
              C.opAverageFillPrice: 1.0, C.opFilledQuantity: 1}
    order = types.SimpleNamespace(Properties=lambda key: types.SimpleNamespace(Value=values[key]))
    wire = brokerwire.BrokerWire()
    wire.Init(Reporting([]))
    try:
        wire.OnOrderChanged(C.ctChanged, order, None, None, None)
        got = wire.gateway.mapping["updated_time"]
    except Exception as error:  # noqa: BLE001
        got = type(error), str(error)
    assert got == expected
    assert type(got) is type(expected)
