"""Helpers of the hardening checks: quiet standard streams, thread errors
as outcomes, the figures each check prints, and the shared constants."""
import contextlib
import os
import sys
import threading

FIGURES = "hardening figures"

BOT = "ostrel_trader.plugins.telegram.bot"
CHAT = 5151
TOKEN = "123456:stand-in-TOKEN-never-shown"



def sanitized():
    """True under a sanitizer build (OSTREL_SANITIZED=1)."""
    return os.environ.get("OSTREL_SANITIZED", "") not in ("", "0")


def figure(request, text):
    """Prints one line of figures and keeps it with the test's report."""
    print(text)
    request.node.user_properties.append((FIGURES, text))


class Sink:
    """A standard stream that keeps nothing; like a UTF-8 terminal it
    rejects text that cannot be encoded."""

    encoding = "utf-8"

    def __init__(self):
        self.chars = 0

    def write(self, text):
        if not isinstance(text, str):
            raise TypeError(f"write() argument must be str, not {type(text).__name__}")
        text.encode("utf-8")
        self.chars += len(text)
        return len(text)

    def flush(self):
        pass

    def isatty(self):
        return False


@contextlib.contextmanager
def quiet_streams():
    """Trace lines, prints and library tracebacks go nowhere meanwhile."""
    saved = sys.stdout, sys.stderr
    sys.stdout = sys.stderr = Sink()
    try:
        yield
    finally:
        sys.stdout, sys.stderr = saved


@contextlib.contextmanager
def thread_errors(harness):
    """Errors that end threads (the COM worker's own error handling) are
    outcomes too: counted, and judged like the results of calls. Set within
    the test body, where the test runner's own hook does not replace it."""
    saved = threading.excepthook

    def hook(args):
        if args.exc_value is not None:
            harness._judge_error(f"thread {args.thread.name if args.thread else '?'}", (), {}, args.exc_value)
            harness.outcomes["thread ended by " + type(args.exc_value).__name__] += 1

    threading.excepthook = hook
    try:
        yield
    finally:
        threading.excepthook = saved
