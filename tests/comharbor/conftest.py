"""Fixtures for the COM environment: a clean simulated platform per test,
the host thread in COM, and the trace lines split by thread."""
import re
import threading
import time

import pytest

import pythoncom
from cqgcel import control

from ostrel_trader.gateways.cqg.wrapper import ComHarbor

TRACE = re.compile(r"(\d+): (.*)")


@pytest.fixture(autouse=True)
def platform():
    """The simulator's defaults with a market moved only by control.step();
    the test thread in COM. Afterwards no thread of the test may still run."""
    before = set(threading.enumerate())
    control.reset()
    control.configure(interval=0)
    pythoncom.CoInitialize()
    yield
    while pythoncom._current_apartment() is not None:
        pythoncom.CoUninitialize()
    control.reset()
    deadline = time.monotonic() + 5
    running = []
    for thread in set(threading.enumerate()) - before:
        thread.join(max(0.0, deadline - time.monotonic()))
        if thread.is_alive():
            running.append(thread.name)
    assert not running, f"threads still running: {running}"


@pytest.fixture
def lines(capsys):
    """lines() -> the trace lines written so far, as (who, text), where who is
    "C" for the test's own thread and "W" for any other; plain lines get None."""
    host = str(threading.get_ident())

    def read():
        out = []
        for line in capsys.readouterr().out.splitlines():
            m = TRACE.fullmatch(line)
            out.append(("C" if m.group(1) == host else "W", m.group(2)) if m else (None, line))
        return out

    return read


@pytest.fixture
def environment():
    """A ComHarbor that is shut down at the end if the test started it and
    left it running."""
    made = []

    def make():
        harbor = ComHarbor.ComHarbor()
        made.append(harbor)
        return harbor

    yield make
    for harbor in made:
        thread = getattr(harbor, "thread", None)
        if thread is not None and thread.is_alive():
            try:
                harbor.Shutdown()
            except Exception:
                pass
