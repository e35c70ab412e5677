"""Each load of a module owns its state: fresh imports, failed loads, many
loads, loads during a call, sub-interpreters, and failing allocations."""
import gc
import importlib.util
import os
import subprocess
import sys
import textwrap
import weakref

import pytest

import ostrel_trader

import _binder_probe

STANDIN = os.path.dirname(os.path.dirname(ostrel_trader.__file__))
PROBE = os.path.dirname(_binder_probe.__file__)
HARBOR = "ostrel_trader.gateways.cqg.wrapper.ComHarbor"
MODULES = [HARBOR, "ostrel_trader.gateways.cqg.wrapper.brokerwire", "ostrel_trader.plugins.telegram.bot"]


def run_python(code, timeout=120):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([STANDIN, PROBE]))
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                            env=env, timeout=timeout)
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout.splitlines()


# A fresh load of a module, next to the ones already made, as
# importlib.util.module_from_spec and exec_module make it.
LOADER = textwrap.dedent("""
    import importlib.util, sys

    def fresh(name):
        spec = importlib.util.find_spec(name)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        return module
""")


def test_each_load_of_com_harbor_keeps_its_own_namespace():
    lines = run_python(LOADER + textwrap.dedent("""
        import threading, types
        from ostrel_trader.gateways.cqg.wrapper import ComHarbor as first
        second = fresh(first.__name__)
        second.threading = types.SimpleNamespace(get_ident=lambda: 42)
        first.Trace("first")
        second.Trace("second")
        print(type(first.Trace) is not type(second.Trace), first.CELSinkBase is not second.CELSinkBase)

        # A later load that fails at its type-library step changes nothing of the first.
        import win32com.client.gencache as gencache
        ensure = gencache.EnsureModule
        gencache.EnsureModule = lambda *args: 1 / 0
        try:
            fresh(first.__name__)
        except ZeroDivisionError:
            print("failed load")
        gencache.EnsureModule = ensure
        first.Trace("first again")
        harbor = first.ComHarbor()
        print(sorted(vars(harbor)) == ["errorHappened", "eventAllPrepared", "eventCELStarted", "shutdownEvent"])
        print(first.SinkInternal.__mro__[1] is first.CELSinkBase)
    """))
    assert lines[0].endswith(": first") and lines[1] == "42: second"
    ident = lines[0].split(":")[0]
    assert lines[2:] == ["True True", "failed load", f"{ident}: first again", "True", "True"]


def test_com_harbor_loads_far_more_often_than_a_fixed_pool_would_allow():
    lines = run_python(LOADER + textwrap.dedent("""
        import gc, weakref
        from ostrel_trader.gateways.cqg.wrapper import ComHarbor
        gone = []
        for i in range(1500):
            module = fresh(ComHarbor.__name__)
            assert module.CELSinkBase().OnIdle() is None
            gone.append(weakref.ref(module))
        del module
        gc.collect()
        print(sum(r() is not None for r in gone))
        ComHarbor.AssertMessage(True, "still the first load")
        print(len(vars(ComHarbor.CELSinkBase)) - 4)
    """))
    assert lines == ["0", "104"]


def test_a_default_survives_a_load_made_while_its_call_converts_an_argument():
    spec = importlib.util.find_spec("_binder_probe")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    labelled, expected = module.labelled, f"label of the load {module.labelled.__doc__.split(' load ')[1][:-2]}"
    loads = weakref.ref(module)
    del module

    class LoadsAgain:
        def __index__(self):
            # Another load of the module, and every other hold on this one dropped.
            other = importlib.util.module_from_spec(spec)
            spec.loader.exec_module(other)
            nonlocal labelled
            labelled = None
            gc.collect()
            return 7

    call = labelled
    labelled = None
    assert call(LoadsAgain()) == (7, expected)
    del call
    gc.collect()
    assert loads() is None


@pytest.mark.parametrize("name", MODULES)
def test_a_sub_interpreter_load_fails_with_import_error(name):
    lines = run_python(f"""
        import _xxsubinterpreters as interpreters
        from ostrel_trader.gateways.cqg.wrapper import ComHarbor, brokerwire

        interpreter = interpreters.create()
        try:
            interpreters.run_string(interpreter, "import {name}")
        except interpreters.RunFailedError as e:
            print(e)
        interpreters.destroy(interpreter)
        ComHarbor.Trace("main still works")
        print(brokerwire.QuoteType2String(brokerwire.win32com.client.constants.qtTrade))
        print(ComHarbor.Trace is brokerwire.Trace)
    """, timeout=60)
    short = name.rsplit(".", 1)[1]
    assert lines[0] == f"<class 'ImportError'>: module {short} does not support loading in subinterpreters"
    assert lines[1].endswith(": main still works") and lines[2:] == ["Last trade price", "True"]


@pytest.mark.parametrize("module,call", [
    (HARBOR, "module.AssertMessage(False, 'boom')"),
    ("ostrel_trader.gateways.cqg.wrapper.brokerwire", "module.QuoteType2String(999)"),
])
def test_failing_allocations_around_a_first_error_never_abort(module, call):
    # Each child raises the first error of its process while allocations
    # fail, starting at a different one each time.
    lines = run_python(f"""
        import collections, importlib, os, _testcapi
        module = importlib.import_module("{module}")
        outcomes = collections.Counter()
        for start in range(60):
            pid = os.fork()
            if pid == 0:
                _testcapi.set_nomemory(start, start + 4)
                try:
                    {call}
                except MemoryError:
                    code = 3
                except Exception:
                    code = 4
                else:
                    code = 5
                _testcapi.remove_mem_hooks()
                os._exit(code)
            _, status = os.waitpid(pid, 0)
            outcomes[os.waitstatus_to_exitcode(status)] += 1
        print(sorted(outcomes.items()))
    """)
    outcomes = dict(eval(lines[0]))
    assert set(outcomes) <= {3, 4}, outcomes  # MemoryError or the normal error, never a signal
