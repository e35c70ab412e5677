"""The random-argument harness: shapes the argument lists, makes the calls,
judges each outcome and keeps the figures.

An outcome is fine when the call returns, or raises an ordinary Python
exception whose chain holds only exceptions. It is a fault when it is a
SystemError (anywhere in the chain: "returned a result with an exception
set", "error return without exception set", a C++ error turned into one),
or an exception whose cause or context is not an exception, or when an
object given to a call outlives every reference the test holds (a leaked
reference).
"""
import collections
import gc
import os
import re
import sys
import threading
import time
import traceback
import weakref

import hardening_values
from hardening_values import Boom

SIGNATURE = re.compile(r"^[\w.]*\((.*?)\)")


def parameters(function):
    """Parameter names from a documentation text that is the signature."""
    match = SIGNATURE.match(function.__doc__ or "")
    if not match:
        raise ValueError(f"no signature in the documentation of {function!r}")
    names = []
    for part in match.group(1).split(","):
        part = part.strip()
        if part:
            names.append(re.split(r"[:=\s]", part, maxsplit=1)[0])
    return names


def kinds_of(function):
    """'str', 'int' or None for each parameter, from the annotations in the signature."""
    match = SIGNATURE.match(function.__doc__ or "")
    kinds = []
    for part in match.group(1).split(",") if match else ():
        part = part.strip()
        if not part:
            continue
        annotation = part.partition(":")[2].partition("=")[0].strip()
        kinds.append(annotation if annotation in ("str", "int") else None)
    return kinds


class Fault(AssertionError):
    pass


def _describe(value, limit=80):
    try:
        text = repr(value)
    except BaseException:
        text = f"<{type(value).__name__} whose repr raises>"
    if not isinstance(text, str):
        text = f"<{type(value).__name__}>"
    return text if len(text) <= limit else text[:limit] + "..."


def describe_call(name, args, kwargs):
    parts = [_describe(a) for a in args] + [f"{k}={_describe(v)}" for k, v in kwargs.items()]
    return f"{name}({', '.join(parts)})"


