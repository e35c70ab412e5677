"""The COM environment: worker thread, marshalled proxy, configuration,
start-up, shutdown and the message pump."""
import threading
import time

import pytest

import pythoncom
import win32com.client
import win32event
from cqgcel import control
from win32com.client import constants

from ostrel_trader.gateways.cqg.wrapper import ComHarbor

STARTUP_WORKER = [
    "COM framework is initializing...", "COM framework is initialized!", "CQG.CQGCEL.4 creation...",
    "CQG.CQGCEL.4 created!", "Marshal CQGCEL in stream", "CQGCEL is marshaled in stream",
    "Internal sink subscription to events", "Internal sink ctor", "Internal sink subscribed",
    "Sink subscription to events", "Sink subscribed", "Internal sink is initialized", "Starting message pumping..",
]
STARTUP_CALLER = [
    "Waiting for CQGCEL creation..", "CQGCEL is created!", "Marshaled CQGCEL from stream",
    "CQGCEL is marshaled from stream!", "CQGCEL default configuring...", "Startup CQGCEL..",
    "Waiting for CQGCEL start..", "CQGCEL has started.",
]
class RecordingSink(ComHarbor.CELSinkBase):
    """A caller's sink that notes where it was built and what it got."""

    def __init__(self):
        self.built_on = threading.current_thread().name
        self.events = []

    def OnCELStarted(self):
        self.events.append("CELStarted")

    def OnDataError(self, cqgError, errorDescription):
        self.events.append(("DataError", errorDescription))


SHUTDOWN = [("C", "CQGCEL is being shut down.."), ("W", "COM framework is uninitializing..."),
            ("W", "COM framework is uninitialized!"), ("C", "CQGCEL is shut down.")]


def test_environment_is_built_without_a_worker_or_com():
    harbor = ComHarbor.ComHarbor()
    assert list(vars(harbor)) == ["eventCELStarted", "eventAllPrepared", "shutdownEvent", "errorHappened"]
    assert not harbor.eventCELStarted.is_set() and not harbor.eventAllPrepared.is_set()
    assert harbor.errorHappened is False
    assert [t.name for t in threading.enumerate() if t.name == "cel_threadfunc"] == []
    assert control.calls() == []


def test_members_and_their_documentation():
    members = [k for k in vars(ComHarbor.ComHarbor) if not k.startswith("__") or k == "__init__"]
    assert members == ["__init__", "Init", "threadedFunction", "pumpMessages", "apiConfigurationSet",
                       "startupCel", "Shutdown", "SetError"]
    assert ComHarbor.ComHarbor.Init.__doc__ == "ComHarbor.Init(self, sinkType, customAPIConfiguration)"
    assert ComHarbor.ComHarbor.__bases__ == (object,)
    assert issubclass(ComHarbor.SinkInternal, ComHarbor.CELSinkBase)


def test_normal_start_up_and_shutdown(environment, lines):
    harbor = environment()
    sink = harbor.Init(RecordingSink, None)
    assert isinstance(sink, RecordingSink) and sink is harbor.sink
    assert sink.built_on == "cel_threadfunc" and harbor.thread.name == "cel_threadfunc"
    assert harbor.errorHappened is False
    out = lines()
    assert [text for who, text in out if who == "W" and text != "SinkInternal: CELStarted!"] == STARTUP_WORKER
    assert [text for who, text in out if who == "C"] == STARTUP_CALLER
    texts = [text for _, text in out]
    assert texts.index("Internal sink is initialized") < texts.index("CQGCEL is created!")
    assert texts.index("Startup CQGCEL..") < texts.index("SinkInternal: CELStarted!") < texts.index(
        "CQGCEL has started.")
    assert [c.name for c in control.calls() if c.name.startswith("APIConfiguration.")] == [
        "APIConfiguration.CollectionsThrowException", "APIConfiguration.NewInstrumentChangeMode",
        "APIConfiguration.ReadyStatusCheck", "APIConfiguration.TimeZoneCode",
        "APIConfiguration.IncludeOrderTransactions", "APIConfiguration.UseOrderSide"]
    configured = {c.name.split(".")[1]: c.args[0] for c in control.calls() if c.name.startswith("APIConfiguration.")}
    assert configured == {"CollectionsThrowException": False, "NewInstrumentChangeMode": True,
                          "ReadyStatusCheck": 0, "TimeZoneCode": constants.tzChina,
                          "IncludeOrderTransactions": True, "UseOrderSide": True}
    assert type(configured["ReadyStatusCheck"]) is int

    harbor.Shutdown()
    assert lines() == SHUTDOWN
    assert not harbor.thread.is_alive()


