"""Test doubles of the platform for the bar tests: a small CQGCEL with timed-bars
requests and collections, a worker thread that delivers its callbacks one at a
time, the host's gateway, and a BrokerWire subclass that supplies the lookups
which this branch does not hold yet."""
import dataclasses
import datetime
import queue
import threading

from ostrel_trader.gateways.cqg.wrapper import brokerwire

INVALID = -2147483648

@dataclasses.dataclass(frozen=True)
class Security:
    symbol: str
    exchange: str = "CME"


class Worker:
    """The COM worker: runs posted callbacks one at a time, in order."""

    def __init__(self):
        self._jobs = queue.Queue()
        self._thread = threading.Thread(target=self._run, name="cel_threadfunc", daemon=True)
        self._thread.start()

    def _run(self):
        while True:
            job = self._jobs.get()
            if job is None:
                return
            job()

    def post(self, fn, *args):
        """Queue fn(*args); returns at once with (done event, box of result or error)."""
        done = threading.Event()
        box = {}

        def job():
            try:
                box["result"] = fn(*args)
            except BaseException as e:  # handed to whoever waits
                box["error"] = e
            done.set()

        self._jobs.put(job)
        return done, box

    def call(self, fn, *args):
        """fn(*args) on the worker; waits for it and re-raises its error."""
        done, box = self.post(fn, *args)
        assert done.wait(10), "worker stuck"
        if "error" in box:
            raise box["error"]
        return box.get("result")

    def stop(self):
        self._jobs.put(None)
        self._thread.join(10)


class TimedBar:
    """A CQGTimedBar."""

    def __init__(self, timestamp, open=1.0, high=2.0, low=0.5, close=1.5, volume=10):
        self.Timestamp = timestamp
        self.Open, self.High, self.Low, self.Close, self.ActualVolume = open, high, low, close, volume
        self.ActualVolumeFractional = float(volume)
        self.CommodityVolumeFractional = float(volume) * 2
        self.ContractVolumeFractional = float(volume) * 3
        self.TickVolume = 7


def minute_bars(count, start=datetime.datetime(2026, 12, 18, 9, 30, 0, 400000), values=None):
    """`count` one-minute bars; values[i], if given, is (open, high, low, close, volume)."""
    bars = []
    for i in range(count):
        fields = values[i] if values else (100.0 + i, 101.0 + i, 99.0 + i, 100.5 + i, 10 + i)
        bars.append(TimedBar(start + datetime.timedelta(minutes=i), *fields))
    return bars


class TimedBarsRequest:
    """A timed-bars request: records every property set and IncludeOutput call."""

    Symbol = RangeStart = RangeEnd = HistoricalPeriod = IntradayPeriod = None
    DailyBarClose = UpdatesEnabled = SessionsFilter = None

    def __init__(self):
        object.__setattr__(self, "log", [])

    def __setattr__(self, name, value):
        self.log.append((name, value))
        object.__setattr__(self, name, value)

    def IncludeOutput(self, kind, flag):
        self.log.append(("IncludeOutput", kind, flag))


class TimedBars:
    """A CQGTimedBars collection: its request and its items, oldest first."""

    def __init__(self, request, items):
        self.Request = request
        self.items = list(items)

    @property
    def Count(self):
        return len(self.items)

    def Item(self, index):
        return self.items[index]


class CQGCEL:
    """The part of CQGCEL that bars use. `history[symbol]` is what a request
    for the symbol resolves with; with `resolve` false no resolution comes."""

    def __init__(self, worker):
        self.worker = worker
        self.sink = None
        self.history = {}
        self.resolve = True
        self.requests = []
        self.AllTimedBars = []
        self.removed = []

    def CreateTimedBarsRequest(self):
        request = TimedBarsRequest()
        self.requests.append(request)
        return request

    def RequestTimedBars(self, request):
        symbol = request.Symbol
        bars = TimedBars(request._oleobj_ if hasattr(request, "_oleobj_") else request,
                         self.history.get(symbol, []))
        self.AllTimedBars.append(bars)
        if self.resolve:
            self.worker.post(self.sink.OnTimedBarsResolved, bars, None)
        return None

    def RemoveTimedBars(self, bars):
        self.removed.append(bars)
        self.AllTimedBars.remove(bars)


class NoneMap(dict):
    def __missing__(self, key):
        return None


class ComHarborDouble:
    def __init__(self, cel):
        self.cqgCEL = cel


class Gateway:
    """The host's CQG gateway: symbol to security by `securities` (None when unknown)."""

    def __init__(self, cel, securities):
        self.comHarbor = ComHarborDouble(cel)
        self.securities = dict(securities)
        self.cqg_quotes = NoneMap()
        self.cqg_orderbooks = NoneMap()

    def get_zq_security_from_cqg_symbol(self, symbol):
        return self.securities.get(symbol)


class Wire(brokerwire.BrokerWire):
    """BrokerWire with its timed-bars lookup in Python over the fakes."""

    def get_timedbars_from_cqg_symbol(self, cqg_symbol):
        for bars in self.comHarbor.cqgCEL.AllTimedBars:
            if cqg_symbol in bars.Request.Symbol:
                return bars
        return None
