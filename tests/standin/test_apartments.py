"""Apartments: proxies served by the owner's pump, and what happens when it stops."""
import threading
import time

import pytest

import pythoncom
import win32event
import win32com.client
from conftest import WAIT


class Thing:
    """A plain automation object living in one apartment."""

    def __init__(self):
        self.Threads = ()
        self.Value = 1
        self.Children = [Child("a"), Child("b")]

    def Where(self):
        return threading.current_thread().name

    def Add(self, a, b):
        return a + b

    def Fail(self):
        raise ValueError("the thing broke")

    def Child(self, name):
        return Child(name)

    def Same(self, other):
        return other is self

    def __iter__(self):
        return iter(self.Children)


class Child:
    def __init__(self, name):
        self.Name = name

    def __call__(self, suffix):
        return self.Name + suffix + "@" + threading.current_thread().name


def owned(workers, **kw):
    """A worker owning a Thing, and a proxy of it for this thread."""
    def setup():
        thing = Thing()
        return thing, pythoncom.CoMarshalInterThreadInterfaceInStream(pythoncom.IID_IDispatch, thing)

    worker = workers(setup, **kw)
    pythoncom.CoInitialize()
    thing, stream = worker.result
    return worker, thing, win32com.client.Dispatch(
        pythoncom.CoGetInterfaceAndReleaseStream(stream, pythoncom.IID_IDispatch))


def in_thread(function):
    """Run function() on a new thread; answers (thread, box) with box["value"] or box["error"]."""
    box = {}

    def run():
        try:
            box["value"] = function()
        except BaseException as e:
            box["error"] = e

    thread = threading.Thread(target=run, name="caller")
    thread.start()
    return thread, box


def test_proxy_calls_run_on_the_owner_and_only_while_it_pumps(workers):
    worker, thing, proxy = owned(workers, pump=False, name="owner")
    caller, box = in_thread(lambda: proxy.Where())
    caller.join(0.3)
    assert caller.is_alive(), "a proxy call was served although the owner does not pump"
    worker.go.set()
    caller.join(WAIT)
    assert box == {"value": "owner"}
    assert proxy.add(2, 3) == 5  # names resolve regardless of case
    proxy.value = 7
    assert thing.Value == 7 and proxy.VALUE == 7
    pythoncom.CoUninitialize()


def test_results_that_are_objects_come_back_as_proxies(workers):
    worker, thing, proxy = owned(workers, name="owner")
    child = proxy.Child("x")
    assert isinstance(child._oleobj_, pythoncom.Proxy)
    assert child.Name == "x"
    assert [c.Name for c in proxy] == ["a", "b"]  # a collection iterates through the proxy
    assert proxy.Children is not thing.Children and isinstance(proxy.Children._oleobj_, pythoncom.Proxy)
    assert child("!") == "x!@owner"  # calling a proxied callable goes through it
    assert proxy.Same(proxy) is True  # a proxy handed back to its owner is the object itself
    assert proxy == win32com.client.Dispatch(proxy) and win32com.client.Dispatch(proxy) is proxy
    pythoncom.CoUninitialize()


def test_errors_cross_back_as_com_error_with_their_text(workers):
    worker, thing, proxy = owned(workers)
    with pytest.raises(pythoncom.com_error) as crossed:
        proxy.Fail()
    assert crossed.value.hresult == pythoncom.DISP_E_EXCEPTION
    assert crossed.value.excepinfo[2] == "the thing broke"
    assert "the thing broke" in str(crossed.value)
    with pytest.raises(AttributeError):
        proxy.NoSuchMember
    with pytest.raises(pythoncom.com_error) as local:  # the same rule inside the owner's apartment
        win32com.client.Dispatch(Thing()).Fail()
    assert local.value.args[:2] == crossed.value.args[:2] and local.value.excepinfo[2] == "the thing broke"
    pythoncom.CoUninitialize()


def test_the_owner_calling_its_own_proxy_runs_directly(workers):
    def setup():
        thing = Thing()
        stream = pythoncom.CoMarshalInterThreadInterfaceInStream(pythoncom.IID_IDispatch, thing)
        proxy = pythoncom.Proxy(pythoncom._current_apartment(), thing)
        return thing, stream, win32com.client.Dispatch(proxy).Where()

    worker = workers(setup, name="owner")
    thing, stream, where = worker.result
    assert where == "owner"
    pythoncom.CoInitialize()
    proxy = win32com.client.Dispatch(pythoncom.CoGetInterfaceAndReleaseStream(stream, pythoncom.IID_IDispatch))
    assert proxy.Where() == "owner"
    pythoncom.CoUninitialize()


