"""Loading brokerwire: its names in order, its constants, the class
BrokerWire and the module functions; failures of the load."""
import dataclasses
import datetime
import os
import subprocess
import sys
import textwrap
import threading
import time

import pytest
import pytz
import win32com.client

import ostrel_trader.core.balance as balance
import ostrel_trader.core.constants as host_constants
import ostrel_trader.core.data as data
import ostrel_trader.core.order as order
import ostrel_trader.core.position as position
import ostrel_trader.gateways as gateways
from ostrel_trader.gateways.cqg.wrapper import ComHarbor
from ostrel_trader.gateways.cqg.wrapper import brokerwire as module

STANDIN = os.path.dirname(os.path.dirname(sys.modules["ostrel_trader"].__file__))
NAME = "ostrel_trader.gateways.cqg.wrapper.brokerwire"

NAMES = [
    ("threading", threading), ("time", time), ("datetime", datetime.datetime), ("replace", dataclasses.replace),
    ("pytz", pytz), ("win32com", sys.modules["win32com"]),
    ("Order", order.Order), ("Direction", host_constants.Direction), ("OrderType", host_constants.OrderType),
    ("OrderStatus", host_constants.OrderStatus), ("PositionData", position.PositionData),
    ("AccountBalance", balance.AccountBalance), ("Quote", data.Quote), ("OrderBook", data.OrderBook),
    ("Bar", data.Bar), ("safe_call", sys.modules["ostrel_trader.core.utility"].safe_call),
    ("BaseGateway", gateways.BaseGateway),
    ("CELSinkBase", ComHarbor.CELSinkBase), ("Trace", ComHarbor.Trace), ("AssertMessage", ComHarbor.AssertMessage),
    ("TIMEOUT", None), ("TIMEZONE", None), ("INVALID_VALUE", None), ("lock", None), ("BrokerWire", None),
    ("QuoteType2String", None), ("TickType2String", None), ("convert_orderstatus_cqg2zq", None),
]

MEMBERS = [
    "__init__", "Init", "Logon", "Logoff",
    "get_instrument_from_cqg_symbol", "get_timedbars_from_cqg_symbol", "get_ticks_from_cqg_symbol",
    "get_account_from_gwaccountid",
    "subscribe_quote", "unsubscribe_quote", "subscribe_orderbook", "unsubscribe_orderbook", "subscribe_bar",
    "unsubscribe_bar",
    "subscribe_account_and_positions", "unsubscribe_account_and_positions", "update_account_balance",
    "update_positions", "get_subscribe_bars_data",
    "OnDataError", "OnInstrumentResolved", "OnInstrumentChanged", "OnTicksResolved", "OnTicksAdded",
    "OnTicksRemoved", "OnTimedBarsResolved", "OnTimedBarsAdded", "OnTimedBarsUpdated", "OnTimedBarsRemoved",
    "dumpBar",
    "place_order", "cancel_order", "OnAccountChanged", "OnOrderChanged", "OnGWConnectionStatusChanged",
    "OnDataConnectionStatusChanged",
]


def run_python(code):
    env = dict(os.environ, PYTHONPATH=STANDIN)
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, env=env,
                            timeout=60)
    assert result.returncode == 0, result.stderr
    return result.stdout.splitlines()


def test_module_names_in_the_order_the_body_binds_them():
    names = [name for name in vars(module) if not name.startswith("__")]
    assert names == [name for name, _ in NAMES]
    for name, value in NAMES:
        if value is not None:
            assert getattr(module, name) is value, name


def test_module_constants():
    assert type(module.TIMEOUT) is int and module.TIMEOUT == 10
    assert module.TIMEZONE is pytz.timezone("Asia/Hong_Kong")
    assert type(module.INVALID_VALUE) is int and module.INVALID_VALUE == -2 ** 31
    assert type(module.lock) is type(threading.Lock())
    assert module.lock.acquire(blocking=False)
    module.lock.release()


