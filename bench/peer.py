"""The hot callbacks of brokerwire written in plain Python: the peer that a
user would otherwise run under the same interpreter.

Each step follows the module's own description literally: the type-text
functions build a new dict on every call from the named constants read at
that moment, a quote computes its type text anew for each comparison (up to
seven calls), the order-status conversion reads each constant just before
its comparison, the time stamps are cut to the second with a date-time
built by keyword, and the bar repair makes its two passes with the
neighbour reads. The peer makes the same reads and calls of the CQGCEL
objects and of the host as the module does, in the same order (the
benchmarks check this against recording objects before they measure).

`win32com.client` is read when the callbacks run, so a benchmark may give it
a cheap late binding and a plain constants table first.
"""
from dataclasses import replace
from datetime import datetime

import win32com.client

from ostrel_trader.core.constants import OrderStatus
from ostrel_trader.core.data import OrderBook, Quote

INVALID_VALUE = -2147483648


# ---- the conversion tables ----

def QuoteType2String(quoteType):
    constants = win32com.client.constants
    return {
        constants.qtAsk: "Best ask",
        constants.qtBid: "Best bid",
        constants.qtCohUndAsk: "Coherent underlying price for the best ask",
        constants.qtCohUndBid: "Coherent underlying price for the best bid",
        constants.qtDayHigh: "Current day high price",
        constants.qtDayLow: "Current day low price",
        constants.qtDayOpen: "Day open price",
        constants.qtImpliedAsk: "Implied best ask",
        constants.qtImpliedBid: "Implied best bid",
        constants.qtIndicativeOpen: "Indicative open",
        constants.qtMarker: "Marker price",
        constants.qtOutrightAsk: "Outright best ask",
        constants.qtOutrightBid: "Outright best bid",
        constants.qtSettlement: "Settlement price",
        constants.qtTodayMarker: "Marker price",
        constants.qtTrade: "Last trade price",
        constants.qtYesterdaySettlement: "Yesterday's settlement price",
    }[quoteType]


def TickType2String(tickType):
    constants = win32com.client.constants
    return {
        constants.tptAsk: "Ask price",
        constants.tptBid: "Bid price",
        constants.tptSettlement: "Settlement price",
        constants.tptTrade: "Trade price",
    }[tickType]


def convert_orderstatus_cqg2zq(status):
    constants = win32com.client.constants
    if (status == constants.osActiveAt or status == constants.osContingent or status == constants.osInCancel
            or status == constants.osInClient or status == constants.osInModify
            or status == constants.osInTransit or status == constants.osNotSent
            or status == constants.osParked):
        return OrderStatus.UNKNOWN
    if status == constants.osInOrderBook:
        return OrderStatus.SUBMITTED
    if status == constants.osFilled or status == constants.osBusted:
        return OrderStatus.FILLED
    if status == constants.osCanceled:
        return OrderStatus.CANCELLED
    if (status == constants.osRejectFCM or status == constants.osRejectGW or status == constants.osDisconnected
            or status == constants.osExpired or status == constants.osInTransitTimeout):
        return OrderStatus.FAILED
    raise ValueError("Order status " + str(status) + " is not valid to be handled by ostrel_trader.")


def to_the_second(stamp):
    return datetime(year=stamp.year, month=stamp.month, day=stamp.day, hour=stamp.hour, minute=stamp.minute,
                    second=stamp.second)


# ---- the callbacks ----