@pytest.mark.parametrize("how", ["it left COM", "its thread ended"])
def test_a_call_to_an_owner_that_stopped_serving_fails_at_once(how):
    box = {}

    def owner():
        pythoncom.CoInitialize()
        box["stream"] = pythoncom.CoMarshalInterThreadInterfaceInStream(pythoncom.IID_IDispatch, Thing())
        if how == "it left COM":
            pythoncom.CoUninitialize()

    thread = threading.Thread(target=owner, name="owner")
    thread.start()
    thread.join(WAIT)
    pythoncom.CoInitialize()
    proxy = win32com.client.Dispatch(pythoncom.CoGetInterfaceAndReleaseStream(box["stream"],
                                                                              pythoncom.IID_IDispatch))
    started = time.monotonic()
    with pytest.raises(pythoncom.com_error) as failed:
        proxy.Where()
    assert time.monotonic() - started < 1.0
    assert failed.value.hresult == pythoncom.RPC_E_DISCONNECTED
    assert "'owner'" in failed.value.strerror and f"({how})" in failed.value.strerror
    pythoncom.CoUninitialize()


@pytest.mark.parametrize("how", ["it left COM", "its thread ended"])
def test_a_caller_blocked_when_the_owner_stops_is_released_with_com_error(how):
    leave = threading.Event()
    box, ready = {}, threading.Event()

    def owner():
        pythoncom.CoInitialize()
        box["stream"] = pythoncom.CoMarshalInterThreadInterfaceInStream(pythoncom.IID_IDispatch, Thing())
        ready.set()
        leave.wait(WAIT)  # never pumps
        if how == "it left COM":
            pythoncom.CoUninitialize()

    owner_thread = threading.Thread(target=owner, name="owner")
    owner_thread.start()
    ready.wait(WAIT)
    pythoncom.CoInitialize()
    proxy = win32com.client.Dispatch(pythoncom.CoGetInterfaceAndReleaseStream(box["stream"], pythoncom.IID_IDispatch))
    caller, result = in_thread(lambda: proxy.Where())
    caller.join(0.2)
    assert caller.is_alive()
    leave.set()
    caller.join(WAIT)
    owner_thread.join(WAIT)
    assert isinstance(result.get("error"), pythoncom.com_error)
    assert result["error"].hresult == pythoncom.RPC_E_DISCONNECTED and f"({how})" in result["error"].strerror
    pythoncom.CoUninitialize()


def test_a_stream_serves_one_unmarshalling(workers):
    def setup():
        return pythoncom.CoMarshalInterThreadInterfaceInStream(pythoncom.IID_IDispatch, Thing())

    stream = workers(setup).result
    pythoncom.CoInitialize()
    first = pythoncom.CoGetInterfaceAndReleaseStream(stream, pythoncom.IID_IDispatch)
    assert isinstance(first, pythoncom.Proxy)
    with pytest.raises(pythoncom.com_error) as again:
        pythoncom.CoGetInterfaceAndReleaseStream(stream, pythoncom.IID_IDispatch)
    assert again.value.hresult == pythoncom.E_INVALIDARG
    # unmarshalled in the owner's own apartment, the stream gives the object itself
    thing = Thing()
    assert pythoncom.CoGetInterfaceAndReleaseStream(
        pythoncom.CoMarshalInterThreadInterfaceInStream(pythoncom.IID_IDispatch, thing),
        pythoncom.IID_IDispatch) is thing
    pythoncom.CoUninitialize()


@pytest.mark.parametrize("operation", [
    lambda: pythoncom.CoMarshalInterThreadInterfaceInStream(pythoncom.IID_IDispatch, Thing()),
    lambda: win32com.client.Dispatch("CQG.CQGCEL.4"),
], ids=["marshal", "create"])
def test_com_operations_need_an_apartment(operation):
    with pytest.raises(pythoncom.com_error) as refused:
        operation()
    assert refused.value.hresult == pythoncom.CO_E_NOTINITIALIZED


def test_messages_are_served_in_order_and_a_quit_ends_pumping():
    pythoncom.CoInitialize()
    apartment = pythoncom._current_apartment()
    served = []
    for i in range(3):
        pythoncom._post(apartment, served.append, (i,))
    pythoncom.PostQuitMessage(0)
    pythoncom._post(apartment, served.append, ("after quit",))
    assert pythoncom.PumpWaitingMessages() == 1
    assert served == [0, 1, 2]
    assert pythoncom.PumpWaitingMessages() == 0
    assert served == [0, 1, 2, "after quit"]
    assert pythoncom.PumpWaitingMessages() == 0
    pythoncom.CoUninitialize()


@pytest.mark.parametrize("ending", ["shutdown", "quit"])
def test_the_shutdown_event_or_a_quit_message_ends_a_pump(workers, ending):
    worker = workers()
    if ending == "shutdown":
        win32event.SetEvent(worker.shutdown)
    else:
        pythoncom.PostThreadQuitMessage(worker.ident)
    worker.thread.join(WAIT)
    assert worker.ended == ending


def test_an_idle_pump_does_not_spin(workers):
    worker = workers()
    started = time.process_time()
    time.sleep(0.5)
    assert time.process_time() - started < 0.1
    worker.stop()


def test_nested_initialisation_needs_as_many_uninitialisations():
    assert pythoncom.CoInitialize() == pythoncom.S_OK
    assert pythoncom.CoInitialize() == pythoncom.S_FALSE
    pythoncom.CoUninitialize()
    assert pythoncom._current_apartment() is not None
    pythoncom.CoUninitialize()
    assert pythoncom._current_apartment() is None
