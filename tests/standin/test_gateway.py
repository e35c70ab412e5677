"""The host's CQG gateway stand-in: what BrokerWire reads of it, and a session's order of steps."""
import os
import datetime
import subprocess
import sys
import threading

import pytest

import pythoncom
import ostrel_trader

STANDIN = os.path.dirname(os.path.dirname(ostrel_trader.__file__))
from ostrel_trader.core.constants import Direction, OrderType
from ostrel_trader.core.data import Quote
from ostrel_trader.core.order import Order
from ostrel_trader.core.security import Security
from ostrel_trader.gateways import BaseGateway
from ostrel_trader.gateways.cqg.gateway import CqgGateway


def test_symbols_convert_both_ways_and_the_maps_answer_none():
    gateway = CqgGateway()
    assert isinstance(gateway, BaseGateway) and gateway.comHarbor is None
    security = gateway.get_zq_security_from_cqg_symbol("EPZ26")
    assert security == Security("EPZ26", "CME")
    assert gateway.get_zq_security_from_cqg_symbol("NOPE") is None
    assert type(gateway.get_cqg_symbol_from_zq_security(security)) is str
    assert gateway.get_cqg_symbol_from_zq_security(security) == "EPZ26"
    assert gateway.cqg_quotes[security] is None and gateway.cqg_orderbooks[security] is None
    gateway.cqg_quotes[security] = "record"
    assert gateway.cqg_quotes[security] == "record" and security not in gateway.cqg_orderbooks


def test_process_members_record_with_the_calling_thread_and_print_when_verbose(capsys):
    gateway = CqgGateway(verbose=True)
    security = gateway.get_zq_security_from_cqg_symbol("CLEF27")
    quote = Quote(security=security, exchange="NYMEX", datetime=datetime.datetime(2026, 12, 18, 9, 30),
                  last_price=70.1)
    worker = threading.Thread(target=lambda: (gateway.process_quote(quote),
                                              gateway.process_order({"order_id": "{G}", "status": "s",
                                                                     "filled_quantity": 0})),
                              name="cel_threadfunc")
    worker.start()
    worker.join()
    gateway.process_deal({"deal_id": 1, "order_id": "{G}", "filled_quantity": 2, "filled_avg_price": 70.2})
    assert [(r.kind, r.thread_name) for r in gateway.received] == [
        ("quote", "cel_threadfunc"), ("order", "cel_threadfunc"), ("deal", threading.current_thread().name)]
    assert gateway.quotes == [quote] and gateway.deals[0]["deal_id"] == 1 and gateway.orderbooks == []
    assert gateway.wait_for("deal", lambda d: d["filled_quantity"] == 2, timeout=0) is not None
    assert gateway.wait_for("orderbook", timeout=0.05) is None
    assert capsys.readouterr().out.splitlines() == [
        "[quote] CLEF27 last 70.1 bid 0 ask 0 at 09:30:00",
        "[order] {G} s filled 0",
        "[deal] 1 of {G}: 2 @ 70.2",
    ]


class FakeHarbor:
    """Records what a gateway does with its environment and sink."""
    error = False

    def __init__(self):
        self.log = [("ComHarbor", pythoncom._current_apartment() is not None)]
        self.errorHappened = FakeHarbor.error

    def Init(self, sinkType, customAPIConfiguration):
        self.log.append(("Init", sinkType.__name__, customAPIConfiguration))
        self.sink = sinkType()
        self.sink.log = self.log
        return self.sink

    def Shutdown(self):
        self.log.append(("Shutdown",))


class FakeSink:
    def __getattr__(self, name):
        if name.startswith("_") or name in ("log",):
            raise AttributeError(name)

        def request(*args):
            self.log.append((name,) + args)
            if name == "place_order":
                return "{ORDER}"
            return None

        return request

    account_balance = "balance"
    positions = ()


@pytest.mark.parametrize("error", [False, True])
def test_a_session_follows_the_start_up_order(error):
    FakeHarbor.error = error
    gateway = CqgGateway()
    hook = object()
    report = gateway.run_session(FakeHarbor, FakeSink, symbols=("EPZ26",), duration=0, custom_configuration=hook)
    log = gateway.comHarbor.log
    head = [("ComHarbor", True), ("Init", "FakeSink", hook), ("Init", gateway)]
    if error:
        assert log == head + [("Shutdown",)] and report["errorHappened"] is True
        return
    security = gateway.securities["EPZ26"]
    order = Order(security=security, quantity=1, direction=Direction.LONG, order_type=OrderType.MARKET)
    assert log == head + [
        ("Logon", "sim", "sim"), ("subscribe_account_and_positions", 101),
        ("subscribe_quote", "EPZ26"), ("subscribe_orderbook", "EPZ26"), ("subscribe_bar", "EPZ26", 10, "1Min"),
        ("place_order", order), ("update_account_balance",), ("update_positions",),
        ("get_subscribe_bars_data", security), ("unsubscribe_bar", "EPZ26"), ("unsubscribe_orderbook", "EPZ26"),
        ("unsubscribe_quote", "EPZ26"), ("Logoff",), ("Shutdown",)]
    assert report["order_ids"] == ["{ORDER}"] and report["balance"] == "balance"
    assert pythoncom._current_apartment() is None  # the session left COM again


def test_the_gateway_module_loads_without_the_compiled_modules():
    code = ("import sys, ostrel_trader.gateways.cqg.gateway as g; "
            "print(sorted(m for m in sys.modules if m.endswith(('ComHarbor', 'brokerwire'))))")
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60,
                            env=dict(os.environ, PYTHONPATH=STANDIN))
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "[]"