class PeerWire:
    """The quote, tick and order callbacks and the bar repair of BrokerWire."""

    def __init__(self, gateway):
        self.gateway = gateway
        self.order_id = None
        self.subscribe_bars_data = {}

    def OnInstrumentChanged(self, cqgInstrument, cqgQuotes, cqgInstrumentProperties):
        dispatchedInstrument = win32com.client.Dispatch(cqgInstrument)
        dispatchedQuotes = win32com.client.Dispatch(cqgQuotes)
        gateway = self.gateway
        for quote in dispatchedQuotes:
            if not quote.IsValid:
                continue
            cqg_symbol = dispatchedInstrument.FullName.rpartition(".")[2]
            security = gateway.get_zq_security_from_cqg_symbol(cqg_symbol)
            if security is None:
                continue
            cqg_quotes = gateway.cqg_quotes
            if cqg_quotes[security] is None:
                record = Quote(security=security, exchange=security.exchange, datetime=datetime.now())
            else:
                record = cqg_quotes[security]
            if QuoteType2String(quote.Type) == "Last trade price":
                record = replace(record, last_price=quote.price, datetime=datetime.now())
            elif QuoteType2String(quote.Type) == "Best bid":
                record = replace(record, bid_price=quote.price, datetime=datetime.now())
            elif QuoteType2String(quote.Type) == "Best ask":
                record = replace(record, ask_price=quote.price, datetime=datetime.now())
            elif QuoteType2String(quote.Type) == "Day open price":
                record = replace(record, open_price=quote.price, datetime=datetime.now())
            elif QuoteType2String(quote.Type) == "Current day high price":
                record = replace(record, high_price=quote.price, datetime=datetime.now())
            elif QuoteType2String(quote.Type) == "Current day low price":
                record = replace(record, low_price=quote.price, datetime=datetime.now())
            elif QuoteType2String(quote.Type) == "Yesterday's settlement price":
                record = replace(record, prev_close_price=quote.price, datetime=datetime.now())
            cqg_quotes[security] = record
            if record.last_price != 0 or (record.bid_price != 0 and record.ask_price != 0):
                gateway.process_quote(record)

    def OnTicksAdded(self, cqgTicks, addedTicksCount):
        dispatchedTicks = win32com.client.Dispatch(cqgTicks)
        indexes = range(max(dispatchedTicks.Count - addedTicksCount, 0), dispatchedTicks.Count)
        if not indexes:
            return
        gateway = self.gateway
        for index in indexes:
            tick = dispatchedTicks.Item(index)
            cqg_symbol = dispatchedTicks.Request.Symbol
            security = gateway.get_zq_security_from_cqg_symbol(cqg_symbol)
            if security is None:
                continue
            cqg_orderbooks = gateway.cqg_orderbooks
            if cqg_orderbooks[security] is None:
                record = OrderBook(security=security, exchange=security.exchange, datetime=datetime.now())
            else:
                record = cqg_orderbooks[security]
            if TickType2String(tick.PriceType) == "Ask price":
                record = replace(record, ask_volume_1=tick.Volume, ask_price_1=tick.Price, datetime=datetime.now())
            elif TickType2String(tick.PriceType) == "Bid price":
                record = replace(record, bid_volume_1=tick.Volume, bid_price_1=tick.Price, datetime=datetime.now())
            cqg_orderbooks[security] = record
            if (record.bid_price_1 != 0 and record.ask_price_1 != 0 and record.bid_volume_1 != 0
                    and record.ask_volume_1 != 0):
                gateway.process_orderbook(record)

    def OnOrderChanged(self, changeType, cqgOrder, oldProperties, cqgFill, cqgError):
        if cqgError is not None:
            return
        constants = win32com.client.constants
        dispatchedOrder = win32com.client.Dispatch(cqgOrder)
        properties = win32com.client.Dispatch(dispatchedOrder.Properties)
        gwStatus = properties(constants.opGWStatus)
        guid = properties(constants.opGUID)
        server_time = properties(constants.opEventServerTimestamp).Value
        updated_time = to_the_second(server_time)
        filled_avg_price = properties(constants.opAverageFillPrice).Value
        filled_quantity = properties(constants.opFilledQuantity).Value
        status = convert_orderstatus_cqg2zq(gwStatus.Value)
        order_id = guid.Value
        if changeType == constants.ctAdded:
            if self.eventOrderPlaced.is_set():
                print("orderid " + format(order_id) + " is not placed by algo")
                return
            self.order_id = order_id
            self.eventOrderPlaced.set()
        elif changeType == constants.ctChanged or changeType == constants.ctRemoved:
            self.gateway.process_order({
                "order_id": order_id,
                "updated_time": updated_time,
                "filled_avg_price": filled_avg_price,
                "filled_quantity": filled_quantity,
                "status": status,
            })
        if cqgFill:
            dispatchedFill = win32com.client.Dispatch(cqgFill)
            if dispatchedFill.Status == constants.fsNormal:
                fill_time = to_the_second(dispatchedFill.Timestamp)
                price = dispatchedFill.Price
                quantity = dispatchedFill.Quantity
                fill_order = dispatchedFill.Order.GUID
                deal_id = dispatchedFill.Id
                self.gateway.process_deal({
                    "deal_id": deal_id,
                    "order_id": fill_order,
                    "updated_time": fill_time,
                    "filled_avg_price": price,
                    "filled_quantity": quantity,
                })

    def get_subscribe_bars_data(self, security):
        bars = self.subscribe_bars_data.get(security)
        if bars is None or len(bars) == 0:
            return None
        n = len(bars)
        for i in range(1, n):
            bar = bars[i]
            prev_bar = bars[i - 1]
            if bar.open == INVALID_VALUE and prev_bar.open != INVALID_VALUE:
                bar.open = prev_bar.open
            if bar.high == INVALID_VALUE and prev_bar.high != INVALID_VALUE:
                bar.high = prev_bar.high
            if bar.low == INVALID_VALUE and prev_bar.low != INVALID_VALUE:
                bar.low = prev_bar.low
            if bar.close == INVALID_VALUE and prev_bar.close != INVALID_VALUE:
                bar.close = prev_bar.close
            if bar.volume == INVALID_VALUE and prev_bar.volume != INVALID_VALUE:
                bar.volume = prev_bar.volume
            bars[i] = bar
        n = len(bars)
        for i in range(n - 2, -1, -1):
            bar = bars[i]
            next_bar = bars[i + 1]
            if bar.open == INVALID_VALUE and next_bar.open != INVALID_VALUE:
                bar.open = next_bar.open
            if bar.high == INVALID_VALUE and next_bar.high != INVALID_VALUE:
                bar.high = next_bar.high
            if bar.low == INVALID_VALUE and next_bar.low != INVALID_VALUE:
                bar.low = next_bar.low
            if bar.close == INVALID_VALUE and next_bar.close != INVALID_VALUE:
                bar.close = next_bar.close
            if bar.volume == INVALID_VALUE and next_bar.volume != INVALID_VALUE:
                bar.volume = next_bar.volume
            bars[i] = bar
        latest = bars[-1]
        if (latest.open == INVALID_VALUE or latest.high == INVALID_VALUE or latest.low == INVALID_VALUE
                or latest.close == INVALID_VALUE or latest.volume == INVALID_VALUE):
            raise ValueError("The latest bar is INVALID: " + str(latest) + ".")
        return bars