def test_broker_wire_class():
    cls = module.BrokerWire
    assert cls.__bases__ == (ComHarbor.CELSinkBase,)
    assert cls.__doc__ == "CQG Integrated Client API"
    assert cls.__module__ == NAME and cls.__qualname__ == "BrokerWire"
    own = [name for name in vars(cls) if name == "__init__" or not name.startswith("__")]
    assert own == MEMBERS
    # The other callbacks keep the base's do-nothing form.
    base = vars(ComHarbor.CELSinkBase)
    overridden = {name for name in base if name in vars(cls) and not name.startswith("__")}
    assert overridden == {name for name in MEMBERS if name in base}
    assert cls.OnIdle is ComHarbor.CELSinkBase.OnIdle
    for name in MEMBERS:
        function = getattr(vars(cls)[name], "__wrapped__", getattr(cls, name))
        assert function.__doc__.startswith(f"BrokerWire.{name}(self"), name


def test_unsubscribe_bar_is_what_safe_call_made_of_it():
    wrapper = vars(module.BrokerWire)["unsubscribe_bar"]
    assert wrapper.__wrapped__.__name__ == "unsubscribe_bar"
    assert wrapper.__code__.co_name == "wrapper"  # safe_call's own wrapper, binding as a method


@pytest.mark.parametrize("member", ["OnGWConnectionStatusChanged", "OnDataConnectionStatusChanged"])
def test_status_callbacks_document_the_connection_states(member):
    doc = getattr(module.BrokerWire, member).__doc__
    parameter = "connectionStatus" if member == "OnGWConnectionStatusChanged" else "newStatus"
    assert doc.startswith(f"BrokerWire.{member}(self, {parameter})\n")
    for state, number, text in [("csConnectionUp", 0, "Connection is up."),
                                ("csConnectionDelayed", 1, "Connection is delayed."),
                                ("csConnectionDown", 2, "Connection is down."),
                                ("csConnectionTrouble", 3, "Trouble with Gateway connection."),
                                ("csConnectionNotLoggedOn", 4, "Connected but not logged on Gateway.")]:
        assert f"{state} ({number}): {text}" in doc


def test_module_functions():
    assert module.QuoteType2String.__doc__ == "QuoteType2String(quoteType)"
    assert module.TickType2String.__doc__ == "TickType2String(tickType)"
    doc = module.convert_orderstatus_cqg2zq.__doc__
    assert doc.startswith("convert_orderstatus_cqg2zq(status: win32com.client.constants) -> OrderStatus")
    assert "eOrderStatus" in doc
    for function in (module.QuoteType2String, module.TickType2String, module.convert_orderstatus_cqg2zq):
        assert function.__module__ == NAME
        with pytest.raises(TypeError, match=rf"^{function.__name__}\(\) takes exactly 1 positional argument \(2"):
            function(1, 2)


def test_loading_brokerwire_loads_com_harbor_first():
    lines = run_python("""
        import sys
        COM = "ostrel_trader.gateways.cqg.wrapper.ComHarbor"
        BW = "ostrel_trader.gateways.cqg.wrapper.brokerwire"

        class Watch:
            def find_spec(self, name, path=None, target=None):
                if name == COM:
                    loading = sys.modules[BW]
                    print("host names bound:", all(hasattr(loading, n) for n in ("Order", "safe_call",
                                                                                  "BaseGateway")))
                    print("sink base bound:", hasattr(loading, "CELSinkBase"))
                return None

        print("before:", COM in sys.modules)
        sys.meta_path.insert(0, Watch())
        from ostrel_trader.gateways.cqg.wrapper import brokerwire
        com = sys.modules[COM]
        print("same base:", brokerwire.CELSinkBase is com.CELSinkBase)
        print("constants:", brokerwire.win32com.client.constants.csConnectionDown)
    """)
    assert lines == ["before: False", "host names bound: True", "sink base bound: False", "same base: True",
                     "constants: 2"]


