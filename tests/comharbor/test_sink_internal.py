"""SinkInternal: start-up and data errors reported to the environment."""
import threading

import pytest

from ostrel_trader.gateways.cqg.wrapper import ComHarbor


class Error:
    def __init__(self, code, description):
        self.Code, self.Description = code, description


class Unreadable:
    def __getattr__(self, name):
        raise AttributeError(f"no {name}")


@pytest.fixture
def sink(lines):
    sink = ComHarbor.SinkInternal()
    harbor = ComHarbor.ComHarbor()
    sink.Init(harbor.eventCELStarted, harbor)
    assert lines() == [("C", "Internal sink ctor")]
    return sink


def test_members_and_documentation():
    own = [k for k in vars(ComHarbor.SinkInternal) if k in ("__init__", "Init", "OnCELStarted", "OnDataError")]
    assert own == ["__init__", "Init", "OnCELStarted", "OnDataError"]
    assert ComHarbor.SinkInternal.Init.__doc__ == "SinkInternal.Init(self, eventCELStarted, comHarbor)"
    assert ComHarbor.SinkInternal.OnIdle is ComHarbor.CELSinkBase.OnIdle


def test_init_keeps_the_event_and_the_environment(sink):
    assert list(vars(sink)) == ["eventCELStarted", "comHarbor"]
    assert isinstance(sink.eventCELStarted, threading.Event)


def test_started_releases_the_wait_every_time(sink, lines):
    for _ in range(2):
        assert sink.OnCELStarted() is None
        assert sink.eventCELStarted.is_set()
    assert lines() == [("C", "SinkInternal: CELStarted!")] * 2
    assert sink.comHarbor.errorHappened is False


@pytest.mark.parametrize("error,line", [
    (Error(5, "D"), "SinkInternal: OnDataError: Code: 5 Description: D"),
    (Error("E7", 3.5), "SinkInternal: OnDataError: Code: E7 Description: 3.5"),
    (None, None),
])
def test_data_error_is_recorded_and_releases_the_wait(sink, lines, error, line):
    assert sink.OnDataError(error, "description is not used") is None
    assert sink.comHarbor.errorHappened is True and sink.eventCELStarted.is_set()
    assert lines() == ([("C", line)] if line else [])


def test_an_unreadable_error_object_is_still_recorded_and_reported(sink, lines):
    with pytest.raises(AttributeError, match="no Code"):
        sink.OnDataError(Unreadable(), None)
    assert sink.comHarbor.errorHappened is True and sink.eventCELStarted.is_set()
    assert lines() == []
