"""Small fakes of the CQGCEL objects and of the host's gateway that the quote
and order-book members of BrokerWire use.

The fake CQGCEL records every call and answers requests the way CQGCEL does:
later, from a thread of its own, by calling the sink's callback.
"""
import threading

from win32com.client import Dispatch, constants

from ostrel_trader.core.security import Security
from ostrel_trader.gateways.cqg.wrapper import brokerwire


# ---- CQGCEL ----

class Instrument:
    def __init__(self, full_name):
        self.FullName = full_name
        self.DataSubscriptionLevel = None


class Quote:
    """A quote; its price property is Price, which the late binding finds
    under any case."""

    def __init__(self, type_name, price, valid=True):
        self.IsValid = valid
        self.Type = getattr(constants, type_name) if isinstance(type_name, str) else type_name
        self.Price = price


class Quotes:
    """A quotes collection: iterating it yields each quote wrapped, as COM does."""

    def __init__(self, *quotes):
        self.quotes = list(quotes)

    def __iter__(self):
        return (Dispatch(q) for q in self.quotes)


class TicksRequest:
    """Records the order in which its properties are set; Limit reads back
    capped at `max_limit`, as the server would."""

    def __init__(self, max_limit=None):
        object.__setattr__(self, "sets", [])
        object.__setattr__(self, "max_limit", max_limit)
        for name in ("Symbol", "Type", "TickFilter", "SessionsFilter", "Limit"):
            object.__setattr__(self, name, None)

    def __setattr__(self, name, value):
        self.sets.append((name, value))
        object.__setattr__(self, name, value)

    def __getattribute__(self, name):
        value = object.__getattribute__(self, name)
        cap = object.__getattribute__(self, "max_limit")
        if name == "Limit" and cap is not None and value is not None:
            return min(value, cap)
        return value


class Tick:
    def __init__(self, type_name, price, volume):
        self.PriceType = getattr(constants, type_name) if isinstance(type_name, str) else type_name
        self.Price = price
        self.Volume = volume


class Ticks:
    """A ticks subscription: Count, Item(i) counted from 0 (an index outside
    it is an error, as in COM) and Request."""

    def __init__(self, symbol, *ticks):
        self.Request = TicksRequest()
        self.Request.Symbol = symbol
        self.ticks = list(ticks)
        self.reads = []  # the indexes given to Item, in order

    @property
    def Count(self):
        return len(self.ticks)

    def Item(self, index):
        self.reads.append(index)
        if not 0 <= index < len(self.ticks):
            raise IndexError(f"tick index {index} out of range")
        return self.ticks[index]


class CQGCEL:
    """Records calls; answers NewInstrument and RequestTicks from a thread of
    its own when `answer` is true (with `error` as the error object)."""

    def __init__(self, answer=True, error=None, full_names=None, max_limit=None):
        self.answer = answer
        self.error = error
        self.full_names = full_names or {}
        self.max_limit = max_limit
        self.calls = []
        self.Instruments = []
        self.AllTicks = []
        self.sink = None
        self.fail = set()  # names of calls that raise
        self._threads = []

    def _record(self, name, *args):
        self.calls.append((name, *args))
        if name in self.fail:
            raise RuntimeError(f"{name} failed")

    def _fire(self, callback, *args):
        thread = threading.Thread(target=callback, args=args, name="cel_threadfunc")
        self._threads.append(thread)
        thread.start()

    def join(self):
        for thread in self._threads:
            thread.join(5)

    def NewInstrument(self, symbol):
        self._record("NewInstrument", symbol)
        if self.answer:
            instrument = Instrument(self.full_names.get(symbol, f"F.US.{symbol}"))
            if self.error is None:
                self.Instruments.append(instrument)
            self._fire(self.sink.OnInstrumentResolved, symbol, instrument, self.error)

    def RemoveInstrument(self, instrument):
        self._record("RemoveInstrument", instrument)
        self.Instruments.remove(instrument)

    def CreateTicksRequest(self):
        self._record("CreateTicksRequest")
        return TicksRequest(self.max_limit)

    def RequestTicks(self, request):
        self._record("RequestTicks", request)
        if self.answer:
            ticks = Ticks(request.Symbol)
            self.AllTicks.append(ticks)
            self._fire(self.sink.OnTicksResolved, ticks, self.error)

    def RemoveTicks(self, ticks):
        self._record("RemoveTicks", ticks)
        self.AllTicks.remove(ticks)


# ---- the host's gateway ----

class Records(dict):
    """The gateway's map of records: None for a security without one."""

    def __missing__(self, key):
        return None


class ComHarbor:
    def __init__(self, cel):
        self.cqgCEL = cel


class Gateway:
    """Knows the securities in `known` (CQG symbol to security)."""

    def __init__(self, cel, known):
        self.comHarbor = ComHarbor(cel)
        self.known = dict(known)
        self.cqg_quotes = Records()
        self.cqg_orderbooks = Records()
        self.quotes = []
        self.orderbooks = []
        self.asked = []  # the symbols looked up, in order

    def get_zq_security_from_cqg_symbol(self, symbol):
        self.asked.append(symbol)
        return self.known.get(symbol)

    def process_quote(self, quote):
        self.quotes.append(quote)

    def process_orderbook(self, orderbook):
        self.orderbooks.append(orderbook)


ES = Security("ESZ5", "CME")
NQ = Security("NQZ5", "CME")


def make_wire(**cel_options):
    """A bound BrokerWire, its fake CQGCEL (answering as asked) and its gateway."""
    cel = CQGCEL(**cel_options)
    gateway = Gateway(cel, {"ESZ5": ES, "NQZ5": NQ})
    wire = brokerwire.BrokerWire()
    cel.sink = wire
    wire.Init(gateway)
    return wire, cel, gateway



# ---- the order of reads ----

class Reads:
    """A log of the reads and calls that a callback makes, in order.

    `early(name)` replaces the module global `name` by a stand-in that logs
    "<name> early" and then does what the original does; `Recorded` objects
    log each attribute read as "<label>.<attribute>", and a read listed in
    their `swaps` then rebinds a global to a stand-in logging "<name> late".
    A callback that reads a callee before its argument calls the early
    stand-in; one that reads it after calls the late one."""

    def __init__(self, monkeypatch, module=brokerwire):
        self.log = []
        self._patch = monkeypatch
        self._module = module
        self._originals = {}

    def _stand_in(self, name, when):
        original = self._originals.setdefault(name, getattr(self._module, name))

        def stand_in(*args, **kwargs):
            self.log.append(f"{name} {when}")
            return original(*args, **kwargs)

        return stand_in

    def early(self, *names):
        for name in names:
            self._patch.setattr(self._module, name, self._stand_in(name, "early"))

    def late(self, name):
        self._patch.setattr(self._module, name, self._stand_in(name, "late"))

    def clock(self, when):
        """Stands in for the module's datetime as far as now() goes."""
        log = self.log

        class Clock:
            @staticmethod
            def now():
                log.append("clock")
                return when

        self._patch.setattr(self._module, "datetime", Clock)

    def recorded(self, label, swaps=None, **attrs):
        return Recorded(self, label, attrs, swaps or {})


class Recorded:
    """An object whose attribute reads are logged; hashable by identity."""

    def __init__(self, reads, label, attrs, swaps):
        object.__setattr__(self, "_r", (reads, label, attrs, swaps))

    def __getattr__(self, name):
        reads, label, attrs, swaps = object.__getattribute__(self, "_r")
        if name not in attrs:
            raise AttributeError(name)
        reads.log.append(f"{label}.{name}")
        if name in swaps:
            reads.late(swaps[name])
        return attrs[name]
