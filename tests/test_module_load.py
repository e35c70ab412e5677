"""Loading ComHarbor: the platform modules, the type library, failures."""
import subprocess
import sys
import textwrap
import threading

import os

import ostrel_trader

# The stand-in tree the modules under test were built into.
STANDIN = os.path.dirname(os.path.dirname(ostrel_trader.__file__))


def run_python(code):
    env = dict(os.environ, PYTHONPATH=STANDIN)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          env=env, timeout=60)


def test_module_body_binds_its_names_and_starts_nothing():
    before = threading.active_count()
    from ostrel_trader.gateways.cqg.wrapper import ComHarbor
    import win32com.client
    names = [k for k in vars(ComHarbor) if not k.startswith("__")]
    assert names[:10] == ["threading", "Thread", "win32event", "win32com", "constants", "pythoncom", "sys",
                          "AssertMessage", "Trace", "CELSinkBase"]
    assert ComHarbor.win32com is sys.modules["win32com"]
    assert ComHarbor.constants is win32com.client.constants
    assert ComHarbor.Thread is threading.Thread
    assert ComHarbor.constants.csConnectionDown == 2
    assert threading.active_count() == before


def test_failing_type_library_load_fails_the_import_with_its_own_error():
    result = run_python("""
        import sys
        import win32com.client.gencache as gencache

        class Missing(Exception):
            pass

        def refuse(*args):
            raise Missing(f"no type library {args}")

        gencache.EnsureModule = refuse
        name = "ostrel_trader.gateways.cqg.wrapper.ComHarbor"
        for attempt in range(2):
            try:
                __import__(name)
            except Missing as e:
                print("Missing:", e)
                print("in sys.modules:", name in sys.modules)
                import traceback
                entries = traceback.format_tb(e.__traceback__)
                print([line.strip() for line in entries if "module body" in line])
    """)
    lines = result.stdout.splitlines()
    assert result.returncode == 0, result.stderr
    assert lines[0] == "Missing: no type library ('{51F35562-AEB4-4AB3-99E8-AC9666344B64}', 0, 4, 0)"
    assert lines[1] == "in sys.modules: False"
    assert lines[2] == "['File \"ComHarbor\", line 8, in <module body>']"
    assert lines[3:6] == lines[0:3]


def test_missing_platform_module_fails_the_import():
    result = run_python("""
        import sys
        sys.modules["win32event"] = None
        try:
            import ostrel_trader.gateways.cqg.wrapper.ComHarbor
        except ImportError as e:
            print(isinstance(e, ImportError), e.name)
    """)
    assert result.stdout.strip() == "True win32event", result.stderr


def test_unknown_type_library_version_is_refused():
    import pytest
    from win32com.client import gencache
    with pytest.raises(Exception, match="not registered"):
        gencache.EnsureModule("{51F35562-AEB4-4AB3-99E8-AC9666344B64}", 0, 3, 0)
    from win32com.client import constants
    with pytest.raises(AttributeError):
        constants.qtNoSuchThing
