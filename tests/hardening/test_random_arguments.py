"""Every public function and method of ComHarbor, brokerwire and bot, called
with random arguments for a fixed time: the interpreter never crashes, and
every outcome is a result or an ordinary Python exception (never a
SystemError, never an exception whose chain holds something else), and no
argument is kept alive by a call once the round that made it is over.

The seed is printed; OSTREL_FUZZ_SEED=<seed> replays a run, and
OSTREL_FUZZ_CALLS=<n> makes a fixed number of calls instead of running for
a time (see conftest.py).
"""
import gc
import importlib
import sys
import threading
import types

import pytest

import pythoncom
from win32com.client import constants

from hardening_fakes import (SECURITIES, SYMBOLS, FuzzGateway, Plausible, dead_thread,
                             update_and_context)
from hardening_harness import Harness, kinds_of, parameters
from hardening_values import INVALID, SET_EVENT, Boom, Chameleon, TextSub, Values
import hardening_support as here
from hardening_support import CHAT, TOKEN

from ostrel_trader.gateways.cqg.wrapper import ComHarbor as harbor_module
from ostrel_trader.gateways.cqg.gateway import CqgGateway

ROUND = 150  # calls between two checks for leaked references


def constant_values():
    return [getattr(constants, name) for name in ("qtTrade", "qtBid", "qtAsk", "tptAsk", "tptBid", "osFilled",
                                                  "osInOrderBook", "csConnectionUp", "csConnectionDown", "ctAdded",
                                                  "ctChanged", "ctRemoved", "actAccountsReloaded")]


def harness_for(fuzz, part):
    rng, seconds, _seed = fuzz(part)
    values = Values(rng, constant_values())
    return Harness(values, seconds, part)


def finish(harness, figures):
    figures(harness.figures())
    figures(f"{harness.label}: slowest: {harness.slowest()}")
    harness.assert_clean()


def methods_of(cls):
    """(name, function) of the class's own members, as the class holds them."""
    found = []
    for name, member in vars(cls).items():
        if name.startswith("__") and name != "__init__":
            continue
        if isinstance(member, property):
            found.append((f"{name}.fget", member.fget, ["self"]))
            found.append((f"{name}.fset", member.fset, ["self", "val"]))
            continue
        function = getattr(member, "__func__", member)
        if not callable(function):
            continue
        inner = getattr(function, "__wrapped__", None)
        if inner is not None:  # a host wrapper around our function: both
            found.append((f"{name}.__wrapped__", inner, parameters(inner)))
        found.append((name, function, parameters(inner or function)))
    return found


# ---- module functions -------------------------------------------------------

def test_module_functions_take_random_arguments(brokerwire, fuzz, figures):
    h = harness_for(fuzz, "module_functions")
    functions = [(f"ComHarbor.{f.__name__}", f) for f in (harbor_module.Trace, harbor_module.AssertMessage)]
    functions += [(f"brokerwire.{f.__name__}", f) for f in (brokerwire.QuoteType2String, brokerwire.TickType2String,
                                                             brokerwire.convert_orderstatus_cqg2zq)]
    table = [(name, f, parameters(f), kinds_of(f)) for name, f in functions]

    def step(_):
        name, function, names, kinds = h.rng.choice(table)
        args, kwargs = h.shape(names, kinds)
        h.call(name, function, args, kwargs)

    with here.quiet_streams():
        h.run(step, ROUND)
    finish(h, figures)


def test_all_104_sink_base_callbacks_take_random_arguments(fuzz, figures):
    h = harness_for(fuzz, "sink_base")
    base = harbor_module.CELSinkBase
    callbacks = [(name, f, parameters(f)) for name, f, _ in methods_of(base)]
    assert len(callbacks) == 104
    sinks = [base(), harbor_module.SinkInternal.__new__(harbor_module.SinkInternal)]

    def step(_):
        name, function, names = h.rng.choice(callbacks)
        if h.rng.random() < 0.7:
            args, kwargs = h.shape(names[1:])
            h.call(f"CELSinkBase.{name}", getattr(h.rng.choice(sinks), name), args, kwargs)
        else:
            args, kwargs = h.shape(names)
            h.call(f"CELSinkBase.{name}", function, args, kwargs)

    with here.quiet_streams():
        h.run(step, ROUND)
    finish(h, figures)


