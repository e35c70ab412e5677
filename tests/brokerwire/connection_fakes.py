"""CQGCEL as the connection and the lookups use it: the log-on and log-off
calls, which answer with connection reports from a worker thread, and the
four collections, whose objects log every property read."""
from win32com.client import constants


class CELObject:
    """A CQGCEL object with fixed properties. Each read is appended to `log`
    as (label, property); a property whose value is an exception raises it."""

    def __init__(self, log, label, **properties):
        self._log = log
        self._label = label
        self._properties = properties

    def __getattr__(self, name):
        try:
            value = self._properties[name]
        except KeyError:
            raise AttributeError(f"{self._label} has no property {name}") from None
        self._log.append((self._label, name))
        if isinstance(value, BaseException):
            raise value
        return value

    def __dir__(self):
        return [*super().__dir__(), *self._properties]


def instrument(log, full_name):
    return CELObject(log, full_name, FullName=full_name)


def subscription(log, symbol):
    """A timed-bars or ticks object, whose request carries the symbol."""
    return CELObject(log, symbol, Request=CELObject(log, symbol + ".Request", Symbol=symbol))


def account(log, gw_account_id, name):
    return CELObject(log, f"account {gw_account_id}", GWAccountID=gw_account_id, GWAccountName=name)


class FakeCEL:
    """`on_worker(function, *args, delay=...)` delivers events as CQGCEL's
    worker would; `sink` receives them. `logon_reports` and `logoff_reports`
    are the connection states reported after GWLogon and GWLogoff (names of
    CQGCEL constants); `failures` maps a method name to the error it raises.
    Calls and collection reads go to `log` in order."""

    COLLECTIONS = ("Instruments", "AllTimedBars", "AllTicks", "Accounts")

    def __init__(self, sink=None, on_worker=None, delay=0.05):
        self.log = []
        self.sink = sink
        self.on_worker = on_worker
        self.delay = delay
        self.collections = {name: [] for name in self.COLLECTIONS}
        self.logon_reports = ["csConnectionUp"]
        self.logoff_reports = ["csConnectionDown"]
        self.failures = {}

    def __getattr__(self, name):
        if name not in self.COLLECTIONS:
            raise AttributeError(name)
        self.log.append(("CQGCEL", name))
        return self.collections[name]

    def calls(self, method):
        return [entry[1:] for entry in self.log if entry[0] == method]

    def _answer(self, method, args, reports):
        self.log.append((method, *args))
        if method in self.failures:
            raise self.failures[method]
        if reports:
            self.on_worker(self.report, *reports, delay=self.delay)

    def report(self, *states):
        for state in states:
            self.sink.OnGWConnectionStatusChanged(getattr(constants, state))

    def GWLogon(self, user_name, password):
        self._answer("GWLogon", (user_name, password), self.logon_reports)

    def GWLogoff(self):
        self._answer("GWLogoff", (), self.logoff_reports)
