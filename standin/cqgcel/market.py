"""A deterministic market: a few futures whose prices walk in whole ticks.

Everything follows from the seed and the number of steps taken: each step
moves market time on by a fixed amount, makes one trade and a new best bid
and ask per instrument, and rolls one-minute and daily bars over when their
period ends.  History before the start is generated backwards from the
seed as well.  The market knows nothing of COM; the server reads it.
"""
import collections
import datetime
import random
from dataclasses import dataclass

import pytz

UTC = pytz.utc
MINUTE = 60
DAY = 86400


@dataclass(frozen=True)
class Contract:
    symbol: str
    full_name: str
    commodity: str
    description: str
    exchange: str
    tick: float
    base_price: float
    lot: int  # largest trade size
    point_value: float  # currency per point of price


UNIVERSE = (
    Contract("EPZ26", "F.US.EPZ26", "EP", "E-mini S&P 500, Dec 2026", "CME", 0.25, 6000.00, 40, 50.0),
    Contract("ENQZ26", "F.US.ENQZ26", "ENQ", "E-mini Nasdaq-100, Dec 2026", "CME", 0.25, 21000.00, 20, 20.0),
    Contract("CLEF27", "F.US.CLEF27", "CLE", "Crude Oil Light Sweet, Jan 2027", "NYMEX", 0.01, 70.00, 30, 1000.0),
    Contract("GCEG27", "F.US.GCEG27", "GCE", "Gold, Feb 2027", "COMEX", 0.10, 2400.00, 10, 100.0),
)

# time-zone constants of the type library -> zone
ZONES = {
    "tzChina": "Asia/Shanghai",
    "tzCentral": "America/Chicago",
    "tzEastern": "America/New_York",
    "tzGreenwich": "GMT",
    "tzPacific": "America/Los_Angeles",
    "tzMountain": "America/Denver",
    "tzJapan": "Asia/Tokyo",
}


def period_start(moment, period):
    """Start of the bar of `period` seconds that holds the aware UTC `moment`."""
    seconds = int(moment.timestamp())
    return datetime.datetime.fromtimestamp(seconds - seconds % period, UTC)


@dataclass
class Bar:
    start: datetime.datetime
    open: float
    high: float
    low: float
    close: float
    volume: int
    ticks: int


