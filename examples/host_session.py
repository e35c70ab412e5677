"""A host session of the CQG gateway, start to end.

    ./run.sh session

The host's thread enters COM, starts the environment (CQGCEL on its worker
"cel_threadfunc", the BrokerWire sink bound to the gateway), logs on,
selects the account and reads its balance and positions, subscribes quotes,
order books and one-minute bars, watches them live, places a limit order
that fills and another that it cancels, fetches the repaired bars, logs off
and shuts down.  The lines with a thread id in front are the modules' own
traces (the host thread's and the worker's ids tell who wrote them), the
"[2] OnTimedBarsAdded" lines the bar store's own; "host:" lines are what the
host reads, "worker:" lines what the gateway receives on the worker.  The
session ends by itself, in well under half a minute.
"""
import sys
import threading
import time

import pythoncom
from ostrel_trader.core.constants import Direction, OrderStatus, OrderType
from ostrel_trader.core.order import Order
from ostrel_trader.gateways.cqg.gateway import CqgGateway
from ostrel_trader.gateways.cqg.wrapper import ComHarbor, brokerwire

SYMBOLS = ("EPZ26", "CLEF27")
ACCOUNT = 101
BAR_LOOKBACK = 20
LIVE_SECONDS = 4
WAIT = 5.0  # seconds to wait at most for an order's outcome


def emit(line):
    """One whole line in one write, so that lines of other threads never cut into it."""
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def say(text):
    emit("host: " + text)


def section(title):
    emit(f"-- {title}")


def short_time(moment):
    return f"{moment:%H:%M:%S}"


class SessionGateway(CqgGateway):
    """The host's CQG gateway, showing what it receives: every order update
    and fill, and the first quote and order book of each security (the
    later ones are counted and shown live by the host)."""

    def __init__(self):
        super().__init__()
        self.counts = {}

    def _first(self, kind, security):
        key = (kind, security)
        self.counts[key] = self.counts.get(key, 0) + 1
        return self.counts[key] == 1

    def process_quote(self, quote):
        super().process_quote(quote)
        if self._first("quote", quote.security):
            emit(f"worker: first quote {quote_line(quote)}")

    def process_orderbook(self, orderbook):
        super().process_orderbook(orderbook)
        if self._first("orderbook", orderbook.security):
            emit(f"worker: first order book {book_line(orderbook)}")

    def process_order(self, order):
        super().process_order(order)
        emit(f"worker: order {order['order_id']} {order['status'].name} filled {order['filled_quantity']} "
             f"@ {order['filled_avg_price']} at {short_time(order['updated_time'])}")

    def process_deal(self, deal):
        super().process_deal(deal)
        emit(f"worker: fill {deal['deal_id']} of {deal['order_id']}: {deal['filled_quantity']} "
             f"@ {deal['filled_avg_price']} at {short_time(deal['updated_time'])}")


def quote_line(quote):
    return (f"{quote.security.code} last {quote.last_price} bid {quote.bid_price} ask {quote.ask_price} "
            f"at {short_time(quote.datetime)} ({threading.current_thread().name})")


def book_line(book):
    return (f"{book.security.code} {book.bid_volume_1} x {book.bid_price_1} / {book.ask_price_1} x "
            f"{book.ask_volume_1} ({threading.current_thread().name})")


def bar_line(bar):
    return f"{bar.datetime:%H:%M} O {bar.open} H {bar.high} L {bar.low} C {bar.close} V {bar.volume}"


def show_account(sink):
    b = sink.account_balance
    say(f"balance: cash {b.cash}, available {b.available_cash}, net liquidation {b.net_cash_power}, "
        f"margin {b.maintenance_margin}, realised P/L {b.realized_pnl}, open P/L {b.unrealized_pnl}")
    for p in sink.positions:
        say(f"position: {p.security.code} {p.direction.name} {p.quantity} @ {p.holding_price}")


def place(gateway, sink, order, outcome):
    """Place an order, then wait for its update of that status; answers its id."""
    order_id = sink.place_order(order)
    say(f"placed {order.order_type.name.lower()} {order.direction.name.lower()} {order.quantity} "
        f"{order.security.code} @ {order.price}: order id {order_id}")
    reached = gateway.wait_for("order", lambda o: o["order_id"] == order_id and o["status"] == outcome,
                               timeout=WAIT)
    if reached is None:
        raise RuntimeError(f"order {order_id} did not reach {outcome.name} within {WAIT} s")
    return order_id


