"""Bars: subscribing, the resolution fill, the rolling window, unsubscribing."""
import datetime
import re

import pytest
from win32com.client import constants

from ostrel_trader.core.data import Bar
from ostrel_trader.gateways.cqg.wrapper import brokerwire

import bars_fakes
from bars_fakes import INVALID, Security, TimedBar, minute_bars

ES = Security("ESZ6")
NQ = Security("NQZ6")


@pytest.fixture
def env(monkeypatch):
    # A wait ends as soon as its resolution comes; only a missing one lasts this long.
    monkeypatch.setattr(brokerwire, "TIMEOUT", 5)
    worker = bars_fakes.Worker()
    cel = bars_fakes.CQGCEL(worker)
    gateway = bars_fakes.Gateway(cel, {"ESZ6": ES, "NQZ6": NQ})
    bw = bars_fakes.Wire()
    bw.Init(gateway)
    cel.sink = bw

    class Env:
        pass

    e = Env()
    e.worker, e.cel, e.gateway, e.bw = worker, cel, gateway, bw
    yield e
    worker.stop()


def trace_lines(out):
    """The messages of the Trace lines in `out`, without the thread id."""
    return [m.group(1) for m in re.finditer(r"^\d+: (.*)$", out, re.M)]


def resolve(env, items, symbol="ESZ6", error=None):
    request = bars_fakes.TimedBarsRequest()
    object.__setattr__(request, "Symbol", symbol)
    bars = bars_fakes.TimedBars(request, items)
    env.worker.call(env.bw.OnTimedBarsResolved, bars, error)
    return bars


def expected_bar(item, security=ES):
    t = item.Timestamp
    return Bar(datetime=datetime.datetime(t.year, t.month, t.day, t.hour, t.minute, t.second), security=security,
               open=item.Open, high=item.High, low=item.Low, close=item.Close, volume=item.ActualVolume)


def test_one_minute_subscription_fills_rolls_forward_and_is_removed(env, capsys):
    history = minute_bars(6)
    env.cel.history["ESZ6"] = history
    assert env.bw.subscribe_bar("ESZ6", 5) is None
    assert trace_lines(capsys.readouterr().out) == [
        "Create 1Min timed bars request for ESZ6", "Waiting for eventBarDone in subscribe_bar(ESZ6)...",
        "eventBarDone is done."]
    assert env.bw.eventBarDone.is_set()
    stored = env.bw.subscribe_bars_data[ES]
    assert stored == [expected_bar(item) for item in history[:5]]
    assert type(stored) is list and type(stored[0]) is Bar

    # CQGCEL completes the open bar and starts a new one.
    timed_bars = env.cel.AllTimedBars[0]
    timed_bars.items.append(TimedBar(history[-1].Timestamp + datetime.timedelta(minutes=1)))
    env.worker.call(env.bw.OnTimedBarsAdded, timed_bars)
    new = expected_bar(history[5])
    assert capsys.readouterr().out == f"[2] OnTimedBarsAdded: {new}\n"
    assert env.bw.subscribe_bars_data[ES] is stored
    assert stored == [expected_bar(item) for item in history[1:6]]

    assert env.bw.unsubscribe_bar("ESZ6") is None
    assert env.cel.removed == [timed_bars]
    assert ES not in env.bw.subscribe_bars_data
    assert not env.bw.eventBarDone.is_set()
    assert trace_lines(capsys.readouterr().out) == ["Successfully unsubscribe timedbar for ESZ6"]


def test_unsubscribe_bar_is_the_hosts_safe_call_wrapper(env, capsys):
    wrapped = brokerwire.BrokerWire.__dict__["unsubscribe_bar"]
    assert wrapped.__wrapped__.__name__ == "unsubscribe_bar"
    assert wrapped.__wrapped__.__doc__ == "BrokerWire.unsubscribe_bar(self, cqg_symbol: str)"
    # An error inside is reported by the wrapper and the caller gets None.
    env.cel.history["ESZ6"] = minute_bars(3)
    env.bw.subscribe_bar("ESZ6", 2)
    env.cel.RemoveTimedBars = None
    capsys.readouterr()
    assert env.bw.unsubscribe_bar("ESZ6") is None
    captured = capsys.readouterr()
    assert "Error in unsubscribe_bar:" in captured.err and captured.out == ""
    assert len(env.bw.subscribe_bars_data[ES]) == 2 and env.bw.eventBarDone.is_set()


