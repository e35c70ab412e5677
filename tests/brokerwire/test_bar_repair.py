"""Bar repair: the host's fetch fills missing values forwards, then backwards,
and refuses a list whose newest bar still lacks a value."""
import dataclasses
import datetime
import random
import sys
import threading
import time
import types

import pytest

from ostrel_trader.core.data import Bar
from ostrel_trader.gateways.cqg.wrapper import brokerwire

import bars_fakes
from bars_fakes import INVALID, Security, TimedBar

M = INVALID
ES = Security("ESZ6")
FIELDS = ("open", "high", "low", "close", "volume")
START = datetime.datetime(2026, 12, 18, 9, 30)


def bars_with(field, column):
    """Bars whose `field` runs through `column`; the other values are present."""
    bars = []
    for i, value in enumerate(column):
        values = dict(open=10.0 + i, high=11.0 + i, low=9.0 + i, close=10.5 + i, volume=100 + i)
        values[field] = value
        bars.append(Bar(datetime=START + datetime.timedelta(minutes=i), security=ES, **values))
    return bars


@pytest.fixture
def bw():
    return bars_fakes.Wire()


def fetch(bw, bars):
    bw.subscribe_bars_data[ES] = bars
    return bw.get_subscribe_bars_data(ES)


@pytest.mark.parametrize("field, column, repaired", [
    ("open", [M, M, 10, M, 12], [10, 10, 10, 10, 12]),  # the forward pass, then the leading run backwards
    ("high", [M, M, M, 7.5], [7.5, 7.5, 7.5, 7.5]),
    ("low", [3, M, M], [3, 3, 3]),
    ("close", [M, 4, M, 6, M], [4, 4, 4, 6, 6]),
    ("volume", [0, M, M], [0, 0, 0]),  # 0 is a value like any other
    ("volume", [M, 0, 5], [0, 0, 5]),
    ("open", [float(M), 4, float(M)], [4, 4, 4]),  # the same number as a float is missing too
    ("close", [M + 1, M], [M + 1, M + 1]),
])
def test_missing_values_come_from_the_nearest_neighbour(bw, field, column, repaired):
    bars = bars_with(field, column)
    before = [dataclasses.replace(bar) for bar in bars]
    assert fetch(bw, bars) is bars
    assert [getattr(bar, field) for bar in bars] == repaired
    for bar, old in zip(bars, before):  # every other value, and the record itself, stays
        assert dataclasses.replace(bar, **{field: getattr(old, field)}) == old


def test_each_value_is_repaired_on_its_own(bw):
    bars = bars_with("open", [M, 1.0, 2.0])
    bars[0].close, bars[2].volume = 5.0, M
    fetch(bw, bars)
    assert (bars[0].open, bars[0].close) == (1.0, 5.0)
    assert (bars[2].open, bars[2].volume) == (2.0, bars[1].volume)
    assert bars[2].volume is bars[1].volume  # the neighbour's value itself


def test_a_value_missing_everywhere_fails_after_repairing_the_rest(bw):
    bars = bars_with("volume", [M, M, M])
    bars[0].open = bars[2].high = M
    with pytest.raises(ValueError) as info:
        fetch(bw, bars)
    assert str(info.value) == f"The latest bar is INVALID: {bars[2]}."
    assert [bar.open for bar in bars] == [11.0, 11.0, 12.0]
    assert [bar.high for bar in bars] == [11.0, 12.0, 12.0]
    assert [bar.volume for bar in bars] == [M, M, M]


@pytest.mark.parametrize("field", FIELDS)
def test_one_bar_is_only_checked(bw, field):
    (bar,) = bars_with(field, [5])
    assert fetch(bw, [bar]) == [bars_with(field, [5])[0]]
    setattr(bar, field, M)
    with pytest.raises(ValueError, match=r"^The latest bar is INVALID: Bar\(datetime=.*\)\.$"):
        fetch(bw, [bar])


def test_the_stored_list_itself_is_returned_and_a_second_fetch_changes_nothing(bw):
    bars = bars_with("open", [M, 1.0, M, 3.0])
    first = fetch(bw, bars)
    values = [[getattr(bar, f) for f in FIELDS] for bar in first]
    second = bw.get_subscribe_bars_data(security=ES)
    assert second is first is bw.subscribe_bars_data[ES]
    assert [[getattr(bar, f) for f in FIELDS] for bar in second] == values
    second.pop()  # the host's change is the store's
    assert len(bw.subscribe_bars_data[ES]) == 3


