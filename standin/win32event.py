"""Win32 event objects and waits (stand-in).

Events share the COM core's condition variable, so a wait can cover event
handles and the calling thread's message queue at once and wakes as soon
as either changes; no wait polls.
"""
import itertools
import time

import pythoncom

INFINITE = 0xFFFFFFFF
WAIT_OBJECT_0 = 0
WAIT_ABANDONED_0 = 0x80
WAIT_TIMEOUT = 258
WAIT_FAILED = 0xFFFFFFFF
QS_KEY = 0x0001
QS_MOUSEMOVE = 0x0002
QS_MOUSEBUTTON = 0x0004
QS_POSTMESSAGE = 0x0008
QS_TIMER = 0x0010
QS_PAINT = 0x0020
QS_SENDMESSAGE = 0x0040
QS_HOTKEY = 0x0080
QS_ALLPOSTMESSAGE = 0x0100
QS_ALLEVENTS = 0x04BF
QS_ALLINPUT = 0x04FF

_cond = pythoncom._cond
_handles = itertools.count(0x100, 4)
_named = {}


class PyHANDLE:
    """An event object: manual- or auto-reset, signalled or not."""

    __slots__ = ("handle", "manual_reset", "signalled", "name")

    def __init__(self, manual_reset, signalled, name):
        self.handle = next(_handles)
        self.manual_reset = bool(manual_reset)
        self.signalled = bool(signalled)
        self.name = name

    def __int__(self):
        return self.handle

    def __index__(self):
        return self.handle

    def __bool__(self):
        return True

    def __repr__(self):
        kind = "manual" if self.manual_reset else "auto"
        return f"<PyHANDLE:{self.handle} event, {kind}-reset, {'set' if self.signalled else 'clear'}>"


def CreateEvent(eventAttributes, bManualReset, bInitialState, name):
    """An event object; a name already in use answers the existing event."""
    with _cond:
        if name is not None and name in _named:
            return _named[name]
        event = PyHANDLE(bManualReset, bInitialState, name)
        if name is not None:
            _named[name] = event
        return event


def _event(handle):
    if not isinstance(handle, PyHANDLE):
        raise TypeError(f"The object is not a PyHANDLE object (got {type(handle).__name__})")
    return handle


def SetEvent(hEvent):
    event = _event(hEvent)
    with _cond:
        event.signalled = True
        _cond.notify_all()


def ResetEvent(hEvent):
    event = _event(hEvent)
    with _cond:
        event.signalled = False


def _signalled(handles, wait_all):
    """Under the lock: the wait result for the handles, consuming auto-reset events, or None."""
    if wait_all:
        if handles and all(h.signalled for h in handles):
            for h in handles:
                if not h.manual_reset:
                    h.signalled = False
            return WAIT_OBJECT_0
        return None
    for i, h in enumerate(handles):
        if h.signalled:
            if not h.manual_reset:
                h.signalled = False
            return WAIT_OBJECT_0 + i
    return None


def _wait(handles, wait_all, milliseconds, queue):
    handles = tuple(_event(h) for h in handles)
    deadline = None if milliseconds == INFINITE else time.monotonic() + max(0, milliseconds) / 1000.0
    with _cond:
        while True:
            result = _signalled(handles, wait_all)
            if result is not None:
                return result
            if queue is not None and queue:
                return WAIT_OBJECT_0 + len(handles)
            if deadline is None:
                _cond.wait()
            else:
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return WAIT_TIMEOUT
                _cond.wait(remaining)


def MsgWaitForMultipleObjects(handles, bWaitAll, milliseconds, wakeMask):
    """Wait until a handle is signalled (WAIT_OBJECT_0 + its index), input
    waits in the calling thread's queue (WAIT_OBJECT_0 + len(handles)) or the
    time runs out (WAIT_TIMEOUT)."""
    apartment = pythoncom._current_apartment()
    queue = apartment.queue if (apartment is not None and wakeMask) else None
    return _wait(handles, bWaitAll, milliseconds, queue)


def WaitForMultipleObjects(handles, bWaitAll, milliseconds):
    return _wait(handles, bWaitAll, milliseconds, None)


def WaitForSingleObject(handle, milliseconds):
    return _wait((handle,), False, milliseconds, None)