def trade(gateway, sink):
    security = gateway.securities[SYMBOLS[0]]
    quote = gateway.cqg_quotes[security]

    section("a limit order at the ask, filled")
    filled = place(gateway, sink, Order(security=security, quantity=1, direction=Direction.LONG,
                                        order_type=OrderType.LIMIT, price=quote.ask_price), OrderStatus.FILLED)
    if gateway.wait_for("deal", lambda d: d["order_id"] == filled, timeout=WAIT) is None:
        raise RuntimeError(f"no fill came for {filled}")

    section("a limit order far below the market, cancelled")
    working = place(gateway, sink, Order(security=security, quantity=1, direction=Direction.LONG,
                                         order_type=OrderType.LIMIT, price=quote.bid_price - 20),
                    OrderStatus.SUBMITTED)
    sink.cancel_order(working)
    say(f"cancel requested for {working}")
    if gateway.wait_for("order", lambda o: o["order_id"] == working and o["status"] == OrderStatus.CANCELLED,
                        timeout=WAIT) is None:
        raise RuntimeError(f"order {working} was not cancelled")


def watch(gateway, seconds):
    """The host reads the gateway's latest records once a second."""
    for _ in range(seconds):
        time.sleep(1)
        for symbol in SYMBOLS:
            security = gateway.securities[symbol]
            quote, book = gateway.cqg_quotes[security], gateway.cqg_orderbooks[security]
            quotes = gateway.counts.get(("quote", security), 0)
            books = gateway.counts.get(("orderbook", security), 0)
            say(f"live {symbol}: last {quote.last_price} bid {quote.bid_price} ask {quote.ask_price} | book "
                f"{book.bid_volume_1} x {book.bid_price_1} / {book.ask_price_1} x {book.ask_volume_1} | "
                f"{quotes} quotes, {books} books so far")


def fetch_bars(gateway, sink):
    for symbol in SYMBOLS:
        security = gateway.securities[symbol]
        stored = sink.subscribe_bars_data[security]
        missing = sum(getattr(bar, field) == brokerwire.INVALID_VALUE for bar in list(stored)
                      for field in ("open", "high", "low", "close", "volume"))
        bars = list(sink.get_subscribe_bars_data(security))
        left = sum(getattr(bar, field) == brokerwire.INVALID_VALUE for bar in bars
                   for field in ("open", "high", "low", "close", "volume"))
        say(f"{symbol}: {len(bars)} one-minute bars {bars[0].datetime:%H:%M} to {bars[-1].datetime:%H:%M}, "
            f"{missing} missing values before the repair, {left} after")
        for bar in bars[-3:]:
            say(f"  {symbol} {bar_line(bar)}")


def session():
    started = time.monotonic()
    pythoncom.CoInitialize()
    try:
        section("start-up")
        gateway = SessionGateway()
        harbor = ComHarbor.ComHarbor()
        gateway.comHarbor = harbor
        sink = harbor.Init(brokerwire.BrokerWire, None)
        sink.Init(gateway)
        try:
            if harbor.errorHappened:
                raise RuntimeError("CQGCEL reported a data error at start-up")
            section("log on")
            sink.Logon("sim", "sim")

            section(f"account {ACCOUNT}")
            sink.subscribe_account_and_positions(ACCOUNT)
            show_account(sink)

            section("subscriptions")
            for symbol in SYMBOLS:
                sink.subscribe_quote(symbol)
                sink.subscribe_orderbook(symbol)
                sink.subscribe_bar(symbol, BAR_LOOKBACK, "1Min")

            section("live market")
            watch(gateway, LIVE_SECONDS)

            trade(gateway, sink)
            section(f"account {ACCOUNT} after the fill")
            sink.update_account_balance()
            sink.update_positions()
            show_account(sink)

            section("repaired bars")
            fetch_bars(gateway, sink)

            section("unsubscribe and log off")
            for symbol in SYMBOLS:
                sink.unsubscribe_bar(symbol)
                sink.unsubscribe_orderbook(symbol)
                sink.unsubscribe_quote(symbol)
            sink.Logoff()
        finally:
            section("shutdown")
            harbor.Shutdown()
    finally:
        pythoncom.CoUninitialize()
    received = {kind: len(gateway.of_kind(kind)) for kind in ("quote", "orderbook", "order", "deal")}
    say(f"session done in {time.monotonic() - started:.1f} s: {received['quote']} quotes, "
        f"{received['orderbook']} order books, {received['order']} order updates, {received['deal']} fills")


def simulated_history_with_gaps():
    """On a machine whose CQGCEL is the simulated one, let the bar history
    lack a few values, so that the repair has something to do."""
    try:
        from cqgcel import control
    except ImportError:
        return
    control.configure(missing_rate=0.1)


if __name__ == "__main__":
    simulated_history_with_gaps()
    session()