def test_nothing_to_fetch_is_none(bw):
    assert bw.get_subscribe_bars_data(ES) is None
    bw.subscribe_bars_data[ES] = []
    assert bw.get_subscribe_bars_data(ES) is None
    bw.subscribe_bars_data[None] = bars_with("open", [1.0])
    assert bw.get_subscribe_bars_data(None) == bars_with("open", [1.0])
    with pytest.raises(TypeError, match=r"takes exactly 2 positional arguments \(1 given\)"):
        bw.get_subscribe_bars_data()


def test_a_value_that_cannot_be_read_propagates(bw):
    bars = bars_with("open", [M, 1.0])
    bars[1] = types.SimpleNamespace(open=1.0, high=2.0, low=0.5)
    with pytest.raises(AttributeError, match="close"):
        fetch(bw, bars)


def _get_open(self):
    time.sleep(0)
    return self.__dict__["open"]


def _set_open(self, value):
    self.__dict__["open"] = value


class YieldingBar(Bar):
    """A Bar whose `open` is Python code that gives the interpreter lock away,
    so that other threads run in the middle of a repair pass."""

    open = property(_get_open, _set_open)


def test_a_value_read_that_fetches_again_is_refused_not_deadlocked(bw):
    class Reentrant(Bar):
        @property
        def volume(self):
            return bw.get_subscribe_bars_data(ES) and self.__dict__["volume"]

        @volume.setter
        def volume(self, value):
            self.__dict__["volume"] = value

    bars = [Reentrant(datetime=START, security=ES, open=1, high=2, low=0, close=1, volume=3)]
    with pytest.raises(RuntimeError, match="already held by this thread"):
        fetch(bw, bars)
    bars[0].__class__ = Bar  # the guard was given back
    assert fetch(bw, bars) is bars


@pytest.mark.parametrize("bar_type", [Bar, YieldingBar])
def test_repair_and_fetch_while_the_worker_adds_bars(monkeypatch, capsys, bar_type):
    monkeypatch.setattr(brokerwire, "Bar", bar_type)
    switch = sys.getswitchinterval()
    sys.setswitchinterval(1e-4)
    worker = bars_fakes.Worker()
    try:
        cel = bars_fakes.CQGCEL(worker)
        bw = bars_fakes.Wire()
        bw.Init(bars_fakes.Gateway(cel, {"ESZ6": ES}))
        rng = random.Random(6)

        def item(minute):
            values = [M if rng.random() < 0.25 else float(minute * 10 + k) for k in range(5)]
            return TimedBar(START + datetime.timedelta(minutes=minute, seconds=0.5), *values)

        window, steps = 20, 60
        stream = [item(m) for m in range(window + 1)]
        request = bars_fakes.TimedBarsRequest()
        object.__setattr__(request, "Symbol", "ESZ6")
        timed_bars = bars_fakes.TimedBars(request, stream)
        worker.call(bw.OnTimedBarsResolved, timed_bars, None)

        def add_bars():
            for step in range(steps):
                for _ in range(1 + step % 3):
                    timed_bars.items.append(item(len(timed_bars.items)))
                bw.OnTimedBarsAdded(timed_bars)

        done, box = worker.post(add_bars)
        fetches = 0
        while not done.is_set() or fetches < 20:
            bars = bw.get_subscribe_bars_data(ES)
            snapshot = list(bars)
            assert len(snapshot) == window
            times = [bar.datetime for bar in snapshot]
            assert all(b - a == datetime.timedelta(minutes=1) for a, b in zip(times, times[1:]))
            fetches += 1
        assert done.wait(30) and "error" not in box, box.get("error")

        bars = bw.get_subscribe_bars_data(ES)
        completed = timed_bars.items[:-1]
        assert [bar.datetime for bar in bars] == [i.Timestamp.replace(microsecond=0) for i in completed[-window:]]
        for bar, source in zip(bars, completed[-window:]):
            for field, original in zip(FIELDS, (source.Open, source.High, source.Low, source.Close,
                                                source.ActualVolume)):
                value = getattr(bar, field)
                assert value != M and (original == M or value == original)
        printed = capsys.readouterr().out.count("[2] OnTimedBarsAdded: ")
        assert printed == len(completed) - window
    finally:
        worker.stop()
        sys.setswitchinterval(switch)