class Path:
    """One instrument's prices, ticks and bars."""

    def __init__(self, contract, seed, start, invalid_value, missing_rate):
        self.contract = contract
        self.seed = seed
        self.invalid_value = invalid_value
        self.missing_rate = missing_rate
        self.rng = random.Random(f"{seed}:{contract.symbol}:live")
        self.start = start
        self.last_n = round(contract.base_price / contract.tick)
        self.settlement_n = self.last_n - self.rng.randint(-20, 20)
        self.open_n = self.high_n = self.low_n = self.last_n
        self.bid_n, self.ask_n = self.last_n - 1, self.last_n
        self.trade_volume = self.rng.randint(1, contract.lot)
        self.bid_volume = self.rng.randint(1, 5 * contract.lot)
        self.ask_volume = self.rng.randint(1, 5 * contract.lot)
        self.time = start
        self.ticks = collections.deque(maxlen=1000)  # (tpt name, price, volume, time)
        self.forming = {p: Bar(period_start(start, p), self.last, self.last, self.last, self.last, 0, 0)
                        for p in (MINUTE, DAY)}
        self.done = {MINUTE: [], DAY: []}  # bars completed since the start
        self._history = {MINUTE: [], DAY: []}  # generated bars before the start, newest first
        self._anchor = {}  # period -> (start, true open) of the oldest generated bar
        # History ends where the market started, however far it has run since.
        self._origin = {p: (bar.start, bar.open) for p, bar in self.forming.items()}

    def price(self, n):
        return round(n * self.contract.tick, 6)

    @property
    def last(self):
        return self.price(self.last_n)

    def step(self, time):
        """One trade and a new best bid and ask at `time`; answers the periods whose bar completed."""
        rng = self.rng
        self.time = time
        self.last_n += rng.choice((-2, -1, -1, 0, 0, 1, 1, 2))
        self.trade_volume = rng.randint(1, self.contract.lot)
        self.bid_n = self.last_n - rng.randint(0, 1)
        self.ask_n = self.bid_n + 1
        self.bid_volume = rng.randint(1, 5 * self.contract.lot)
        self.ask_volume = rng.randint(1, 5 * self.contract.lot)
        self.high_n = max(self.high_n, self.last_n)
        self.low_n = min(self.low_n, self.last_n)
        for entry in (("tptBid", self.price(self.bid_n), self.bid_volume),
                      ("tptAsk", self.price(self.ask_n), self.ask_volume),
                      ("tptTrade", self.last, self.trade_volume)):
            self.ticks.append(entry + (time,))
        completed = []
        for period, bar in self.forming.items():
            start = period_start(time, period)
            if start != bar.start:
                self.done[period].append(bar)
                completed.append(period)
                self.forming[period] = Bar(start, self.last, self.last, self.last, self.last,
                                           self.trade_volume, 1)
            else:
                bar.high = max(bar.high, self.last)
                bar.low = min(bar.low, self.last)
                bar.close = self.last
                bar.volume += self.trade_volume
                bar.ticks += 1
        if DAY in completed:
            self.settlement_n, self.open_n = self.last_n, self.last_n
            self.high_n = self.low_n = self.last_n
        return completed

    def history(self, period, count):
        """The `count` latest completed bars, oldest first (before the start:
        generated, with missing values at the configured rate)."""
        done = self.done[period]
        before = max(0, count - len(done))
        generated = self._generate(period, before)
        return list(reversed(generated[:before])) + done[max(0, len(done) - count):]

    def _generate(self, period, count):
        bars = self._history[period]
        if len(bars) >= count:
            return bars
        while len(bars) < count:
            self._generate_chunk(period, bars)
        return bars

    def _generate_chunk(self, period, bars, size=256):
        chunk = len(bars) // size
        rng = random.Random(f"{self.seed}:{self.contract.symbol}:{period}:{chunk}")
        gaps = random.Random(f"{self.seed}:{self.contract.symbol}:{period}:gaps:{chunk}")
        scale = 1 if period == MINUTE else 8
        start, next_open = self._anchor.get(period) or self._origin[period]
        for _ in range(size):
            start = start - datetime.timedelta(seconds=period)
            close_n = round(next_open / self.contract.tick) + rng.randint(-1, 1) * scale
            open_n = close_n + rng.randint(-4, 4) * scale
            high_n = max(open_n, close_n) + rng.randint(0, 3) * scale
            low_n = min(open_n, close_n) - rng.randint(0, 3) * scale
            ticks = rng.randint(5, 12) * (1 if period == MINUTE else 1440)
            volume = ticks * rng.randint(1, self.contract.lot)
            values = [self.price(open_n), self.price(high_n), self.price(low_n), self.price(close_n), volume]
            for i in range(5):
                if gaps.random() < self.missing_rate:
                    values[i] = self.invalid_value
            bars.append(Bar(start, *values, ticks))
            next_open = self.price(open_n)
        self._anchor[period] = (start, next_open)


class Market:
    def __init__(self, seed, start, step_seconds, invalid_value=-2147483648, missing_rate=0.0,
                 universe=UNIVERSE):
        self.time = start
        self.step_seconds = step_seconds
        self.steps = 0
        self.paths = {contract.symbol: Path(contract, seed, start, invalid_value, missing_rate) for contract in universe}

    def contract(self, symbol):
        """The instrument a symbol or full name names, or None."""
        for path in self.paths.values():
            if symbol in (path.contract.symbol, path.contract.full_name):
                return path.contract
        return None

    def path(self, symbol):
        return self.paths[symbol]

    def step(self):
        """Move market time on by one step; answers {symbol: completed periods}."""
        self.steps += 1
        self.time = self.time + datetime.timedelta(seconds=self.step_seconds)
        return {symbol: path.step(self.time) for symbol, path in self.paths.items()}
