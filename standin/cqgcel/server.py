"""The simulated CQGCEL server, ProgID "CQG.CQGCEL.4".

The server lives in the apartment that created it.  Everything it holds is
touched only there: calls arrive through that apartment's pump, and the
market clock (a thread of its own, started by Startup) only posts a step
message to the same queue.  Events are posted to each connected sink's
apartment, one message per event and connection, in firing order.
"""
import datetime
import itertools
import random
import threading
import uuid

import pytz

import pythoncom

from . import control
from .market import DAY, MINUTE, UNIVERSE, ZONES, Market
from .objects import (Account, Accounts, APIConfiguration, CELError, ComObject, Error, Fill, Instrument,
                      InstrumentProperties, Instruments, Order, OrderProperties, Orders, Position, Quote, Quotes,
                      Tick, Ticks, TicksCollection, TicksRequest, TimedBar, TimedBars, TimedBarsCollection,
                      TimedBarsRequest, method)
from .typelib import CONSTANTS as C

# error codes of the simulator's error objects
ERR_SYMBOL = 101
ERR_REQUEST = 102
MAX_BARS = 10_000  # the longest history one request may ask for
ERR_ORDER = 103

_TZ_NAMES = {value: name for name, value in C.items() if name.startswith("tz")}
_QUOTE_LEVELS = (C["dsQuotes"], C["dsQuotesAndBBA"], C["dsQuotesAndDOM"])
_BBA_LEVELS = (C["dsQuotesAndBBA"], C["dsQuotesAndDOM"])
_WORKING = (C["osInTransit"], C["osInOrderBook"])
_FX = 7.2  # base currency per account currency, for summary index 1

# (GWAccountID, name, balance, collaterals, maintenance margin, realised P/L, positions)
# positions: (full name, side, signed quantity, average price)
ACCOUNTS = (
    (101, "SIM101 Ostrel Sim", 250000.00, 12500.00, 18250.00, 1250.50,
     (("F.US.EPZ26", "osdBuy", 2, 5990.25), ("F.US.CLEF27", "osdSell", -3, 70.42),
      ("F.US.GCEG27", "osdBuy", 0, 2395.10))),
    (102, "SIM102 Ostrel Hedge", 80000.00, 0.00, 6100.00, -310.00,
     (("F.US.ENQZ26", "osdBuy", 1, 20950.50),)),
)


def value(obj, name):
    """A property's stored value, read without it counting as a read."""
    return obj.__dict__.get("_" + name, getattr(type(obj), name).default)


