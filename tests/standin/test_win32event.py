"""Win32 events and waits on handles and on the message queue."""
import threading
import time

import pytest

import pythoncom
import win32event as we

ALL = we.QS_ALLEVENTS


@pytest.mark.parametrize("manual, initial, results", [
    (0, 0, [we.WAIT_TIMEOUT]),
    (0, 1, [we.WAIT_OBJECT_0, we.WAIT_TIMEOUT]),  # auto-reset: the first wait consumes the signal
    (1, 1, [we.WAIT_OBJECT_0, we.WAIT_OBJECT_0]),  # manual reset: stays signalled
])
def test_initial_state_and_reset_kind(manual, initial, results):
    event = we.CreateEvent(None, manual, initial, None)
    assert [we.MsgWaitForMultipleObjects((event,), 0, 0, ALL) for _ in results] == results


def test_set_and_reset_and_the_index_of_the_signalled_handle():
    first, second = we.CreateEvent(None, 1, 0, None), we.CreateEvent(None, 0, 0, None)
    we.SetEvent(second)
    assert we.MsgWaitForMultipleObjects((first, second), 0, 0, ALL) == we.WAIT_OBJECT_0 + 1
    we.SetEvent(first)
    we.ResetEvent(first)
    assert we.MsgWaitForMultipleObjects((first, second), 0, 0, ALL) == we.WAIT_TIMEOUT
    we.SetEvent(first)
    we.SetEvent(second)
    assert we.MsgWaitForMultipleObjects((first, second), 0, 0, ALL) == we.WAIT_OBJECT_0  # the lowest index wins
    assert we.WaitForSingleObject(second, 0) == we.WAIT_OBJECT_0


def test_a_finite_wait_times_out_after_its_time():
    event = we.CreateEvent(None, 0, 0, None)
    started = time.monotonic()
    assert we.MsgWaitForMultipleObjects((event,), 0, 150, ALL) == we.WAIT_TIMEOUT
    assert 0.14 <= time.monotonic() - started < 1.0


def test_input_in_the_queue_answers_after_the_handles():
    pythoncom.CoInitialize()
    event = we.CreateEvent(None, 0, 0, None)
    pythoncom._post(pythoncom._current_apartment(), lambda: None)
    assert we.MsgWaitForMultipleObjects((event,), 0, we.INFINITE, ALL) == we.WAIT_OBJECT_0 + 1
    assert we.MsgWaitForMultipleObjects((event,), 0, 0, 0) == we.WAIT_TIMEOUT  # no wake mask: the queue is not looked at
    we.SetEvent(event)
    assert we.MsgWaitForMultipleObjects((event,), 0, we.INFINITE, ALL) == we.WAIT_OBJECT_0  # a handle comes first
    pythoncom.PumpWaitingMessages()
    assert we.MsgWaitForMultipleObjects((event,), 0, 0, ALL) == we.WAIT_TIMEOUT
    pythoncom.CoUninitialize()


@pytest.mark.parametrize("wake", ["signal", "message"])
def test_an_infinite_wait_wakes_at_once(wake):
    pythoncom.CoInitialize()
    apartment = pythoncom._current_apartment()
    event = we.CreateEvent(None, 0, 0, None)

    def later():
        time.sleep(0.1)
        if wake == "signal":
            we.SetEvent(event)
        else:
            pythoncom._post(apartment, lambda: None)

    thread = threading.Thread(target=later)
    thread.start()
    started = time.monotonic()
    result = we.MsgWaitForMultipleObjects((event,), 0, we.INFINITE, ALL)
    waited = time.monotonic() - started
    thread.join()
    assert result == (we.WAIT_OBJECT_0 if wake == "signal" else we.WAIT_OBJECT_0 + 1)
    assert 0.09 <= waited < 0.5
    pythoncom.PumpWaitingMessages()
    pythoncom.CoUninitialize()


def test_named_events_are_shared_and_handles_are_checked():
    a = we.CreateEvent(None, 1, 0, "ostrel-test-event")
    assert we.CreateEvent(None, 1, 0, "ostrel-test-event") is a
    assert we.CreateEvent(None, 1, 0, None) is not a
    with pytest.raises(TypeError):
        we.SetEvent(42)