@pytest.mark.parametrize("call, period, range_end", [
    (lambda bw: bw.subscribe_bar("ESZ6", 100), ("IntradayPeriod", "pfds1Min"), -101),
    (lambda bw: bw.subscribe_bar("ESZ6", 100, "1Day"), ("HistoricalPeriod", "hpDaily"), -101),
    (lambda bw: bw.subscribe_bar(freq="1Day", lookback_period=0, cqg_symbol="ESZ6"), ("HistoricalPeriod", "hpDaily"),
     -1),
    (lambda bw: bw.subscribe_bar("ESZ6", 2.7), ("IntradayPeriod", "pfds1Min"), -3),
    (lambda bw: bw.subscribe_bar("ESZ6", -5), ("IntradayPeriod", "pfds1Min"), 4),
    (lambda bw: bw.subscribe_bar("ESZ6", True), ("IntradayPeriod", "pfds1Min"), -2),
])
def test_request_is_filled_in_order(env, call, period, range_end):
    env.cel.history["ESZ6"] = minute_bars(2)
    call(env.bw)
    (request,) = env.cel.requests
    assert request.log == [
        ("Symbol", "ESZ6"), ("RangeStart", 0), ("RangeEnd", range_end), (period[0], getattr(constants, period[1])),
        ("DailyBarClose", constants.dbcLastQuoteOrSettlement), ("UpdatesEnabled", True),
        ("IncludeOutput", constants.tbrContractVolume, True), ("IncludeOutput", constants.tbrCommodityVolume, True),
        ("SessionsFilter", "all")]
    assert type(request.RangeEnd) is int


@pytest.mark.parametrize("args, error, message", [
    (("ESZ6", 5, "5Min"), ValueError,
     "Parameter freq=5Min is Not supported. Only ('1Day', '1Min') are allowed."),
    (("ESZ6", 5, "1min"), ValueError,
     "Parameter freq=1min is Not supported. Only ('1Day', '1Min') are allowed."),
    (("ESZ6", "100"), TypeError, "Argument 'lookback_period' has incorrect type (expected int, got str)"),
    ((7, "100", 3), TypeError, "Argument 'lookback_period' has incorrect type (expected int, got str)"),
    ((7, 100, 3), TypeError, "Argument 'cqg_symbol' has incorrect type (expected str, got int)"),
    (("ESZ6", 100, None), TypeError, "Argument 'freq' has incorrect type (expected str, got NoneType)"),
])
def test_bad_arguments_fail_before_anything_is_traced_or_sent(env, capsys, args, error, message):
    env.bw.eventBarDone.set()
    with pytest.raises(error) as info:
        env.bw.subscribe_bar(*args)
    assert str(info.value) == message
    assert capsys.readouterr().out == ""
    assert env.cel.requests == [] and env.bw.eventBarDone.is_set()


def test_no_resolution_is_no_error(env, capsys, monkeypatch):
    monkeypatch.setattr(brokerwire, "TIMEOUT", 0.2)
    env.cel.resolve = False
    assert env.bw.subscribe_bar("ESZ6", 3) is None
    assert trace_lines(capsys.readouterr().out)[-1] == "eventBarDone is done."
    assert not env.bw.eventBarDone.is_set() and ES not in env.bw.subscribe_bars_data
    # A late resolution fills the list then.
    resolve(env, minute_bars(4))
    assert len(env.bw.subscribe_bars_data[ES]) == 3 and env.bw.eventBarDone.is_set()


def test_resolution_stores_all_but_the_last_item_and_cuts_the_time(env):
    items = minute_bars(5)
    items[2].Timestamp = datetime.datetime(2026, 12, 18, 10, 15, 59, 900000)
    items[3].Open = INVALID
    resolve(env, items)
    stored = env.bw.subscribe_bars_data[ES]
    assert stored == [expected_bar(item) for item in items[:4]]
    assert stored[2].datetime == datetime.datetime(2026, 12, 18, 10, 15, 59)
    assert stored[2].datetime.tzinfo is None and stored[3].open == INVALID


@pytest.mark.parametrize("items, error, stored", [
    (minute_bars(3), object(), "absent"),
    ([], None, "absent"),
    (minute_bars(1), None, []),
])
def test_resolutions_that_store_nothing_still_release_the_wait(env, items, error, stored):
    resolve(env, items, error=error)
    assert env.bw.eventBarDone.is_set()
    assert env.bw.subscribe_bars_data.get(ES, "absent") == stored


def test_second_resolution_leaves_a_filled_list_alone_and_refills_an_empty_one(env):
    resolve(env, minute_bars(1))
    assert env.bw.subscribe_bars_data[ES] == [] and env.bw.get_subscribe_bars_data(ES) is None
    resolve(env, minute_bars(4))
    stored = env.bw.subscribe_bars_data[ES]
    assert len(stored) == 3
    before = list(stored)
    env.bw.eventBarDone.clear()
    resolve(env, minute_bars(9, start=datetime.datetime(2026, 12, 19)))
    assert env.bw.subscribe_bars_data[ES] is stored and stored == before
    assert env.bw.eventBarDone.is_set()


def test_one_list_per_security_whatever_the_frequency(env):
    env.cel.history["ESZ6"] = minute_bars(4)
    env.bw.subscribe_bar("ESZ6", 3)
    env.bw.subscribe_bar("ESZ6", 3, "1Day")
    assert len(env.cel.AllTimedBars) == 2 and list(env.bw.subscribe_bars_data) == [ES]


def test_bars_of_an_unknown_symbol_are_kept_under_none(env, capsys):
    env.cel.history["ZZZ"] = minute_bars(3)
    env.bw.subscribe_bar("ZZZ", 2)
    assert [bar.security for bar in env.bw.subscribe_bars_data[None]] == [None, None]
    env.bw.unsubscribe_bar("ZZZ")
    assert None not in env.bw.subscribe_bars_data