class Marker:
    """A stand-in for INVALID_VALUE that equals the missing-value number."""

    def __eq__(self, other):
        return other == M

    __hash__ = None


def test_invalid_value_is_held_while_a_read_rebinds_it(bw, monkeypatch):
    import weakref
    marker = Marker()
    monkeypatch.setattr(brokerwire, "INVALID_VALUE", marker)
    gone = weakref.ref(marker)
    del marker
    alive_after_rebind = []

    class Rebinding(Bar):
        @property
        def high(self):
            brokerwire.INVALID_VALUE = 12345  # the module lets go of the marker
            alive_after_rebind.append(gone() is not None)
            return self.__dict__["high"]

        @high.setter
        def high(self, value):
            self.__dict__["high"] = value

    bars = bars_with("open", [M, 1.0, M])
    bars[1] = Rebinding(**{f.name: getattr(bars[1], f.name) for f in dataclasses.fields(Bar)})
    assert fetch(bw, bars) is bars
    # The marker stayed in use for the whole fetch: every missing open was repaired.
    assert [bar.open for bar in bars] == [1.0, 1.0, 1.0]
    assert alive_after_rebind and all(alive_after_rebind) and gone() is None


class Doomed(int):
    """A value whose finaliser takes the bar store on another thread and
    waits for it: run while the store guard is held, that wait never ends."""

    joined = []  # for each finaliser: whether its fetch ended while it waited

    def __del__(self):
        other = bars_fakes.Wire()
        other.subscribe_bars_data[ES] = bars_with("open", [1.0])
        worker = threading.Thread(target=other.get_subscribe_bars_data, args=(ES,))
        worker.start()
        worker.join(10)
        Doomed.joined.append(not worker.is_alive())


class FreshValue(Bar):
    """A bar whose volume is a new object at every read."""

    @property
    def volume(self):
        return Doomed(self.__dict__["volume"])

    @volume.setter
    def volume(self, value):
        self.__dict__["volume"] = value


class OddMissing:
    """A missing value whose comparison answers a new object."""

    def __eq__(self, other):
        return Doomed(other == M)

    __hash__ = None


def doomed_missing_value(bars):
    bars[2].close = Doomed(M)  # the repair replaces it, dropping the bar's reference


def doomed_present_value(bars):
    bars[:] = [FreshValue(**{f.name: getattr(bar, f.name) for f in dataclasses.fields(Bar)}) for bar in bars]


def doomed_comparison_result(bars):
    bars[0].high = OddMissing()


def doomed_replaced_bar(bars):
    class Replacing(Bar):
        @property
        def open(self):
            bars[1] = Doomed(7)  # the pass stores its own bar back over it
            return self.__dict__["open"]

        @open.setter
        def open(self, value):
            self.__dict__["open"] = value

    bars[1] = Replacing(**{f.name: getattr(bars[1], f.name) for f in dataclasses.fields(Bar)})


@pytest.mark.parametrize("make_doomed", [doomed_missing_value, doomed_present_value, doomed_comparison_result,
                                         doomed_replaced_bar])
def test_what_a_pass_lets_go_of_is_released_after_the_guard(bw, make_doomed):
    Doomed.joined.clear()
    bars = bars_with("open", [M, 2.0, 3.0])
    make_doomed(bars)
    assert fetch(bw, bars) is bars
    del bars
    assert Doomed.joined, "no finaliser ran"
    assert all(Doomed.joined), "a finaliser waited on the bar store while the repair held it"


def test_a_list_shortened_in_the_backward_pass_is_an_index_error(bw):
    reads = []

    class Shortening(Bar):
        @property
        def open(self):
            reads.append(len(reads))
            if len(reads) == 2:  # the backward pass
                del bars[:]
            return self.__dict__["open"]

        @open.setter
        def open(self, value):
            self.__dict__["open"] = value

    bars = bars_with("open", [M, 5.0, 6.0])
    bars[0] = Shortening(**{f.name: getattr(bars[0], f.name) for f in dataclasses.fields(Bar)})
    with pytest.raises(IndexError, match="^list assignment index out of range$"):
        fetch(bw, bars)
    assert bars == [] and reads == [0, 1]
    assert fetch(bw, bars_with("open", [1.0])) is not None  # the guard was given back
