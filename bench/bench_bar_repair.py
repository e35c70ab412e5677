"""Benchmark of BrokerWire.get_subscribe_bars_data over 100,000 bars with
scattered missing values, beside a plain loop that only reads the five values
of every bar. Prints nanoseconds per bar; asserts nothing.

Run after a build:  PYTHONPATH=standin /usr/bin/python3 bench/bench_bar_repair.py
"""
import datetime
import random
import time

from ostrel_trader.core.data import Bar
from ostrel_trader.gateways.cqg.wrapper import brokerwire

COUNT = 100_000
MISSING_SHARE = 0.02
ROUNDS = 7
INVALID = brokerwire.INVALID_VALUE
FIELDS = ("open", "high", "low", "close", "volume")


def make_bars(rng):
    start = datetime.datetime(2026, 1, 5, 9, 30)
    bars = []
    for i in range(COUNT):
        values = [INVALID if rng.random() < MISSING_SHARE else 100.0 + (i % 50) for _ in range(4)]
        volume = INVALID if rng.random() < MISSING_SHARE else i % 1000
        bars.append(Bar(datetime=start + datetime.timedelta(minutes=i), security="ESZ6", open=values[0],
                        high=values[1], low=values[2], close=values[3], volume=volume))
    return bars


def plain_loop(bars):
    for bar in bars:
        bar.open
        bar.high
        bar.low
        bar.close
        bar.volume


def new_wire():
    # Only the bar store is needed here.
    bw = brokerwire.BrokerWire.__new__(brokerwire.BrokerWire)
    bw.subscribe_bars_data = {}
    return bw


def timed(fn, arg):
    t0 = time.perf_counter_ns()
    fn(arg)
    return (time.perf_counter_ns() - t0) / COUNT


def main():
    # Each round times all three on one fresh list, so they meet the same memory.
    bw = new_wire()
    rng = random.Random(6)
    loop = first = second = float("inf")
    for _ in range(ROUNDS):
        bars = make_bars(rng)
        bw.subscribe_bars_data["ESZ6"] = bars
        loop = min(loop, timed(plain_loop, bars))
        first = min(first, timed(bw.get_subscribe_bars_data, "ESZ6"))  # repairs every missing value
        second = min(second, timed(bw.get_subscribe_bars_data, "ESZ6"))  # nothing left to repair
    missing = sum(getattr(bar, f) == INVALID for bar in make_bars(random.Random(6)) for f in FIELDS)
    print(f"bars: {COUNT}, missing values: {missing} ({MISSING_SHARE:.0%} of each value), best of {ROUNDS} rounds")
    print(f"plain loop reading the five values:    {loop:8.1f} ns/bar")
    print(f"get_subscribe_bars_data, first fetch:  {first:8.1f} ns/bar  ({first / loop:.2f}x the loop)")
    print(f"get_subscribe_bars_data, second fetch: {second:8.1f} ns/bar  ({second / loop:.2f}x the loop)")


if __name__ == "__main__":
    main()