class CQGCEL(ComObject):
    """CQGCEL: configuration, start-up, gateway log-on, instruments and quotes,
    ticks, timed bars, accounts and positions, orders and fills."""

    def __init__(self):
        d = self.__dict__
        d["_server"] = self
        d["_apartment"] = pythoncom._require_apartment()
        d["_settings"] = settings = control.settings
        d["_connections"] = []
        d["_config"] = APIConfiguration(self)
        d["_started"] = False
        d["_shut"] = False
        d["_gw_up"] = False
        d["_market"] = Market(settings.seed, settings.start, settings.step_seconds, settings.invalid_value,
                              settings.missing_rate)
        d["_contracts"] = {contract.full_name: contract for contract in UNIVERSE}
        d["_instruments"] = Instruments(self)
        d["_all_ticks"] = TicksCollection(self)
        d["_all_bars"] = TimedBarsCollection(self)
        d["_accounts"] = Accounts(self)
        d["_asl"] = C["aslNone"]
        d["_orders"] = Orders(self)
        d["_rng"] = random.Random(f"{settings.seed}:orders")
        d["_ids"] = itertools.count(1)
        d["_fill_ids"] = itertools.count(1)
        d["_event_n"] = 0
        d["_clock"] = None
        d["_step_pending"] = False
        control._created(self)
        self._apartment.on_leave(self._stop_clock)

    def __repr__(self):
        state = "started" if self._started else ("shut down" if self._shut else "not started")
        return f"<CQGCEL simulator, {state}>"

    # --- plumbing ---------------------------------------------------------

    def _enter(self, name, args):
        control._enter(name, args)

    def _read(self, name):
        control._read(name)

    def _throws(self):
        return value(self._config, "CollectionsThrowException")

    def _Advise(self, sink, apartment):
        self._connections.append((sink, apartment))
        return len(self._connections)

    def _fire(self, name, *args):
        if control._fired(name, args):
            self._fire_now(name, args)

    def _fire_now(self, name, args):
        control._events.append(control.Event(name, tuple(args)))
        handler = "On" + name
        for sink, apartment in list(self._connections):
            pythoncom._post_event(apartment, sink, handler, args, self._apartment)

    def _require_started(self):
        if not self._started:
            raise CELError("CQGCEL is not started" if not self._shut else "CQGCEL has been shut down")

    def _local(self, moment):
        """An aware UTC moment as wall-clock time of the configured zone."""
        zone = pytz.timezone(ZONES[_TZ_NAMES[value(self._config, "TimeZoneCode")]])
        return moment.astimezone(zone).replace(tzinfo=None)

    def _event_time(self):
        """Server time of an order event: market time plus a quarter second per event of the step."""
        offset = min(250 * self._event_n, int(self._market.step_seconds * 1000) - 1)
        self.__dict__["_event_n"] += 1
        return self._local(self._market.time + datetime.timedelta(milliseconds=max(offset, 0)))

    def _error(self, code, description):
        return Error(self, code, description)

    # --- the market clock -------------------------------------------------

    def _start_clock(self):
        interval = self._settings.interval
        if not interval or self._clock is not None:
            return
        stop = threading.Event()
        apartment = self._apartment

        def run():
            while not stop.wait(interval):
                if self._step_pending:
                    continue
                self.__dict__["_step_pending"] = True
                if not pythoncom._post(apartment, self._advance):
                    return

        thread = threading.Thread(target=run, name="cqgcel-market", daemon=True)
        self.__dict__["_clock"] = (thread, stop)
        thread.start()

    def _stop_clock(self, join=False):
        clock = self.__dict__.get("_clock")
        if clock is None:
            return
        self.__dict__["_clock"] = None
        clock[1].set()
        if join and clock[0] is not threading.current_thread():
            clock[0].join()

    def _advance(self):
        """One market step and the events it brings."""
        self.__dict__["_step_pending"] = False
        if not self._started:
            return
        self.__dict__["_event_n"] = 0
        completed = self._market.step()
        for instrument in list(self._instruments._items):
            if value(instrument, "DataSubscriptionLevel") in _QUOTE_LEVELS:
                self._fire("InstrumentChanged", instrument, self._quotes_of(instrument, True),
                           InstrumentProperties(self))
        for ticks in list(self._all_ticks._items):
            self._ticks_step(ticks)
        for bars in list(self._all_bars._items):
            self._bars_step(bars, completed[bars.__dict__["_symbol"]])
        for order in list(self._orders._items):
            if order._state["status"] in _WORKING:
                self._match(order)

    # --- configuration and start-up ---------------------------------------

    @property
    def APIConfiguration(self):
        return self._config

    @property
    def IsStarted(self):
        return self._started

    @method
    def Startup(self):
        if self._shut:
            raise CELError("CQGCEL has been shut down")
        answer = control._startup_answer()
        if answer is not None:
            code, description, with_object = answer
            self._fire("DataError", self._error(code, description) if with_object else None, description)
            return
        self.__dict__["_started"] = True
        self._fire("CELStarted")
        self._start_clock()

    @method
    def Shutdown(self):
        self.__dict__["_started"] = False
        self.__dict__["_shut"] = True
        self.__dict__["_gw_up"] = False
        self._stop_clock(join=True)

    # --- gateway ------------------------------------------------------------

    @method
    def GWLogon(self, user_name, password):
        self._require_started()
        if not isinstance(user_name, str) or not isinstance(password, str):
            raise CELError("GWLogon takes a user name and a password as texts")
        accepted = self._settings.credentials
        if accepted is not None and (user_name, password) != tuple(accepted):
            self._fire("GWConnectionStatusChanged", C["csConnectionNotLoggedOn"])
            return
        self.__dict__["_gw_up"] = True
        self._fire("GWConnectionStatusChanged", C["csConnectionUp"])

    @method
    def GWLogoff(self):
        self._require_started()
        self.__dict__["_gw_up"] = False
        self._fire("GWConnectionStatusChanged", C["csConnectionDown"])

    # --- instruments and quotes ------------------------------------------

    @property
    def Instruments(self):
        return self._instruments

    @method
    def NewInstrument(self, symbol):
        self._require_started()
        if not isinstance(symbol, str):
            raise CELError("NewInstrument takes a symbol text")
        contract = self._market.contract(symbol)
        if contract is None:
            self._fire("InstrumentResolved", symbol, None,
                       self._error(ERR_SYMBOL, f"Symbol '{symbol}' cannot be resolved"))
            return
        instrument = self._instruments.ItemBySymbol(contract.symbol)
        if instrument is None:
            instrument = Instrument(self, contract)
            self._instruments._items.append(instrument)
        self._fire("InstrumentResolved", symbol, instrument, None)

    @method
    def RemoveInstrument(self, instrument):
        self._require_started()
        if instrument not in self._instruments._items:
            raise CELError("RemoveInstrument: the instrument is not held")
        self._instruments._items.remove(instrument)
        instrument._put("DataSubscriptionLevel", C["dsNone"])

    def _subscription_changed(self, instrument):
        if instrument in self._instruments._items and value(instrument, "DataSubscriptionLevel") in _QUOTE_LEVELS:
            self._fire("InstrumentChanged", instrument, self._quotes_of(instrument, False), InstrumentProperties(self))

    def _quotes_of(self, instrument, changed_only):
        """The instrument's quotes now: on a change only trade, best bid and ask
        and the day's range (unless NewInstrumentChangeMode is off)."""
        path = self._market.path(instrument._contract.symbol)
        level = value(instrument, "DataSubscriptionLevel")
        now = self._local(path.time)
        quotes = [Quote(self, C["qtTrade"], path.last, path.trade_volume, now, path.trade_volume > 0)]
        if level in _BBA_LEVELS:
            quotes.append(Quote(self, C["qtBid"], path.price(path.bid_n), path.bid_volume, now, path.bid_volume > 0))
            quotes.append(Quote(self, C["qtAsk"], path.price(path.ask_n), path.ask_volume, now, path.ask_volume > 0))
        quotes.append(Quote(self, C["qtDayHigh"], path.price(path.high_n), 0, now))
        quotes.append(Quote(self, C["qtDayLow"], path.price(path.low_n), 0, now))
        if not changed_only or not value(self._config, "NewInstrumentChangeMode"):
            quotes.append(Quote(self, C["qtDayOpen"], path.price(path.open_n), 0, now))
            quotes.append(Quote(self, C["qtYesterdaySettlement"], path.price(path.settlement_n), 0, now))
            quotes.append(Quote(self, C["qtSettlement"], 0.0, 0, now, False))
        return Quotes(self, quotes)

    # --- ticks ------------------------------------------------------------

    @property
    def AllTicks(self):
        return self._all_ticks

    @method
    def CreateTicksRequest(self):
        self._require_started()
        return TicksRequest(self)

    @method
    def RequestTicks(self, request):
        self._require_started()
        if not isinstance(request, TicksRequest):
            raise CELError("RequestTicks takes a ticks request")
        ticks = Ticks(self, request, next(self._ids))
        contract = self._market.contract(value(request, "Symbol"))
        if contract is None:
            self._fire("TicksResolved", ticks,
                       self._error(ERR_SYMBOL, f"Symbol '{value(request, 'Symbol')}' cannot be resolved"))
            return ticks
        ticks.__dict__["_symbol"] = contract.symbol
        limit = max(0, value(request, "Limit"))
        history = [self._tick(entry) for entry in self._market.path(contract.symbol).ticks
                   if self._tick_wanted(request, entry)]
        ticks._items.extend(history[-limit:] if limit else [])
        self._all_ticks._items.append(ticks)
        self._fire("TicksResolved", ticks, None)
        return ticks

    @method
    def RemoveTicks(self, ticks):
        self._require_started()
        held = self._held(self._all_ticks, ticks)
        if held is None:
            raise CELError("RemoveTicks: the ticks subscription is not held")
        self._all_ticks._items.remove(held)

    def _tick(self, entry):
        kind, price, volume, moment = entry
        return Tick(self, C[kind], price, volume, self._local(moment))

    @staticmethod
    def _tick_wanted(request, entry):
        return value(request, "TickFilter") != C["tfTrades"] or entry[0] == "tptTrade"

    def _ticks_step(self, ticks):
        request = ticks._request
        new = [self._tick(entry) for entry in list(self._market.path(ticks._symbol).ticks)[-3:]
               if self._tick_wanted(request, entry)]
        if not new:
            return
        items = ticks._items
        items.extend(new)
        if len(items) > 1000:
            del items[:len(items) - 1000]
        self._fire("TicksAdded", self._snapshot(ticks, Ticks), len(new))

    def _snapshot(self, subscription, kind):
        copy = kind(self, subscription._request, value(subscription, "Id"))
        copy._items.extend(subscription._items)
        copy.__dict__["_symbol"] = subscription.__dict__.get("_symbol")
        return copy

    @staticmethod
    def _held(collection, item):
        ident = item.__dict__.get("_Id") if isinstance(item, (Ticks, TimedBars)) else None
        for held in collection._items:
            if held is item or (ident is not None and held.__dict__.get("_Id") == ident):
                return held
        return None

    # --- timed bars -------------------------------------------------------

    @property
    def AllTimedBars(self):
        return self._all_bars

    @method
    def CreateTimedBarsRequest(self):
        self._require_started()
        return TimedBarsRequest(self)

    @method
    def RequestTimedBars(self, request):
        self._require_started()
        if not isinstance(request, TimedBarsRequest):
            raise CELError("RequestTimedBars takes a timed-bars request")
        bars = TimedBars(self, request, next(self._ids))
        symbol = value(request, "Symbol")
        contract = self._market.contract(symbol)
        problem = None
        historical, intraday = value(request, "HistoricalPeriod"), value(request, "IntradayPeriod")
        start, end = value(request, "RangeStart"), value(request, "RangeEnd")
        if contract is None:
            problem = (ERR_SYMBOL, f"Symbol '{symbol}' cannot be resolved")
        elif (historical is None) == (intraday is None):
            problem = (ERR_REQUEST, "Exactly one of HistoricalPeriod and IntradayPeriod must be set")
        elif historical not in (None, C["hpDaily"]) or intraday not in (None, C["pfds1Min"]):
            problem = (ERR_REQUEST, "The simulator serves daily and one-minute bars only")
        elif start != 0 or end >= start:
            problem = (ERR_REQUEST, f"Invalid range {start}..{end}: RangeStart is 0 and RangeEnd negative")
        elif start - end - 1 > MAX_BARS:
            problem = (ERR_REQUEST, f"At most {MAX_BARS} bars can be requested")
        if problem is not None:
            self._fire("TimedBarsResolved", bars, self._error(*problem))
            return bars
        period = DAY if historical is not None else MINUTE
        path = self._market.path(contract.symbol)
        bars.__dict__["_symbol"] = contract.symbol
        bars.__dict__["_period"] = period
        bars._items.extend(self._bar(b) for b in path.history(period, start - end - 1))
        bars._items.append(self._bar(path.forming[period]))
        self._all_bars._items.append(bars)
        self._fire("TimedBarsResolved", bars, None)
        return bars

    @method
    def RemoveTimedBars(self, bars):
        self._require_started()
        held = self._held(self._all_bars, bars)
        if held is None:
            raise CELError("RemoveTimedBars: the timed-bars subscription is not held")
        self._all_bars._items.remove(held)

    def _bar(self, bar):
        missing = self._settings.invalid_value
        stamp = self._local(bar.start) + self._settings.bar_timestamp_offset
        volume = bar.volume
        fractional = float(volume) if volume != missing else missing
        return TimedBar(self, Timestamp=stamp, Open=bar.open, High=bar.high, Low=bar.low, Close=bar.close,
                        ActualVolume=volume, ActualVolumeFractional=fractional,
                        CommodityVolume=volume * 3 if volume != missing else missing,
                        CommodityVolumeFractional=fractional * 3 if volume != missing else missing,
                        ContractVolume=volume, ContractVolumeFractional=fractional, TickVolume=bar.ticks)

    def _bars_step(self, bars, completed):
        if not value(bars._request, "UpdatesEnabled"):
            return
        period = bars._period
        path = self._market.path(bars._symbol)
        items = bars._items
        if period in completed:
            items[-1] = self._bar(path.done[period][-1])
            items.append(self._bar(path.forming[period]))
            self._fire("TimedBarsAdded", self._snapshot(bars, TimedBars))
        else:
            items[-1] = self._bar(path.forming[period])
            self._fire("TimedBarsUpdated", self._snapshot(bars, TimedBars), len(items) - 1)

    # --- accounts and positions -----------------------------------------

    @property
    def Accounts(self):
        return self._accounts

    @property
    def AccountSubscriptionLevel(self):
        return self._asl

    @AccountSubscriptionLevel.setter
    def AccountSubscriptionLevel(self, level):
        self._enter("AccountSubscriptionLevel", (level,))
        self._require_started()
        if level not in (C["aslNone"], C["aslAccountUpdatesAndOrders"]):
            raise CELError(f"{level!r} is not an account subscription level")
        self.__dict__["_asl"] = level
        if level == C["aslAccountUpdatesAndOrders"]:
            if not self._accounts._items:
                self._load_accounts()
            self._fire("AccountChanged", C["actAccountsReloaded"], None, None)

    def _load_accounts(self):
        for gw_id, name, *_amounts, positions in ACCOUNTS:
            account = Account(self, gw_id, name)
            account._positions._items.extend(
                Position(self, account, full_name, C[side], quantity, price)
                for full_name, side, quantity, price in positions)
            self._accounts._items.append(account)

    def _account_row(self, account):
        for row in ACCOUNTS:
            if row[0] == value(account, "GWAccountID"):
                return row
        raise CELError(f"account {value(account, 'GWAccountID')} has no summary")

    def _open_trade_equity(self, position):
        contract = self._contracts.get(value(position, "InstrumentName"))
        if contract is None:
            return 0.0
        last = self._market.path(contract.symbol).last
        return round((last - value(position, "AveragePrice")) * value(position, "Quantity") * contract.point_value, 2)

    def _summary_amount(self, account, member, index):
        _id, _name, balance, collaterals, margin, realised, _positions = self._account_row(account)
        upl = sum(self._open_trade_equity(p) for p in account._positions._items)
        amount = {"Balance": balance, "Collaterals": collaterals, "MaintenanceMargin": margin,
                  "ProfitLoss": realised, "UPL": upl, "NLV": balance + upl}[member]
        return round(amount * (_FX if index == 1 else 1.0), 2)

    def _apply_fill(self, order, price, quantity):
        account = order._state["account"]
        name = value(order._state["instrument"], "FullName")
        signed = quantity if order._state["side"] == C["osdBuy"] else -quantity
        position = next((p for p in account._positions._items if value(p, "InstrumentName") == name), None)
        if position is None:
            position = Position(self, account, name, order._state["side"], signed, price)
            account._positions._items.append(position)
            change = C["actPositionAdded"]
        else:
            old = value(position, "Quantity")
            new = old + signed
            if old == 0 or (old > 0) != (new > 0) and new != 0:
                average = price
            elif abs(new) > abs(old):
                average = round((value(position, "AveragePrice") * abs(old) + price * quantity) / abs(new), 6)
            else:
                average = value(position, "AveragePrice")
            position._put("Quantity", new)
            position._put("AveragePrice", average)
            if new:
                position._put("Side", C["osdBuy"] if new > 0 else C["osdSell"])
            change = C["actPositionChanged"]
        if value(account, "PositionSubcriptionLevel") == C["pslSnapshotAndUpdates"]:
            self._fire("AccountChanged", change, account, position._snapshot())

    # --- orders -----------------------------------------------------------

    @property
    def Orders(self):
        return self._orders

    @method
    def CreateOrder(self, order_type, instrument, account, quantity, side, limit_price=None, stop_price=None):
        self._require_started()
        kinds = (C["otMarket"], C["otLimit"], C["otStop"], C["otStopLimit"])
        if order_type not in kinds:
            raise CELError(f"{order_type!r} is not an order type")
        if not isinstance(instrument, Instrument) or instrument not in self._instruments._items:
            raise CELError("CreateOrder: the instrument is not resolved")
        if not isinstance(account, Account):
            raise CELError("CreateOrder: the account is not specified")
        if isinstance(quantity, bool) or not isinstance(quantity, (int, float)) or quantity <= 0 \
                or quantity != int(quantity):
            raise CELError(f"CreateOrder: invalid quantity {quantity!r}")
        if side not in (C["osdBuy"], C["osdSell"]):
            raise CELError(f"CreateOrder: invalid side {side!r}")
        needs_limit = order_type in (C["otLimit"], C["otStopLimit"])
        needs_stop = order_type in (C["otStop"], C["otStopLimit"])
        for needed, price, name in ((needs_limit, limit_price, "limit price"), (needs_stop, stop_price, "stop price")):
            if needed and (isinstance(price, bool) or not isinstance(price, (int, float)) or price <= 0):
                raise CELError(f"CreateOrder: invalid {name} {price!r}")
        state = {"guid": "", "status": C["osNotSent"], "type": order_type, "side": side, "quantity": int(quantity),
                 "limit": limit_price if needs_limit else None, "stop": stop_price if needs_stop else None,
                 "filled": 0, "avg_price": 0.0, "time": self._local(self._market.time), "instrument": instrument,
                 "account": account, "triggered": False}
        return Order(self, state)

    def _order_event(self, order, change, old_state, fill=None, error=None):
        self._fire("OrderChanged", change, order._snapshot(), OrderProperties(self, old_state), fill, error)

    def _set_status(self, order, status, change):
        old = dict(order._state)
        order._state["status"] = status
        order._state["time"] = self._event_time()
        self._order_event(order, change, old)

    def _place(self, order):
        self._require_started()
        if order._state["guid"]:
            raise CELError(f"Order {order._state['guid']} is already placed")
        if not self._gw_up:
            raise CELError("Order cannot be placed: the gateway is not connected")
        order._state["guid"] = "{" + str(uuid.UUID(int=self._rng.getrandbits(128), version=4)).upper() + "}"
        self._orders._items.append(order)
        self._set_status(order, C["osInTransit"], C["ctAdded"])
        self._set_status(order, C["osInOrderBook"], C["ctChanged"])
        self._match(order)

    def _match(self, order):
        """Fill a working order when the market reaches it."""
        state = order._state
        path = self._market.path(state["instrument"]._contract.symbol)
        buy = state["side"] == C["osdBuy"]
        bid, ask, last = path.price(path.bid_n), path.price(path.ask_n), path.last
        kind = state["type"]
        if kind in (C["otStop"], C["otStopLimit"]) and not state["triggered"]:
            if not (last >= state["stop"] if buy else last <= state["stop"]):
                return
            state["triggered"] = True
        if kind in (C["otMarket"], C["otStop"]):
            self._fill(order, ask if buy else bid)
        elif buy and ask <= state["limit"]:
            self._fill(order, ask)
        elif not buy and bid >= state["limit"]:
            self._fill(order, bid)

    def _fill(self, order, price):
        state = order._state
        old = dict(state)
        quantity = state["quantity"] - state["filled"]
        state["filled"] = state["quantity"]
        state["avg_price"] = price
        state["status"] = C["osFilled"]
        state["time"] = self._event_time()
        fill = Fill(self, next(self._fill_ids), order._snapshot(), price, quantity, state["time"], C["fsNormal"])
        self._order_event(order, C["ctChanged"], old, fill)
        self._apply_fill(order, price, quantity)

    def _cancel(self, order):
        self._require_started()
        state = order._state
        if not state["guid"]:
            raise CELError("Order cannot be cancelled: it was not placed")
        if state["status"] not in _WORKING:
            self._order_event(order, C["ctChanged"], dict(state), None,
                              self._error(ERR_ORDER, f"Order {state['guid']} cannot be cancelled: it is not working"))
            return
        self._set_status(order, C["osCanceled"], C["ctChanged"])
        old = dict(state)
        self._order_event(order, C["ctRemoved"], old)