# ---- brokerwire, against fake gateways -----------------------------------

def value_maker(p):
    """Draws a value for a BrokerWire parameter by its name."""
    c = constants
    rng = p.rng
    table = {
        "cqgInstrument": p.instrument, "cqgQuotes": p.quotes, "cqgTicks": p.ticks, "cqgTimedBars": p.timed_bars,
        "cqgOrder": p.order, "cqgAccount": p.account, "cqgPosition": p.position, "bar": p.timed_bar,
        "cqgError": lambda: None if rng.random() < 0.6 else p.error(),
        "cqgFill": lambda: None if rng.random() < 0.4 else p.fill(),
        "changeType": lambda: p.const("ctAdded", "ctChanged", "ctRemoved"),
        "change": lambda: p.const("actPositionAdded", "actPositionChanged", "actAccountsReloaded"),
        "connectionStatus": lambda: p.const("csConnectionUp", "csConnectionDown", "csConnectionTrouble"),
        "newStatus": lambda: p.const("csConnectionUp", "csConnectionDown"),
        "addedTicksCount": lambda: p.maybe(rng.choice((0, 1, 2, 5, -1, 2**63, -2**63 - 1))),
        "cqg_symbol": lambda: p.maybe(rng.choice(SYMBOLS)), "symbol": lambda: p.maybe(rng.choice(SYMBOLS)),
        "lookback_period": lambda: p.maybe(rng.choice((0, 1, 10, -5, 2**63))),
        "freq": lambda: p.maybe(rng.choice(("1Min", "1Day"))),
        "GWAccountID": lambda: p.maybe(rng.choice((101, 102, 103))),
        "user_name": lambda: p.maybe("sim"), "password": lambda: p.maybe("sim"),
        "order": p.host_order, "orderid": lambda: p.maybe("{G-U-I-D}"), "security": p.security,
        "gateway": lambda: FuzzGateway(p),
    }

    def make(name, kind):
        maker = table.get(name)
        if maker is not None and rng.random() < 0.85:
            return maker()
        return p.v.for_kind(kind)

    return make


def fuzzed_sink(brokerwire, p):
    """A BrokerWire bound to a fake gateway, its state sometimes made odd."""
    rng = p.rng
    sink = brokerwire.BrokerWire()
    if rng.random() < 0.9:
        sink.Init(FuzzGateway(p))
    if rng.random() < 0.8:
        sink.GWAccountID = p.maybe(101)
    store = sink.subscribe_bars_data if rng.random() < 0.85 else p.v.any()
    try:
        for security in rng.sample(list(SECURITIES.values()), rng.randrange(3)):
            bars = []
            bars.extend(p.host_bar(bars) for _ in range(rng.randrange(6)))
            store[security] = bars if rng.random() < 0.9 else p.v.any()
        sink.subscribe_bars_data = store
    except Exception:
        pass
    for event in ("eventGatewayIsUp", "eventGatewayIsDown", "eventAccountIsReady", "eventOrderPlaced",
                  "eventQuoteDone", "eventOrderbookDone", "eventBarDone"):
        r = rng.random()
        if r < 0.1:
            setattr(sink, event, SET_EVENT)
        elif r < 0.15:
            setattr(sink, event, Chameleon(p.v, fuse=rng.randrange(3, 30)))
        elif r < 0.17:
            setattr(sink, event, p.v.any())
    if rng.random() < 0.1:
        sink.order_id = p.v.any()
    return sink


