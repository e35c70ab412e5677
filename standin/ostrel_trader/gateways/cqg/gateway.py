"""The host's CQG gateway (stand-in).

What `BrokerWire` relies on: `comHarbor`, the two symbol conversions, the
record maps `cqg_quotes` and `cqg_orderbooks` (None for a security without a
record) and the four `process_*` members, which run on the COM worker and
only record what they get (with the calling thread).  `run_session` drives
a whole session in the start-up order of the CQG connection.
"""
import threading
import time
from typing import Any, NamedTuple

from ostrel_trader.core.constants import Direction, OrderType
from ostrel_trader.core.order import Order
from ostrel_trader.core.security import Security
from ostrel_trader.gateways import BaseGateway

# CQG symbol -> exchange of the securities this gateway trades by default
SECURITIES = {"EPZ26": "CME", "ENQZ26": "CME", "CLEF27": "NYMEX", "GCEG27": "COMEX"}


class Records(dict):
    """Security -> latest record; a security without a record answers None."""

    def __missing__(self, key):
        return None


class Received(NamedTuple):
    kind: str  # "quote", "orderbook", "order" or "deal"
    value: Any
    thread_id: int
    thread_name: str


class CqgGateway(BaseGateway):
    gateway_name = "CQG"

    def __init__(self, securities=None, verbose=False):
        table = SECURITIES if securities is None else securities
        self.securities = {symbol: Security(symbol, exchange) for symbol, exchange in table.items()}
        self.verbose = verbose
        self.comHarbor = None
        self.sink = None
        self.cqg_quotes = Records()
        self.cqg_orderbooks = Records()
        self.received = []  # every Received, in arrival order
        self._arrived = threading.Condition()

    # --- what BrokerWire calls ------------------------------------------

    def get_zq_security_from_cqg_symbol(self, symbol):
        return self.securities.get(symbol)

    def get_cqg_symbol_from_zq_security(self, security):
        return security.code

    def process_quote(self, quote):
        self._record("quote", quote)

    def process_orderbook(self, orderbook):
        self._record("orderbook", orderbook)

    def process_order(self, order):
        self._record("order", order)

    def process_deal(self, deal):
        self._record("deal", deal)

    # --- what the host and tests read -----------------------------------

    @property
    def quotes(self):
        return self.of_kind("quote")

    @property
    def orderbooks(self):
        return self.of_kind("orderbook")

    @property
    def orders(self):
        return self.of_kind("order")

    @property
    def deals(self):
        return self.of_kind("deal")

    def of_kind(self, kind):
        return [r.value for r in list(self.received) if r.kind == kind]

    def wait_for(self, kind, predicate=lambda value: True, timeout=5.0):
        """Wait until a record of that kind satisfying `predicate` has arrived;
        answers it, or None after `timeout` seconds."""
        deadline = time.monotonic() + timeout
        seen = 0
        with self._arrived:
            while True:
                records = self.received
                for r in records[seen:]:
                    if r.kind == kind and predicate(r.value):
                        return r.value
                seen = len(records)
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return None
                self._arrived.wait(remaining)

    def _record(self, kind, value):
        thread = threading.current_thread()
        with self._arrived:
            self.received.append(Received(kind, value, thread.ident, thread.name))
            self._arrived.notify_all()
        if self.verbose:
            print(f"[{kind}] {_summary(kind, value)}", flush=True)

    # --- a session ------------------------------------------------------

    def connect(self, harbor_class=None, sink_class=None, custom_configuration=None):
        """Load the modules (unless both classes are given), create the
        environment as `comHarbor`, start CQGCEL with the sink class and bind
        the sink to this gateway.  The calling thread must be in COM."""
        if harbor_class is None:
            from ostrel_trader.gateways.cqg.wrapper import ComHarbor
            harbor_class = ComHarbor.ComHarbor
        if sink_class is None:
            from ostrel_trader.gateways.cqg.wrapper import brokerwire
            sink_class = brokerwire.BrokerWire
        self.comHarbor = harbor_class()
        self.sink = self.comHarbor.Init(sink_class, custom_configuration)
        self.sink.Init(self)
        return self.sink

    def run_session(self, harbor_class=None, sink_class=None, *, user_name="sim", password="sim",
                    account_id=101, symbols=("EPZ26",), bar_lookback=10, orders=None, duration=1.0,
                    custom_configuration=None, enter_com=True):
        """One whole session on the calling thread: enter COM, start up, log
        on, select the account, subscribe quotes, order books and bars of the
        symbols, place the orders (by default one market buy of the first
        symbol), let the market run for `duration` seconds, unsubscribe, log
        off and shut down.  Answers what the session saw."""
        import pythoncom
        if enter_com:
            pythoncom.CoInitialize()
        report = {"errorHappened": None, "order_ids": [], "bars": {}, "balance": None, "positions": None}
        try:
            sink = self.connect(harbor_class, sink_class, custom_configuration)
            try:
                report["errorHappened"] = self.comHarbor.errorHappened
                if not self.comHarbor.errorHappened:
                    self._session(sink, report, user_name, password, account_id, symbols, bar_lookback, orders,
                                  duration)
            finally:
                self.comHarbor.Shutdown()
        finally:
            if enter_com:
                pythoncom.CoUninitialize()
        return report

    def _session(self, sink, report, user_name, password, account_id, symbols, bar_lookback, orders, duration):
        sink.Logon(user_name, password)
        sink.subscribe_account_and_positions(account_id)
        for symbol in symbols:
            sink.subscribe_quote(symbol)
            sink.subscribe_orderbook(symbol)
            sink.subscribe_bar(symbol, bar_lookback, "1Min")
        if orders is None:
            orders = [Order(security=self.securities[symbols[0]], quantity=1, direction=Direction.LONG,
                            order_type=OrderType.MARKET)] if symbols else []
        for order in orders:
            report["order_ids"].append(sink.place_order(order))
        time.sleep(duration)
        sink.update_account_balance()
        sink.update_positions()
        report["balance"] = sink.account_balance
        report["positions"] = list(sink.positions)
        for symbol in symbols:
            report["bars"][symbol] = sink.get_subscribe_bars_data(self.securities[symbol])
            sink.unsubscribe_bar(symbol)
            sink.unsubscribe_orderbook(symbol)
            sink.unsubscribe_quote(symbol)
        sink.Logoff()


def _summary(kind, value):
    if kind == "quote":
        return (f"{value.security.code} last {value.last_price} bid {value.bid_price} ask {value.ask_price} "
                f"at {value.datetime:%H:%M:%S}")
    if kind == "orderbook":
        return (f"{value.security.code} {value.bid_volume_1} x {value.bid_price_1} / "
                f"{value.ask_price_1} x {value.ask_volume_1}")
    if kind == "order":
        return f"{value.get('order_id')} {value.get('status')} filled {value.get('filled_quantity')}"
    if kind == "deal":
        return (f"{value.get('deal_id')} of {value.get('order_id')}: {value.get('filled_quantity')} @ "
                f"{value.get('filled_avg_price')}")
    return repr(value)
