"""The stand-in session script runs a whole session by itself."""
import os
import subprocess
import sys

import ostrel_trader

STANDIN = os.path.dirname(os.path.dirname(ostrel_trader.__file__))


def test_the_demo_session_runs_to_its_end_within_seconds():
    result = subprocess.run([sys.executable, "-m", "cqgcel.demo"], capture_output=True, text=True, timeout=30,
                            env=dict(os.environ, PYTHONPATH=STANDIN))
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    lines = result.stdout.splitlines()
    worker = [line.split(": ", 1)[1] for line in lines if line.startswith("demo-worker: ")]
    assert worker[:4] == ["pumping", "CQGCEL started", "gateway up", "accounts reloaded"]
    assert "EPZ26 resolved as F.US.EPZ26" in worker
    assert sum(line.startswith("quote: last ") for line in worker) == 3
    assert any(line.startswith("fill 1: 1 @ ") for line in worker)
    assert worker[-2:] == ["gateway down", "left COM"]
    assert lines[-1] == "MainThread: session done"