def test_unsubscribe_without_a_subscription_does_nothing(env, capsys):
    env.bw.eventBarDone.set()
    assert env.bw.unsubscribe_bar("ESZ6") is None
    assert capsys.readouterr().out == "" and env.bw.eventBarDone.is_set() and env.cel.removed == []
    with pytest.raises(TypeError, match="Argument 'cqg_symbol' has incorrect type"):
        brokerwire.BrokerWire.unsubscribe_bar.__wrapped__(env.bw, b"ESZ6")


def test_unsubscribe_of_one_security_while_another_runs_keeps_the_other(env):
    env.cel.history.update(ESZ6=minute_bars(3), NQZ6=minute_bars(4))
    env.bw.subscribe_bar("ESZ6", 2)
    env.bw.subscribe_bar("NQZ6", 3)
    env.bw.unsubscribe_bar("ESZ6")
    assert list(env.bw.subscribe_bars_data) == [NQ] and len(env.bw.subscribe_bars_data[NQ]) == 3


class TestAddition:
    @pytest.fixture
    def timed(self, env):
        history = minute_bars(5)
        bars = resolve(env, history)
        return bars, list(env.bw.subscribe_bars_data[ES])

    def add(self, env, bars):
        env.worker.call(env.bw.OnTimedBarsAdded, bars)

    def test_a_bar_not_later_than_the_last_changes_nothing(self, env, timed, capsys):
        bars, before = timed
        # The collection's item before the last has the time of the last stored bar.
        bars.items.append(TimedBar(bars.items[-1].Timestamp, open=7.0))
        bars.items[-2] = TimedBar(bars.items[-3].Timestamp.replace(microsecond=0), open=99.0)
        self.add(env, bars)
        assert env.bw.subscribe_bars_data[ES] == before and capsys.readouterr().out == ""

    def test_count_below_two_is_ignored(self, env, capsys):
        bars = resolve(env, minute_bars(1))
        self.add(env, bars)
        assert env.bw.subscribe_bars_data[ES] == [] and capsys.readouterr().out == ""

    def test_several_new_items_all_enter_oldest_first(self, env, timed, capsys):
        bars, before = timed
        start = bars.items[-1].Timestamp
        bars.items += [TimedBar(start + datetime.timedelta(minutes=k), open=200.0 + k) for k in (1, 2, 3)]
        # Completed now: the old open bar (index 4) and the new ones at 5 and 6; 7 is open.
        self.add(env, bars)
        stored = env.bw.subscribe_bars_data[ES]
        entered = [expected_bar(item) for item in bars.items[4:7]]
        assert stored == before[3:] + entered
        assert capsys.readouterr().out == "".join(f"[2] OnTimedBarsAdded: {bar}\n" for bar in entered)

    def test_an_event_with_one_new_item_looks_at_the_item_before_the_last(self, env, timed, capsys):
        bars, before = timed
        bars.items.append(TimedBar(bars.items[-1].Timestamp + datetime.timedelta(minutes=1)))
        self.add(env, bars)
        assert env.bw.subscribe_bars_data[ES] == before[1:] + [expected_bar(bars.items[4])]
        assert capsys.readouterr().out.count("[2] OnTimedBarsAdded: ") == 1
        self.add(env, bars)  # delivered again: nothing new
        assert capsys.readouterr().out == ""

    def test_addition_without_a_list_fails(self, env):
        request = bars_fakes.TimedBarsRequest()
        object.__setattr__(request, "Symbol", "ESZ6")
        with pytest.raises(AssertionError, match=r"^We should have initiated data in OnTimedBarsResolved first!$"):
            self.add(env, bars_fakes.TimedBars(request, minute_bars(3)))
        assert env.bw.subscribe_bars_data == {}

    def test_addition_to_an_empty_list_keeps_it_empty(self, env, capsys):
        bars = resolve(env, minute_bars(1))
        bars.items += minute_bars(3, start=datetime.datetime(2026, 12, 18, 11))
        self.add(env, bars)
        assert env.bw.subscribe_bars_data[ES] == [] and capsys.readouterr().out == ""

    def test_updates_and_removals_change_nothing(self, env, timed):
        bars, before = timed
        bars.items[1] = TimedBar(bars.items[1].Timestamp, open=-1.0)
        assert env.worker.call(env.bw.OnTimedBarsUpdated, bars, 1) is None
        assert env.worker.call(env.bw.OnTimedBarsRemoved, bars, 1) is None
        assert env.bw.subscribe_bars_data[ES] == before


def test_dump_bar_traces_the_bar(env, capsys):
    bar = TimedBar(datetime.datetime(2026, 12, 18, 9, 30, 5), 1.25, 2, 0.5, 1.5, 10)
    assert env.bw.dumpBar(bar, index=3) is None
    assert trace_lines(capsys.readouterr().out) == [
        "Bar index: 3 Timestamp 2026-12-18 09:30:05 Open 1.25 High 2 Low 0.5 Close 1.5 ActualVolumeFractional 10.0 "
        "CommodityVolumeFractional 20.0 ContractVolumeFractional 30.0 TickVolume 7"]