class Harness:
    """Calls functions with random arguments and keeps the figures."""

    def __init__(self, values, budget, label):
        self.values = values
        self.rng = values.rng
        self.label = label
        self.deadline = time.monotonic() + budget
        self.max_calls = int(os.environ["OSTREL_FUZZ_CALLS"]) if os.environ.get("OSTREL_FUZZ_CALLS") else None
        self.trace = bool(os.environ.get("OSTREL_FUZZ_TRACE"))
        self.calls = 0
        self.outcomes = collections.Counter()
        self.by_function = collections.Counter()
        self.time_in = collections.Counter()  # seconds spent in each function
        self.faults = []
        self._watched = []  # (weak reference, description of the call)
        self._threads_before = set(threading.enumerate())
        self.leak_checks = 0
        self.started = time.monotonic()

    # ---- how long ----

    def running(self):
        if self.max_calls is not None:
            return self.calls < self.max_calls
        return time.monotonic() < self.deadline

    # ---- argument lists ----

    def shape(self, names, kinds=None, fixed=(), make=None):
        """Random (args, kwargs) for parameters `names` (after any `fixed`
        leading arguments): mostly the right count, by position and by
        keyword, sometimes too few or too many, an unknown keyword, or one
        parameter given twice. `make(name, kind)`, when given, draws the
        value of a parameter."""
        kinds = kinds or [None] * len(names)
        make = make or (lambda name, kind: self.values.for_kind(kind))
        vals = [make(n, k) for n, k in zip(names, kinds)]
        rng = self.rng
        r = rng.random()
        args, kwargs = list(fixed), {}
        if r < 0.12:
            count = rng.randrange(len(names) + 3)
            args += [self.values.any() for _ in range(count)]
            return args, kwargs
        split = rng.randrange(len(names) + 1) if rng.random() < 0.4 else len(names)
        args += vals[:split]
        for name, value in zip(names[split:], vals[split:]):
            # Sometimes a keyword name equal to the parameter's but not the same object.
            key = "".join(list(name)) if rng.random() < 0.3 else name
            kwargs[key] = value
        r = rng.random()
        if r < 0.06:
            kwargs[rng.choice(("bogus", "\udc80", "SELF", "self_", "x" * 300))] = self.values.any()
        elif r < 0.1 and names:
            # A parameter given by position and again by keyword.
            i = rng.randrange(len(names))
            while len(args) - len(fixed) <= i:
                args.append(self.values.any())
            kwargs[names[i]] = self.values.any()
        elif r < 0.13 and kwargs:
            # Drop a required one.
            kwargs.pop(rng.choice(list(kwargs)))
        return args, kwargs

    def run(self, step, per_round, setup=None, cleanup=None):
        """Rounds of `per_round` calls of step(state) until the time is up,
        with a fresh state = setup() a round; after each round, once the
        round's state is dropped and cleanup() has run, the check for leaked
        references."""
        while self.running():
            state = setup() if setup else None
            for _ in range(per_round):
                step(state)
                if not self.running():
                    break
            del state
            if cleanup:
                cleanup()
            self.check_leaks()

    # ---- calls ----

    def call(self, name, function, args=(), kwargs=None, watch=True):
        """Calls function(*args, **kwargs) and judges the outcome; answers
        (True, result) or (False, exception)."""
        kwargs = kwargs or {}
        if watch:
            self._watch(name, args, kwargs)
        if self.trace:
            sys.__stderr__.write(f"[{self.label} {self.calls}] {describe_call(name, args, kwargs)}\n")
            sys.__stderr__.flush()
        self.calls += 1
        self.by_function[name] += 1
        start = time.perf_counter()
        try:
            result = function(*args, **kwargs)
        except (Exception, KeyboardInterrupt) as error:  # a KeyboardInterrupt is no outcome of ours either
            self.time_in[name] += time.perf_counter() - start
            self._judge_error(name, args, kwargs, error)
            return False, error
        self.time_in[name] += time.perf_counter() - start
        self.outcomes["result"] += 1
        return True, result

    def _judge_error(self, name, args, kwargs, error):
        kind = type(error).__name__
        if isinstance(error, Boom):
            kind = "Boom (from a hostile argument)"
        self.outcomes[kind] += 1
        problem = None
        seen = set()
        e = error
        while e is not None and id(e) not in seen:
            seen.add(id(e))
            if isinstance(e, SystemError):
                problem = f"SystemError in the chain: {e}"
                break
            for link in ("__cause__", "__context__"):
                value = getattr(e, link)
                if value is not None and not isinstance(value, BaseException):
                    problem = f"{link} of {type(e).__name__} is not an exception: {_describe(value)}"
            if problem:
                break
            e = e.__cause__ or e.__context__
        if problem is None:
            try:
                traceback.format_exception(error)
            except Exception as te:
                problem = f"the exception cannot be formatted: {te!r}"
        if problem:
            self.fault(f"{describe_call(name, args, kwargs)}: {problem}", error)

    def fault(self, text, error=None):
        if error is not None:
            try:
                text += "\n" + "".join(traceback.format_exception(error))[-3000:]
            except Exception:
                pass
        if len(self.faults) < 20:
            self.faults.append(text)

    # ---- leaked references ----

    def _watch(self, name, args, kwargs):
        for position, value in list(enumerate(args)) + list(kwargs.items()):
            if type(value).__module__ == hardening_values.__name__:
                try:
                    ref = weakref.ref(value)
                except TypeError:
                    continue
                self._watched.append((ref, name, position))

    def check_leaks(self):
        """Every watched argument must be gone once the caller has dropped
        everything it held: call after dropping the round's objects. A thread
        the round started holds its arguments until it ends, so those end first."""
        for thread in set(threading.enumerate()) - self._threads_before:
            if thread is not threading.current_thread() and not thread.daemon:
                try:
                    thread.join(5)
                except RuntimeError:  # still starting
                    pass
        gc.collect()
        alive = [(name, position) for ref, name, position in self._watched if ref() is not None]
        self.leak_checks += len(self._watched)
        self._watched = []
        if alive:
            counts = collections.Counter(alive)
            self.fault(f"arguments still referenced after the round: {counts.most_common(8)}")

    # ---- figures ----

    def figures(self):
        elapsed = time.monotonic() - self.started
        outcomes = ", ".join(f"{k} {v}" for k, v in self.outcomes.most_common())
        return (f"{self.label}: {self.calls} calls in {elapsed:.1f} s to {len(self.by_function)} functions; "
                f"{self.leak_checks} arguments checked for leaked references; outcomes: {outcomes}")

    def slowest(self, count=3):
        return ", ".join(f"{name} {seconds:.2f} s" for name, seconds in self.time_in.most_common(count))

    def assert_clean(self):
        if self.faults:
            raise Fault(f"{len(self.faults)} fault(s) in {self.label}:\n\n" + "\n\n".join(self.faults))
