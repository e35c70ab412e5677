"""The README's host session, run as the host would run it."""
import os
import re
import subprocess
import sys
import time

import ostrel_trader

STANDIN = os.path.dirname(os.path.dirname(ostrel_trader.__file__))
SESSION = os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "examples", "host_session.py")
TRACE = re.compile(r"(?:^|\))\d+: (.*)")  # at a line's start or after a printed Bar(...)


def test_the_host_session_runs_to_its_end_by_itself(record_property):
    started = time.monotonic()
    result = subprocess.run([sys.executable, SESSION], capture_output=True, text=True, timeout=60,
                            env=dict(os.environ, PYTHONPATH=STANDIN))
    elapsed = time.monotonic() - started
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    build = "sanitizer build" if os.environ.get("OSTREL_SANITIZED") else "release build"
    record_property("hardening figures", f"host session ({build}): exit 0, nothing on standard error, "
                                         f"{len(result.stdout.splitlines())} lines in {elapsed:.1f} s")
    lines = result.stdout.splitlines()
    assert len(lines) < 300
    # Each kind of line is looked for where it begins, not only at the start
    # of a line.
    host = [line.split("host: ", 1)[1] for line in lines if "host: " in line]
    worker = [line.split("worker: ", 1)[1] for line in lines if "worker: " in line]
    traces = [m.group(1) for m in (TRACE.search(line) for line in lines) if m]

    def in_order(seen, *wanted):
        at = 0
        for text in wanted:
            at = next((i for i in range(at, len(seen)) if seen[i].startswith(text)), None)
            assert at is not None, f"{text!r} missing (in this order) from {seen}"
            at += 1

    in_order(traces, "Waiting for CQGCEL creation..", "CQGCEL has started.", "Connecting to GW",
             "Waiting for accounts coming...", "Select account 101, subscribe to open positions.",
             "[Found] GW Account id: 101 name: SIM101 Ostrel Sim",
             "Waiting for eventQuoteDone in subscribe_quote(EPZ26)...", "Limit: 10",
             "Create 1Min timed bars request for EPZ26", "eventBarDone is done.",
             "Successfully unsubscribe quote for CLEF27", "Logoff from GW", "Successfully logoff account SIM101",
             "CQGCEL is being shut down..", "COM framework is uninitialized!", "CQGCEL is shut down.")
    assert "GW connection is UP!" in traces and "GW connection is DOWN!" in traces
    assert "SinkInternal: CELStarted!" in traces
    assert "Error happened during CQGCEL start up!" not in traces
    assert any(t.startswith("OnAccountChanged - open position is changed for SIM101") for t in traces)

    in_order(host, "balance: cash 250000.0", "position: EPZ26 LONG 2 @ 5990.25", "position: CLEF27 SHORT 3",
             "live EPZ26: last ", "placed limit long 1 EPZ26", "placed limit long 1 EPZ26",
             "cancel requested for ", "position: EPZ26 LONG 3", "EPZ26: 20 one-minute bars",
             "CLEF27: 20 one-minute bars", "session done in ")
    repaired = [line for line in host if "missing values before the repair" in line]
    assert len(repaired) == 2 and all(line.endswith(", 0 after") for line in repaired)
    assert any(line.startswith("first quote EPZ26") and line.endswith("(cel_threadfunc)") for line in worker)
    assert any(line.startswith("first order book CLEF27") for line in worker)
    statuses = [line.split()[2] for line in worker if line.startswith("order ")]
    assert statuses == ["SUBMITTED", "FILLED", "SUBMITTED", "CANCELLED", "CANCELLED"]
    assert sum(line.startswith("fill 1 of {") for line in worker) == 1
    assert any("[2] OnTimedBarsAdded: Bar(" in line for line in lines)
    assert elapsed < 30