def test_the_hook_runs_once_after_the_defaults(environment, lines):
    seen = []

    def hook(configuration):
        seen.append((configuration.TimeZoneCode, [c.name for c in control.calls()][-1]))
        configuration.TimeZoneCode = constants.tzEastern
        return "ignored"

    harbor = environment()
    harbor.Init(RecordingSink, hook)
    assert seen == [(constants.tzChina, "APIConfiguration.UseOrderSide")]
    texts = [text for who, text in lines() if who == "C"]
    assert texts[texts.index("CQGCEL default configuring...") + 1] == "CQGCEL custom configuring..."
    assert harbor.cqgCEL.APIConfiguration.TimeZoneCode == constants.tzEastern
    harbor.Shutdown()


def test_a_hook_that_raises_fails_init_and_shutdown_still_stops_the_worker(environment, lines):
    def hook(configuration):
        raise ValueError("bad configuration")

    harbor = environment()
    with pytest.raises(ValueError, match="bad configuration"):
        harbor.Init(RecordingSink, hook)
    assert "Startup CQGCEL.." not in [text for _, text in lines()]
    assert harbor.thread.is_alive()  # still pumping
    harbor.Shutdown()
    assert not harbor.thread.is_alive()


def test_a_data_error_answering_startup(environment, lines):
    control.startup_error(5, "no market data")
    harbor = environment()
    sink = harbor.Init(RecordingSink, None)
    assert isinstance(sink, RecordingSink) and harbor.errorHappened is True
    out = lines()
    assert ("W", "SinkInternal: OnDataError: Code: 5 Description: no market data") in out
    caller = [text for who, text in out if who == "C"]
    assert caller[-2:] == ["CQGCEL has started.", "Error happened during CQGCEL start up!"]
    harbor.Shutdown()


def test_a_data_error_without_an_error_object(environment, lines):
    control.startup_error(5, "no market data", error_object=False)
    harbor = environment()
    harbor.Init(RecordingSink, None)
    assert harbor.errorHappened is True
    assert not [text for _, text in lines() if text.startswith("SinkInternal: OnDataError")]
    harbor.Shutdown()


def test_a_late_data_error_only_sets_the_flag(environment, lines):
    harbor = environment()
    harbor.Init(RecordingSink, None)
    lines()
    control.fire("DataError", control.error(9, "feed lost"), "feed lost")
    control.sync()
    assert harbor.errorHappened is True
    assert lines() == [("W", "SinkInternal: OnDataError: Code: 9 Description: feed lost")]
    harbor.Shutdown()


# The worker ends with its error, which goes on to the thread's own handling.
WORKER_ENDS_WITH_ERROR = pytest.mark.filterwarnings("ignore::pytest.PytestUnhandledThreadExceptionWarning")


@WORKER_ENDS_WITH_ERROR
def test_cqgcel_not_registered_fails_init_instead_of_hanging(environment, lines):
    control.unregister()
    harbor = environment()
    with pytest.raises(RuntimeError, match="cel_threadfunc.*ended before CQGCEL was created") as error:
        harbor.Init(RecordingSink, None)
    assert isinstance(error.value.__cause__, pythoncom.com_error)
    worker = [text for who, text in lines() if who == "W"]
    assert worker[-1] == "CQG.CQGCEL.4 creation..."
    assert not harbor.eventAllPrepared.is_set() and not harbor.thread.is_alive()


def test_a_worker_that_ends_during_start_up_fails_init(environment, lines):
    control.withhold("CELStarted")

    def quit_once_started_up():
        deadline = time.monotonic() + 10
        while not control.calls("Startup") and time.monotonic() < deadline:
            time.sleep(0.01)
        pythoncom.PostThreadQuitMessage(harbor.thread.ident)

    def end_the_pump_soon(configuration):
        # Once Startup has been served, the worker's pump meets a quit message.
        threading.Thread(target=quit_once_started_up).start()

    harbor = environment()
    with pytest.raises(RuntimeError, match="ended before CQGCEL started"):
        harbor.Init(RecordingSink, end_the_pump_soon)
    assert not harbor.thread.is_alive()
    assert [text for _, text in lines()][-2:] == ["COM framework is uninitializing...", "COM framework is uninitialized!"]