def test_brokerwire_members_take_random_arguments(brokerwire, fuzz, figures, monkeypatch):
    h = harness_for(fuzz, "brokerwire")
    members = methods_of(brokerwire.BrokerWire)

    def setup():
        p = Plausible(h.values, constants)
        if h.rng.random() < 0.1:
            monkeypatch.setattr(brokerwire, "INVALID_VALUE", p.v.any())
        else:
            monkeypatch.setattr(brokerwire, "INVALID_VALUE", h.rng.choice((INVALID, float(INVALID))))
        return types.SimpleNamespace(p=p, make=value_maker(p), sinks=[fuzzed_sink(brokerwire, p) for _ in range(3)])

    def step(state):
        p, make, sinks = state.p, state.make, state.sinks
        name, function, names = h.rng.choice(members)
        kinds = kinds_of(function)[1:]
        if h.rng.random() < 0.8:
            sink = h.rng.choice(sinks)
            args, kwargs = h.shape(names[1:], kinds, make=make)
            if name.endswith("__wrapped__"):
                h.call(f"BrokerWire.{name}", function, [sink] + list(args), kwargs)
            else:
                h.call(f"BrokerWire.{name}", getattr(sink, name), args, kwargs)
        else:
            self = h.rng.choice((p.v.any(), Chameleon(p.v), h.rng.choice(sinks)))
            args, kwargs = h.shape(names[1:], kinds, fixed=(self,), make=make)
            h.call(f"BrokerWire.{name}", function, args, kwargs)

    with here.quiet_streams():
        h.run(step, ROUND, setup)
    monkeypatch.setattr(brokerwire, "INVALID_VALUE", INVALID)
    assert brokerwire.lock.acquire(blocking=False), "the module lock was left held"
    brokerwire.lock.release()
    finish(h, figures)


# ---- the COM environment: its members with random owners -----------------

def environment_self(h):
    """An owner for a ComHarbor member that cannot start a worker that
    would pump for ever, nor wait for ever: its events set or random, its
    thread ended, never started, the caller's own or random, its shutdown
    event signalled."""
    import win32event
    rng, v = h.rng, h.values
    r = rng.random()
    if r < 0.3:
        return v.any()
    if r < 0.45:
        return Chameleon(v, fuse=rng.randrange(3, 40))
    owner = harbor_module.ComHarbor() if r < 0.85 else types.SimpleNamespace()
    signalled = win32event.CreateEvent(None, 1, 1, None)
    choices = {
        "eventCELStarted": (SET_EVENT, Chameleon(v, fuse=5), v.any()),
        "eventAllPrepared": (SET_EVENT, Chameleon(v, fuse=5), v.any()),
        "shutdownEvent": (signalled, signalled, v.any()),
        "thread": (dead_thread(), threading.Thread(target=lambda: None), threading.current_thread(),
                   Chameleon(v, fuse=5)),
        "cqgCEL": (Chameleon(v), v.any(), None),
        "cqgCELStream": (Chameleon(v), v.any()),
        "sink": (v.any(),),
        "errorHappened": (v.any(), False),
        "workerError": (v.any(), Boom("earlier"), None),
        # Never the real worker body or pump on this thread.
        "threadedFunction": (lambda sinkType: None, lambda sinkType: owner.eventAllPrepared.set(),
                             Chameleon(v, fuse=5)),
        "pumpMessages": (lambda: None, Chameleon(v, fuse=5)),
    }
    for name, options in choices.items():
        # The waits' events are always replaced: an owner whose "worker" is
        # this very thread would otherwise wait for ever on an unset event.
        forced = ("eventCELStarted", "eventAllPrepared", "shutdownEvent", "thread", "threadedFunction",
                  "pumpMessages")
        if name in forced or rng.random() < 0.8:
            try:
                setattr(owner, name, rng.choice(options))
            except Exception:
                pass
    return owner


def leave_com():
    while pythoncom._current_apartment() is not None:
        pythoncom.CoUninitialize()


