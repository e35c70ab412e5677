"""The bar repair of brokerwire (BrokerWire.get_subscribe_bars_data) over a
long list of bars with scattered missing values, measured per bar in one
run beside two others:

  module (C++)       the module's fetch;
  plain-Python peer  the same steps written in plain Python (peer.py): the
                     forward and the backward pass, each reading the bar and
                     its neighbour value by value, then the check of the
                     newest bar;
  floor              only what the behaviour requires of the records: each
                     of the five values of every bar read once, and each
                     missing value that can be filled written once.

"repaired bar" fetches a list that has just been filled (2 % of each value
missing); "already repaired" fetches it again, with nothing left to repair.
Figures are per bar, as time and, with --instructions, as instruction
counts under valgrind's callgrind (over a shorter list), with the ratios.
Before it measures, the benchmark checks that the module and the peer leave
the same values.

Run after a build (from the top of the tree):

    PYTHONPATH=build/stage /usr/bin/python3 bench/bench_bar_repair.py [--instructions] [--bars N]

It prints figures and asserts nothing about time.
"""
import datetime
import random
import sys

from ostrel_trader.core.data import Bar
from ostrel_trader.gateways.cqg.wrapper import brokerwire

import benchlib
import peer

MISSING_SHARE = 0.02
FIELDS = ("open", "high", "low", "close", "volume")
INVALID = brokerwire.INVALID_VALUE
KEY = "ESZ6"
TIMED_BARS = 100_000  # per timed fetch (--bars)
COUNTED_BARS = 10_000  # per fetch under callgrind


def make_bars(rng, count):
    start = datetime.datetime(2026, 1, 5, 9, 30)
    bars = []
    for i in range(count):
        values = [INVALID if rng.random() < MISSING_SHARE else 100.0 + (i % 50) for _ in range(4)]
        volume = INVALID if rng.random() < MISSING_SHARE else i % 1000
        bars.append(Bar(datetime=start + datetime.timedelta(minutes=i), security=KEY, open=values[0],
                        high=values[1], low=values[2], close=values[3], volume=volume))
    return bars


def repair_plan(bars):
    """(bar, field, value) for each missing value that the repair fills: the
    nearest present value before it, else the nearest after it."""
    plan = []
    for name in FIELDS:
        values = [getattr(bar, name) for bar in bars]
        present = [i for i, v in enumerate(values) if v != INVALID]
        if not present:
            continue
        last = None
        for i, v in enumerate(values):
            if v != INVALID:
                last = v
            elif last is not None:
                plan.append((bars[i], name, last))
        first = values[present[0]]
        plan.extend((bars[i], name, first) for i in range(present[0]))
    return plan


def floor_fetch(bars, plan):
    for bar in bars:
        bar.open
        bar.high
        bar.low
        bar.close
        bar.volume
    for bar, name, value in plan:
        setattr(bar, name, value)


def module_wire():
    wire = brokerwire.BrokerWire()  # only the bar store is needed here
    wire.subscribe_bars_data = {}
    return wire


class Fresh:
    """Fresh lists for each variant, made before anything is measured."""

    def __init__(self, count, lists):
        rng = random.Random(6)
        self.module = [make_bars(rng, count) for _ in range(lists)]
        rng = random.Random(6)
        self.peer = [make_bars(rng, count) for _ in range(lists)]
        rng = random.Random(6)
        self.floor = [make_bars(rng, count) for _ in range(lists)]
        self.plans = [repair_plan(bars) for bars in self.floor]

    def calls(self, i):
        """The three fetches of round i, each of a fresh list."""
        wire, other = module_wire(), peer.PeerWire(None)
        wire.subscribe_bars_data[KEY] = self.module[i]
        other.subscribe_bars_data[KEY] = self.peer[i]
        bars, plan = self.floor[i], self.plans[i]
        return {"module": lambda: wire.get_subscribe_bars_data(KEY),
                "peer": lambda: other.get_subscribe_bars_data(KEY),
                "floor": lambda: floor_fetch(bars, plan)}


class RepairCase(benchlib.Case):
    """Each call fetches a list that has not been repaired yet."""

    def __init__(self):
        super().__init__("repaired bar", "bar", TIMED_BARS, None, 4, counts=(1, 3, 1), counted_items=COUNTED_BARS)

    def measure(self, calls, blocks):
        fresh = Fresh(self.items, blocks)
        best = dict.fromkeys(benchlib.VARIANTS, float("inf"))
        for i in range(blocks):
            made = fresh.calls(i)
            for v, ns in zip(benchlib.VARIANTS, benchlib.best_ns([made[v] for v in benchlib.VARIANTS], 1, 1)):
                best[v] = min(best[v], ns)
        return best

    def work(self, variant, calls, warm):
        high = self.counts[1]
        fresh = Fresh(COUNTED_BARS, warm + high)  # the same set-up whatever `calls` is
        for i in range(warm + calls):
            fresh.calls(i)[variant]()


class RepairedCase(benchlib.Case):
    """Each call fetches the same list again: nothing left to repair."""

    def __init__(self):
        super().__init__("already repaired", "bar", TIMED_BARS, None, None, counts=(2, 6, 1),
                         counted_items=COUNTED_BARS)

    def prepare(self):
        fresh = Fresh(self.items, 1)
        made = fresh.calls(0)
        for v in benchlib.VARIANTS:
            made[v]()
        bars = fresh.floor[0]
        made["floor"] = lambda: floor_fetch(bars, ())
        return made

    def measure(self, calls, blocks):
        return super().measure(1, blocks)

    def work(self, variant, calls, warm):
        self.items = COUNTED_BARS  # prepare() makes a list of this length
        super().work(variant, calls, warm)


def check():
    fresh = Fresh(2_000, 1)
    made = fresh.calls(0)
    for v in benchlib.VARIANTS:
        made[v]()
    values = {v: [tuple(getattr(bar, f) for f in FIELDS) for bar in getattr(fresh, v)[0]]
              for v in benchlib.VARIANTS}
    if values["module"] != values["peer"] or values["module"] != values["floor"]:
        raise SystemExit("the module, the peer and the floor leave different values")
    print("checked: the module, the peer and the floor leave the same values")


if __name__ == "__main__":
    if "--bars" in sys.argv:
        at = sys.argv.index("--bars")
        TIMED_BARS = int(sys.argv[at + 1])
        del sys.argv[at:at + 2]
    note = None
    if "--worker" not in sys.argv:
        missing = sum(getattr(bar, f) == INVALID for bar in make_bars(random.Random(6), TIMED_BARS) for f in FIELDS)
        note = f"{TIMED_BARS:,} bars a fetch ({COUNTED_BARS:,} under callgrind), {missing:,} values missing"
    benchlib.main([RepairCase(), RepairedCase()], "brokerwire bar repair", 1, 7, check=check, note=note)
