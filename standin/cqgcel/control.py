"""Control surface of the simulated CQGCEL, for tests and demonstrations.

    from cqgcel import control
    control.reset()                      # defaults; the ProgID registered
    control.configure(interval=0)        # market moves only on control.step()
    control.fail("NewInstrument")        # the next NewInstrument calls raise
    control.withhold("InstrumentResolved")
    control.startup_error(7, "no data")  # Startup answers with OnDataError
    control.unregister()                 # creating "CQG.CQGCEL.4" fails
    control.calls("GWLogon")             # [Call("GWLogon", ("user", "pw"))]
    control.fire("GWConnectionStatusChanged", 3)
    control.step(12)                     # one market minute at 5 s a step

Names of calls are CQGCEL's members, qualified by the object kind below
CQGCEL itself: "GWLogon", "AccountSubscriptionLevel" (a property write),
"Order.Place", "Instrument.DataSubscriptionLevel", "TimedBarsRequest.Symbol",
"APIConfiguration.TimeZoneCode".  Event names are CQGCEL's, without "On".
The settings and failures apply to every server created afterwards (and,
for failures, withholdings and the start-up answer, to live ones too).
"""
import dataclasses
import datetime
from typing import NamedTuple, Optional, Tuple

import pytz

import pythoncom

PROGID = "CQG.CQGCEL.4"
FACTORY = "cqgcel.server:CQGCEL"


@dataclasses.dataclass(frozen=True)
class Settings:
    seed: int = 20261218
    start: datetime.datetime = datetime.datetime(2026, 12, 18, 1, 30, tzinfo=pytz.utc)  # 09:30 in China
    step_seconds: float = 5.0  # market time per step
    interval: float = 0.1  # real seconds between steps once started; 0: only control.step() moves it
    invalid_value: int = -2147483648  # what a missing bar value reads
    missing_rate: float = 0.0  # share of generated history bar values that are missing
    bar_timestamp_offset: datetime.timedelta = datetime.timedelta(0)  # added to every bar's Timestamp
    credentials: Optional[Tuple[str, str]] = None  # (user, password) GWLogon accepts; None: any


class Call(NamedTuple):
    name: str
    args: tuple


class Event(NamedTuple):
    name: str
    args: tuple


settings = Settings()
_faults = {}  # call name -> [error, remaining count or None]
_withheld = {}  # event name -> remaining count or None
_startup = None  # (code, description, with object) answered to Startup, or None
_calls = []
_events = []
_servers = []


def reset():
    """Defaults everywhere; the ProgID registered; logs and servers forgotten."""
    global settings, _startup
    settings = Settings()
    _faults.clear()
    _withheld.clear()
    _startup = None
    _calls.clear()
    _events.clear()
    _servers.clear()
    register()


def configure(**changes):
    """Change settings (fields of `Settings`) for servers created afterwards."""
    global settings
    settings = dataclasses.replace(settings, **changes)
    return settings


def register():
    pythoncom._register_class(PROGID, FACTORY)


def unregister():
    """Creating "CQG.CQGCEL.4" fails from now on (com_error "Invalid class string")."""
    pythoncom._unregister_class(PROGID)


def fail(name, error=None, times=None):
    """Make the named call (or property read or write) fail: `error` is raised
    (an exception, or a text for a com_error with that text; by default
    "<name> failed"), `times` times or, with None, until `heal`."""
    if error is None:
        error = f"{name} failed"
    _faults[name] = [error, times]


def heal(name=None):
    """Undo `fail` for one name, or for all."""
    if name is None:
        _faults.clear()
    else:
        _faults.pop(name, None)


def withhold(event, times=None):
    """Do not fire the event (name without "On"), `times` times or until `release`."""
    _withheld[_event_name(event)] = times


def release(event=None):
    if event is None:
        _withheld.clear()
    else:
        _withheld.pop(_event_name(event), None)


def startup_error(code=1, description="Simulated data error at start-up", error_object=True):
    """Startup answers with OnDataError(error, description) instead of
    OnCELStarted; with `error_object` false the error argument is None.
    `startup_error(None)` restores the normal answer."""
    global _startup
    _startup = None if code is None else (code, description, error_object)


def calls(name=None):
    """The calls made so far, in order, as Call(name, args); or those of one name."""
    return [c for c in _calls if name is None or c.name == name]


def events(name=None):
    """The events fired so far, in order, as Event(name, args)."""
    name = None if name is None else _event_name(name)
    return [e for e in _events if name is None or e.name == name]


def clear_log():
    _calls.clear()
    _events.clear()


def server():
    """The server created last (the object itself, living in its apartment), or None."""
    return _servers[-1] if _servers else None


def fire(event, *args, server=None):
    """Fire any event with any arguments on a server (withholding does not apply)."""
    target = _server(server)
    target._fire_now(_event_name(event), args)


def run(function, *args, server=None):
    """Run function(server, *args) in the server's apartment and answer its result."""
    target = _server(server)
    return pythoncom._call(target._apartment, function, (target,) + args)


def step(count=1, server=None):
    """Move the market on by `count` steps in the server's apartment, then wait
    until the events of those steps have been delivered."""
    target = _server(server)
    for _ in range(count):
        pythoncom._call(target._apartment, type(target)._advance, (target,))
    sync(server=target)


def sync(server=None):
    """Wait until the server's apartment has served everything queued so far."""
    target = _server(server)
    pythoncom._call(target._apartment, lambda: None)


def error(code, description, server=None):
    """A CQGCEL error object, e.g. for `fire("DataError", error(5, "x"), "x")`."""
    from .objects import Error
    return Error(_server(server), code, description)


# --- used by the server -----------------------------------------------------

def _event_name(name):
    return name[2:] if name.startswith("On") and name[2:3].isupper() else name


def _server(server):
    target = server if server is not None else (_servers[-1] if _servers else None)
    if target is None:
        raise RuntimeError("no CQGCEL server has been created")
    return getattr(target, "_oleobj_", target)


def _created(server):
    _servers.append(server)


def _enter(name, args):
    _calls.append(Call(name, tuple(args)))
    _check(name)


def _check(name):
    fault = _faults.get(name)
    if fault is None:
        return
    error, remaining = fault
    if remaining is not None:
        if remaining <= 1:
            del _faults[name]
        else:
            fault[1] = remaining - 1
    if isinstance(error, BaseException):
        raise error
    from .objects import CELError
    raise CELError(error)


def _read(name):
    if _faults and name in _faults:
        _check(name)


def _fired(name, args):
    """Record an event; answers False when it is withheld."""
    if name in _withheld:
        remaining = _withheld[name]
        if remaining is not None:
            if remaining <= 1:
                del _withheld[name]
            else:
                _withheld[name] = remaining - 1
        return False
    return True


def _startup_answer():
    return _startup