def test_environment_members_take_random_arguments(fuzz, figures, simulator):
    h = harness_for(fuzz, "environment")
    members = [("ComHarbor." + n, f, names) for n, f, names in methods_of(harbor_module.ComHarbor)]
    members += [("SinkInternal." + n, f, names) for n, f, names in methods_of(harbor_module.SinkInternal)]
    before = set(threading.enumerate())

    def step(_):
        name, function, names = h.rng.choice(members)
        args, kwargs = h.shape(names[1:], fixed=(environment_self(h),))
        h.call(name, function, args, kwargs)
        leave_com()  # threadedFunction enters COM on the calling thread

    def cleanup():
        # Servers made by threadedFunction keep the sinks connected to them.
        simulator.reset()
        simulator.configure(interval=0)

    with here.quiet_streams(), here.thread_errors(h):
        h.run(step, ROUND // 3, cleanup=cleanup)
    for thread in set(threading.enumerate()) - before:
        thread.join(5)
        assert not thread.is_alive(), f"thread {thread.name} still runs"
    finish(h, figures)


# ---- the real environment against the simulated server (bounded) ----------

class QuietGateway(CqgGateway):
    """The host's gateway stand-in, counting what it gets instead of keeping it."""

    def __init__(self):
        super().__init__()
        self.count = 0

    def _record(self, kind, value):
        self.count += 1


def bounded(make):
    """Values for requests to the simulated server: no bar history so long
    that the server would make bars until memory runs out."""
    def draw(name, kind):
        value = make(name, kind)
        if name == "lookback_period" and isinstance(value, (int, float)) and not -1000 < value < 1000:
            return 10
        return value
    return draw


def configuration_hook(h):
    """A random configuration hook: none, one that sets CQGCEL settings to
    random values, or a random value."""
    rng, v = h.rng, h.values

    def hook(configuration):
        for name in rng.sample(("TimeZoneCode", "CollectionsThrowException", "ReadyStatusCheck", "Bogus"), 2):
            setattr(configuration, name, v.any())

    return rng.choice((None, None, hook, v.any()))


def test_real_environment_takes_random_requests(brokerwire, fuzz, figures, simulator, monkeypatch):
    h = harness_for(fuzz, "real_environment")
    monkeypatch.setattr(brokerwire, "TIMEOUT", 0.05)
    requests = [m for m in methods_of(brokerwire.BrokerWire)
                if not m[0].startswith("On") and m[0] not in ("__init__", "dumpBar")]
    pythoncom.CoInitialize()
    sessions = 0
    try:
        with here.quiet_streams(), here.thread_errors(h):
            while h.running() and sessions < 40:
                sessions += 1
                p = Plausible(h.values, constants)
                make = bounded(value_maker(p))
                environment = harbor_module.ComHarbor()
                kind = h.rng.random()
                try:
                    if kind < 0.6:
                        ok, sink = h.call("ComHarbor.Init", environment.Init,
                                          (brokerwire.BrokerWire, configuration_hook(h)), watch=False)
                        if ok:
                            gateway = QuietGateway()
                            gateway.comHarbor = environment
                            sink.Init(gateway)
                            h.call("BrokerWire.Logon", sink.Logon, ("sim", "sim"), watch=False)
                            for _ in range(40):
                                name, function, names = h.rng.choice(requests)
                                args, kwargs = h.shape(names[1:], kinds_of(function)[1:], make=make)
                                if name.endswith("__wrapped__"):
                                    h.call(f"BrokerWire.{name}", function, [sink] + list(args), kwargs, watch=False)
                                else:
                                    h.call(f"BrokerWire.{name}", getattr(sink, name), args, kwargs, watch=False)
                    elif kind < 0.8:
                        # A random sink class: the worker fails to connect it, or connects whatever it made.
                        h.call("ComHarbor.Init", environment.Init,
                               (h.rng.choice((int, dict, object, Boom, harbor_module.CELSinkBase, h.values.any())),
                                configuration_hook(h)), watch=False)
                    else:
                        environment = None
                        h.call("ComHarbor.Start", harbor_module.Start,
                               (h.rng.choice((brokerwire.BrokerWire, object, Chameleon, h.values.any())),
                                configuration_hook(h)), watch=False)
                finally:
                    if environment is not None and hasattr(environment, "thread"):
                        h.call("ComHarbor.Shutdown", environment.Shutdown, watch=False)
    finally:
        leave_com()
    workers = [t for t in threading.enumerate() if t.name == "cel_threadfunc"]
    for t in workers:
        t.join(5)
    assert not any(t.is_alive() for t in workers), "a CQGCEL worker still runs"
    figures(f"real_environment: {sessions} sessions")
    finish(h, figures)


# ---- the Telegram plug-in, against the Bot API stand-in -------------------

def stop_updater(owner):
    from telegram.ext import Updater
    updater = getattr(owner, "__dict__", {}).get("updater")
    if isinstance(updater, Updater):
        updater.stop()
        return True
    return False


def test_bot_module_takes_random_arguments(bot_module, fuzz, figures):
    cls = bot_module.TelegramBot
    # Made before the harness, whose end waits for the threads a round started.
    bots = [bot_module.bot, cls(TOKEN)]
    h = harness_for(fuzz, "telegram")
    handlers = [(n, getattr(bot_module, n)) for n in ("echo", "stop", "balance", "positions", "orders", "deals",
                                                       "cancel_order", "cancel_orders", "send_order",
                                                       "close_positions")]
    members = [m for m in methods_of(cls) if m[0] != "__init__"]
    texts = lambda: h.rng.choice(("hello", "", "\ud800", "x" * 5000, "/stop", h.values.text()[:5000]))  # noqa: E731
    make = lambda name, kind: (texts() if name == "msg" and h.rng.random() < 0.7 else  # noqa: E731
                               h.rng.choice((CHAT, 1, -1, 2**200)) if name == "chat_id" and h.rng.random() < 0.5
                               else h.values.for_kind(kind))

    started = [0]  # updaters that constructors started

    def setup():
        # The fields hold what the setters were given last round: reset them.
        for b in bots:
            b.ostrel_trader_status, b.order_string = "Running", ""
            b.num_orders_displayed = b.num_deals_displayed = 1
            b.cancel_order_id = b.gateway_name = b.close_positions_gateway_name = None

    def step(_):
        r = h.rng.random()
        if r < 0.55:
            name, handler = h.rng.choice(handlers)
            if h.rng.random() < 0.8:
                h.call(name, handler, update_and_context(h.values, CHAT))
            else:
                args, kwargs = h.shape(["update", "context"])
                h.call(name, handler, args, kwargs)
        elif r < 0.97:
            name, function, names = h.rng.choice(members)
            if name in ("close", "get_updates", "get_chat_id") and h.rng.random() < 0.7:
                return  # the network: now and then
            self = h.rng.choice(bots) if h.rng.random() < 0.85 else h.values.any()
            args, kwargs = h.shape(names[1:], kinds_of(function)[1:], fixed=(self,), make=make)
            # A setter keeps its value in the bot object until the next round.
            h.call(f"TelegramBot.{name}", function, args, kwargs, watch=not name.endswith(".fset"))
        else:
            # A constructor: on owners that cannot keep an updater, or (twice,
            # as stopping an updater takes a second) on a fresh one whose
            # updater is stopped at once.
            owners = [None, 7, "x"]
            tokens = ["", "abc", "12:x", "\ud800", "1234:\ud800", "x y:z", TextSub(TOKEN), None, h.values.any()]
            if started[0] < 2:
                owners += [cls.__new__(cls), types.SimpleNamespace()]
                tokens += [TOKEN, "1234:abc"]
            self, token = h.rng.choice(owners), h.rng.choice(tokens)
            h.call("TelegramBot.__init__", cls.__init__, (self, token), watch=False)
            if stop_updater(self):
                started[0] += 1

    try:
        with here.quiet_streams(), here.thread_errors(h):
            h.run(step, ROUND // 3, setup)
    finally:
        bots[1].close()
    finish(h, figures)