def test_shutdown_before_init_and_after_a_failed_unmarshalling(environment, monkeypatch, lines):
    with pytest.raises(AttributeError):
        ComHarbor.ComHarbor().Shutdown()
    assert lines() == [("C", "CQGCEL is being shut down..")]

    def refuse(stream, iid):
        raise pythoncom.com_error(-2147467259, "unmarshalling failed", None, None)

    monkeypatch.setattr(pythoncom, "CoGetInterfaceAndReleaseStream", refuse)
    harbor = environment()
    with pytest.raises(pythoncom.com_error):
        harbor.Init(RecordingSink, None)
    assert harbor.thread.is_alive()
    with pytest.raises(AttributeError, match="cqgCEL"):
        harbor.Shutdown()
    assert not harbor.thread.is_alive()


def test_init_counts_its_arguments_before_anything_starts(lines):
    harbor = ComHarbor.ComHarbor()
    with pytest.raises(TypeError) as error:
        harbor.Init(RecordingSink)
    assert str(error.value) == "Init() takes exactly 3 positional arguments (2 given)"
    assert not hasattr(harbor, "thread") and lines() == []


def test_pump_ends_on_the_shutdown_signal_and_on_a_quit_message():
    harbor = ComHarbor.ComHarbor()
    win32event.SetEvent(harbor.shutdownEvent)
    assert harbor.pumpMessages() is None
    pythoncom.PostQuitMessage(0)
    assert harbor.pumpMessages() is None


def test_pump_refuses_an_unexpected_wait_result(monkeypatch):
    harbor = ComHarbor.ComHarbor()
    monkeypatch.setattr(win32event, "MsgWaitForMultipleObjects", lambda *args: win32event.WAIT_TIMEOUT)
    with pytest.raises(RuntimeError, match="^unexpected win32wait return value$"):
        harbor.pumpMessages()


def test_set_error():
    harbor = ComHarbor.ComHarbor()
    assert harbor.SetError() is None and harbor.errorHappened is True


class BrokenSink:
    def __init__(self):
        raise LookupError("sink refused")


def refuse(*args):
    raise pythoncom.com_error(-2147467259, "refused", None, None)


@WORKER_ENDS_WITH_ERROR
@pytest.mark.parametrize("fail,sink,before,last_worker_line", [
    (lambda mp: mp.setattr(pythoncom, "CoInitialize", refuse), None, "created", "COM framework is initializing..."),
    (lambda mp: mp.setattr(pythoncom, "CoMarshalInterThreadInterfaceInStream", refuse), None, "prepared",
     "Marshal CQGCEL in stream"),
    (lambda mp: mp.setattr(win32com.client, "WithEvents", refuse), None, "prepared",
     "Internal sink subscription to events"),
    (lambda mp: None, BrokenSink, "prepared", "Sink subscription to events"),
    (lambda mp: mp.setattr(ComHarbor.SinkInternal, "Init", refuse), None, "prepared", "Sink subscribed"),
])
def test_a_worker_that_ends_says_where(environment, lines, monkeypatch, fail, sink, before, last_worker_line):
    fail(monkeypatch)
    harbor = environment()
    with pytest.raises(RuntimeError) as error:
        harbor.Init(sink or RecordingSink, None)
    cause = error.value.__cause__
    assert str(error.value) == f'CQGCEL worker "cel_threadfunc" ended before CQGCEL was {before}: {cause}'
    assert cause is harbor.workerError
    assert [text for who, text in lines() if who == "W"][-1] == last_worker_line
    assert not harbor.thread.is_alive()


def test_a_second_init_starts_nothing(environment, lines, monkeypatch):
    harbor = environment()
    harbor.Init(RecordingSink, None)
    worker, running = harbor.thread, threading.active_count()
    lines()
    with pytest.raises(RuntimeError, match="^ComHarbor.Init: this environment was started already$"):
        harbor.Init(RecordingSink, None)
    assert harbor.thread is worker and threading.active_count() == running and lines() == []
    harbor.Shutdown()
    assert not worker.is_alive()

    # Also after a first Init that failed half-way, with its worker pumping.
    monkeypatch.setattr(pythoncom, "CoGetInterfaceAndReleaseStream", refuse)
    failed = environment()
    with pytest.raises(pythoncom.com_error):
        failed.Init(RecordingSink, None)
    worker = failed.thread
    with pytest.raises(RuntimeError, match="started already"):
        failed.Init(RecordingSink, None)
    assert failed.thread is worker and worker.is_alive()
