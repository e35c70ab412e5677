"""Each load of the bot module keeps its own chat id and names: a later load,
whether it succeeds or fails, changes nothing of a bot already running."""
import os
import subprocess
import sys

from .test_main_program import STANDIN

HERE = os.path.dirname(os.path.abspath(__file__))


def test_loads_keep_their_own_state():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([STANDIN, HERE]))
    result = subprocess.run([sys.executable, os.path.join(HERE, "loads_program.py")], capture_output=True,
                            text=True, env=env, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "ok\n"