@pytest.mark.parametrize("setup,error", [
    ("import ostrel_trader.core.data as m; del m.Bar",
     "ImportError: cannot import name 'Bar' from 'ostrel_trader.core.data'"),
    ("sys.modules['ostrel_trader.core.position'] = None",
     "ModuleNotFoundError: import of ostrel_trader.core.position halted; None in sys.modules"),
    ("import ostrel_trader.gateways as m; del m.BaseGateway",
     "ImportError: cannot import name 'BaseGateway' from 'ostrel_trader.gateways'"),
    ("import ostrel_trader.gateways.cqg.wrapper.ComHarbor as m; del m.AssertMessage",
     "ImportError: cannot import name 'AssertMessage' from 'ostrel_trader.gateways.cqg.wrapper.ComHarbor'"),
    ("import ostrel_trader.core.utility as m\n"
     "def refuse(f): raise LookupError('no wrapping ' + f.__name__)\n"
     "m.safe_call = refuse",
     "LookupError: no wrapping unsubscribe_bar"),
])
def test_a_missing_host_name_fails_the_import(setup, error):
    lines = run_python(f"""
        import sys
        {textwrap.indent(setup, "        ").lstrip()}
        for attempt in range(2):
            try:
                import ostrel_trader.gateways.cqg.wrapper.brokerwire
            except Exception as e:
                print(f"{{type(e).__name__}}: {{e}}")
                print("loaded:", "{NAME}" in sys.modules)
    """)
    assert len(lines) == 4 and lines[0].startswith(error) and lines[1] == "loaded: False"
    assert lines[2:] == lines[:2]


def test_each_load_keeps_its_own_namespace_and_constants():
    # Two loads in one process, then a third that fails at its last steps:
    # the objects of each load read that load's TIMEOUT, Trace and captured
    # constants, whatever the later loads do.
    lines = run_python("""
        import sys, time, types
        import win32com.client
        import ostrel_trader.core.utility as utility
        from win32com.client import constants as C

        NAME = "ostrel_trader.gateways.cqg.wrapper.brokerwire"
        old = __import__(NAME, fromlist=["*"])
        sys.modules.pop(NAME)

        class Shifted:
            # The constants a later load finds: qtAsk means something else there.
            def __getattr__(self, name):
                return 999 if name == "qtAsk" else getattr(C, name)

        win32com.client.constants = Shifted()
        new = __import__(NAME, fromlist=["*"])
        win32com.client.constants = C
        print("two loads:", new is not old and new.BrokerWire is not old.BrokerWire)
        old.TIMEOUT, new.TIMEOUT = 0.1, 1.5

        waits, traced = [], []
        for module, tag in ((old, "old"), (new, "new")):
            module.Trace = lambda message, tag=tag: traced.append((tag, message))

        class Gateway:
            comHarbor = types.SimpleNamespace(cqgCEL=types.SimpleNamespace(GWLogon=lambda user, password: None))

        class Event:
            def wait(self, timeout):
                waits.append(timeout)
                return False

        def logon(module, recorded):
            sink = module.BrokerWire()
            sink.Init(Gateway())
            if recorded:
                sink.eventGatewayIsUp = Event()
            start = time.monotonic()
            try:
                sink.Logon("alice", "secret")
            except RuntimeError as e:
                return f"{e} after < 1 s: {time.monotonic() - start < 1.0}"

        def check(when):
            waits.clear()
            traced.clear()
            print(when, "old logon:", logon(old, False))
            logon(old, True), logon(new, True)
            print(when, "timeouts:", waits, "tracers:", " ".join(tag for tag, _ in traced))
            print(when, "old constants:", old.QuoteType2String(C.qtAsk), "new:", new.QuoteType2String(999))
            try:
                old.QuoteType2String(999)
            except KeyError as e:
                print(when, "old KeyError:", e)

        check("before")
        sys.modules.pop(NAME)
        def refuse(function):
            raise LookupError("no wrapping " + function.__name__)
        utility.safe_call = refuse
        try:
            __import__(NAME)
        except LookupError as e:
            print("failed load:", e, NAME in sys.modules)
        check("after")
    """)
    expected = ["old logon: GW connection timeout! after < 1 s: True",
                "timeouts: [0.1, 1.5] tracers: old old old old new new",
                "old constants: Best ask new: Best ask", "old KeyError: 999"]
    assert lines == ["two loads: True", *[f"before {line}" for line in expected],
                     "failed load: no wrapping unsubscribe_bar False", *[f"after {line}" for line in expected]]
