"""One-minute bars from the simulated CQGCEL: the history, the rolling window,
unsubscribing, the repair of missing values, and fetching while bars come."""
import datetime
import threading

import pytest

from cqgcel import control
from ostrel_trader.core.data import Bar
from ostrel_trader.gateways.cqg.wrapper import brokerwire

from .conftest import Host

MINUTE = datetime.timedelta(minutes=1)
STEPS_PER_MINUTE = 12  # the market moves 5 s a step
FIELDS = ("open", "high", "low", "close", "volume")


@pytest.fixture(scope="module")
def host(simulator):
    shared = Host()
    yield shared
    shared.close()


def as_rows(bars):
    return [(b.datetime,) + tuple(getattr(b, f) for f in FIELDS) for b in bars]


def server_rows(host, symbol):
    """The server's completed bars as the host sees them: time stamps cut to the second."""
    return [(stamp.replace(microsecond=0),) + tuple(values) for stamp, *values in host.server_bars(symbol)]


def added(out, symbol):
    """The plain lines of bars added for the symbol since the last read."""
    return [line for who, line in out.lines() if who is None and f"code='{symbol}'" in line]


def test_a_minute_subscription_stores_all_but_the_forming_bar(host, out):
    security = host.security("CLEF27")
    host.sink.subscribe_bar("CLEF27", 10)
    assert out.lines() == [("host", "Create 1Min timed bars request for CLEF27"),
                           ("host", "Waiting for eventBarDone in subscribe_bar(CLEF27)..."),
                           ("host", "eventBarDone is done.")]
    bars = host.sink.subscribe_bars_data[security]
    assert len(bars) == 10 and all(type(b) is Bar and b.security == security for b in bars)
    assert as_rows(bars) == server_rows(host, "CLEF27")
    assert all(later.datetime - earlier.datetime == MINUTE for earlier, later in zip(bars, bars[1:]))
    assert bars[-1].datetime.tzinfo is None


def test_a_subscription_made_after_the_market_ran_holds_each_minute_once(connect):
    host = connect()
    host.step(5 * STEPS_PER_MINUTE // 2)  # two and a half minutes
    host.sink.subscribe_bar("GCEG27", 6)
    bars = host.sink.subscribe_bars_data[host.security("GCEG27")]
    assert [bar.datetime.strftime("%H:%M") for bar in bars] == ["09:26", "09:27", "09:28", "09:29", "09:30",
                                                                "09:31"]


def test_additions_roll_the_window_and_none_is_lost_when_several_come_at_once(connect, out):
    host = connect()  # its own, so that only this subscription's events count
    security = host.security("EPZ26")
    host.sink.subscribe_bar("EPZ26", 10)
    out.lines()
    host.step(STEPS_PER_MINUTE)  # exactly one minute completes
    bars = host.sink.subscribe_bars_data[security]
    printed = added(out, "EPZ26")
    assert len(printed) == 1 and printed[0] == "[2] OnTimedBarsAdded: " + str(bars[-1])
    assert len(bars) == 10 and as_rows(bars) == server_rows(host, "EPZ26")[-10:]

    # CQGCEL reports three completed minutes in one event.
    control.clear_log()
    control.withhold("TimedBarsAdded", times=2)
    host.step(3 * STEPS_PER_MINUTE)
    assert len(control.events("TimedBarsAdded")) == 1
    bars = host.sink.subscribe_bars_data[security]
    assert len(bars) == 10 and as_rows(bars) == server_rows(host, "EPZ26")[-10:]
    assert all(later.datetime - earlier.datetime == MINUTE for earlier, later in zip(bars, bars[1:]))
    assert added(out, "EPZ26") == [
        "[2] OnTimedBarsAdded: " + str(bar) for bar in bars[-3:]]


def test_unsubscribing_removes_the_bars_and_the_subscription(host, out):
    security = host.security("GCEG27")
    host.sink.subscribe_bar("GCEG27", 5)
    assert len(host.sink.subscribe_bars_data[security]) == 5
    out.lines()
    host.sink.unsubscribe_bar("GCEG27")
    assert out.lines() == [("host", "Successfully unsubscribe timedbar for GCEG27")]
    assert security not in host.sink.subscribe_bars_data
    assert host.sink.get_timedbars_from_cqg_symbol("GCEG27") is None
    assert host.server_bars("GCEG27") is None
    host.step(STEPS_PER_MINUTE)
    assert security not in host.sink.subscribe_bars_data
    assert added(out, "GCEG27") == []


def repaired(rows):
    """Missing values take the bar's before, a leading run the first present one."""
    invalid = brokerwire.INVALID_VALUE
    columns = []
    for values in zip(*rows):
        present = [v for v in values if v != invalid]
        last = present[0]
        column = []
        for v in values:
            last = v if v != invalid else last
            column.append(last)
        columns.append(column)
    return [tuple(row) for row in zip(*columns)]


def test_fetched_bars_have_their_missing_values_repaired(connect):
    control.configure(missing_rate=0.3)
    host = connect()
    security = host.security("EPZ26")
    host.sink.subscribe_bar("EPZ26", 40)
    raw = server_rows(host, "EPZ26")
    missing = sum(v == brokerwire.INVALID_VALUE for row in raw for v in row[1:])
    assert missing > 10
    assert as_rows(host.sink.subscribe_bars_data[security]) == raw  # stored as CQGCEL gave them

    bars = host.sink.get_subscribe_bars_data(security)
    assert bars is host.sink.subscribe_bars_data[security]
    assert as_rows(bars) == [(row[0],) + values for row, values in zip(raw, repaired([r[1:] for r in raw]))]
    assert host.sink.get_subscribe_bars_data(host.security("CLEF27")) is None  # not subscribed


def test_fetching_while_the_worker_adds_bars_loses_and_doubles_none(connect):
    control.configure(missing_rate=0.2)
    host = connect()
    security = host.security("ENQZ26")
    host.sink.subscribe_bar("ENQZ26", 15)
    invalid = brokerwire.INVALID_VALUE
    stop = threading.Event()
    seen = []
    errors = []

    def fetch():
        try:
            while not stop.is_set():
                bars = list(host.sink.get_subscribe_bars_data(security))
                times = [b.datetime for b in bars]
                assert len(bars) == 15, len(bars)
                assert all(b - a == MINUTE for a, b in zip(times, times[1:])), times
                assert not any(getattr(b, f) == invalid for b in bars for f in FIELDS)
                seen.append(times[-1])
        except BaseException as e:  # reported by the test's own thread
            errors.append(e)

    fetcher = threading.Thread(target=fetch, name="bar-fetcher")
    fetcher.start()
    try:
        for _ in range(20):  # every stored bar is replaced
            host.step(STEPS_PER_MINUTE)
    finally:
        stop.set()
        fetcher.join()
    assert not errors, errors
    assert len(set(seen)) > 5  # the fetches saw the window move
    assert as_rows(host.sink.subscribe_bars_data[security]) == server_rows(host, "ENQZ26")[-15:]
