"""The conversion tables: quote and tick types to texts, order statuses to
the host's OrderStatus."""
import pytest

from ostrel_trader.core.constants import OrderStatus
from win32com.client import constants as CONSTANTS

QUOTE_TYPES = {
    "qtAsk": "Best ask",
    "qtBid": "Best bid",
    "qtCohUndAsk": "Coherent underlying price for the best ask",
    "qtCohUndBid": "Coherent underlying price for the best bid",
    "qtDayHigh": "Current day high price",
    "qtDayLow": "Current day low price",
    "qtDayOpen": "Day open price",
    "qtImpliedAsk": "Implied best ask",
    "qtImpliedBid": "Implied best bid",
    "qtIndicativeOpen": "Indicative open",
    "qtMarker": "Marker price",
    "qtOutrightAsk": "Outright best ask",
    "qtOutrightBid": "Outright best bid",
    "qtSettlement": "Settlement price",
    "qtTodayMarker": "Marker price",
    "qtTrade": "Last trade price",
    "qtYesterdaySettlement": "Yesterday's settlement price",
}
TICK_TYPES = {"tptAsk": "Ask price", "tptBid": "Bid price", "tptSettlement": "Settlement price",
              "tptTrade": "Trade price"}
STATUSES = [
    ("osActiveAt", "UNKNOWN"), ("osContingent", "UNKNOWN"), ("osInCancel", "UNKNOWN"), ("osInClient", "UNKNOWN"),
    ("osInModify", "UNKNOWN"), ("osInTransit", "UNKNOWN"), ("osNotSent", "UNKNOWN"), ("osParked", "UNKNOWN"),
    ("osInOrderBook", "SUBMITTED"),
    ("osFilled", "FILLED"), ("osBusted", "FILLED"),
    ("osCanceled", "CANCELLED"),
    ("osRejectFCM", "FAILED"), ("osRejectGW", "FAILED"), ("osDisconnected", "FAILED"), ("osExpired", "FAILED"),
    ("osInTransitTimeout", "FAILED"),
]
TEXT_TABLES = [("QuoteType2String", QUOTE_TYPES), ("TickType2String", TICK_TYPES)]


@pytest.fixture
def reads(monkeypatch):
    """The names read from CQGCEL's constants, in order, from now on."""
    names = []
    table = type(CONSTANTS)
    original = table.__getattribute__

    def recording(self, name):
        if not name.startswith("_"):
            names.append(name)
        return original(self, name)

    monkeypatch.setattr(table, "__getattribute__", recording)
    return names


@pytest.mark.parametrize("function,table", TEXT_TABLES)
def test_every_type_has_its_text_and_every_constant_is_read_each_call(brokerwire, reads, function, table):
    convert = getattr(brokerwire, function)
    for name, text in table.items():
        del reads[:]
        value = getattr(CONSTANTS, name)
        assert convert(value) == text
        assert reads[1:] == list(table)


@pytest.mark.parametrize("function,table", TEXT_TABLES)
def test_texts_follow_the_constants_as_they_are_now(brokerwire, monkeypatch, function, table):
    convert = getattr(brokerwire, function)
    first = next(iter(table))
    old = getattr(CONSTANTS, first)
    monkeypatch.setitem(vars(CONSTANTS), first, 123456)
    keyword = "quoteType" if function == "QuoteType2String" else "tickType"
    assert convert(**{keyword: 123456}) == table[first]
    with pytest.raises(KeyError):
        convert(old)
    monkeypatch.delitem(vars(CONSTANTS), first)
    with pytest.raises(AttributeError):
        convert(getattr(CONSTANTS, list(table)[1]))


@pytest.mark.parametrize("function", ["QuoteType2String", "TickType2String"])
@pytest.mark.parametrize("value", [99, "qtTrade", None, (1, 2), ("constant", "osFilled")])
def test_unknown_types_raise_key_error_carrying_the_value(brokerwire, function, value):
    if isinstance(value, tuple) and value[0] == "constant":
        value = getattr(CONSTANTS, value[1])  # a constant of another enumeration
    with pytest.raises(KeyError) as error:
        getattr(brokerwire, function)(value)
    assert error.value.args == (value,)


@pytest.mark.parametrize("function", ["QuoteType2String", "TickType2String"])
def test_unhashable_types_raise_the_mappings_type_error(brokerwire, function):
    with pytest.raises(TypeError, match="unhashable"):
        getattr(brokerwire, function)([CONSTANTS.qtTrade])


def test_texts_shared_and_apart(brokerwire):
    c = CONSTANTS
    assert brokerwire.QuoteType2String(c.qtMarker) == brokerwire.QuoteType2String(c.qtTodayMarker) == "Marker price"
    assert brokerwire.QuoteType2String(c.qtTrade) == "Last trade price"
    assert brokerwire.TickType2String(c.tptTrade) == "Trade price"
    assert brokerwire.QuoteType2String(c.qtSettlement) == brokerwire.TickType2String(c.tptSettlement)


ORDER = [name for name, _ in STATUSES]


@pytest.mark.parametrize("index", range(len(STATUSES)))
def test_order_status_reads_the_constants_up_to_the_deciding_one(brokerwire, reads, index):
    name, member = STATUSES[index]
    value = getattr(CONSTANTS, name)
    del reads[:]
    result = brokerwire.convert_orderstatus_cqg2zq(value)
    assert result is getattr(OrderStatus, member)
    assert reads == ORDER[:index + 1]


def test_order_status_outside_the_groups_is_a_value_error(brokerwire, reads):
    with pytest.raises(ValueError) as error:
        brokerwire.convert_orderstatus_cqg2zq(status=99)
    assert str(error.value) == "Order status 99 is not valid to be handled by ostrel_trader."
    assert reads == ORDER
    with pytest.raises(ValueError, match=r"^Order status osFilled is not valid"):
        brokerwire.convert_orderstatus_cqg2zq("osFilled")


def test_order_status_stops_at_a_missing_constant(brokerwire, monkeypatch):
    monkeypatch.delitem(vars(CONSTANTS), "osCanceled")
    assert brokerwire.convert_orderstatus_cqg2zq(CONSTANTS.osBusted) is OrderStatus.FILLED
    with pytest.raises(AttributeError):
        brokerwire.convert_orderstatus_cqg2zq(CONSTANTS.osRejectGW)


def test_order_status_result_is_read_from_the_host_enumeration_when_returned(brokerwire, monkeypatch):
    class Status:
        UNKNOWN = "host unknown"

    monkeypatch.setattr(brokerwire, "OrderStatus", Status)
    assert brokerwire.convert_orderstatus_cqg2zq(CONSTANTS.osParked) == "host unknown"
    with pytest.raises(AttributeError):
        brokerwire.convert_orderstatus_cqg2zq(CONSTANTS.osFilled)


# ---- the answer is the mapping's, whatever the constants and the value ----

class Probe:
    """A value with a chosen hash whose comparisons are logged."""

    def __init__(self, hash_value, equal_to=(), log=None):
        self.hash_value, self.equal_to, self.log = hash_value, equal_to, log if log is not None else []

    def __hash__(self):
        self.log.append("hash")
        return self.hash_value

    def __eq__(self, other):
        self.log.append(("eq", other))
        return other in self.equal_to

    def __repr__(self):
        return f"Probe({self.hash_value})"


def mapping_answer(table, value):
    """Part of the definition: a new dict of the constants to the texts, in the table's order."""
    try:
        return {getattr(CONSTANTS, name): text for name, text in table.items()}[value]
    except Exception as error:  # noqa: BLE001 - the error is the expectation
        return type(error), error.args


# (constants to set, value); "=name" stands for the constant's value as set.
CASES = [
    ({}, "=qtAsk"),
    ({}, "=qtYesterdaySettlement"),
    ({"qtAsk": 500, "qtTrade": 500}, 500),  # a later duplicate wins
    ({"qtAsk": 500, "qtDayLow": 500, "qtTrade": 500}, 500),
    ({"qtAsk": -1, "qtBid": -2}, -1),  # equal hashes, unequal numbers
    ({"qtAsk": -1, "qtBid": -2}, -2),
    ({"qtAsk": 2 ** 70, "qtBid": 2 ** 70 + 1}, 2 ** 70),  # beyond 64 bits
    ({"qtAsk": 2 ** 61 - 1 + 5, "qtBid": 5}, 5),  # equal hashes again
    ({"qtAsk": 2 ** 61 - 1 + 5, "qtBid": 5}, 2 ** 61 - 1 + 5),
    ({}, 100.0),  # equal to a constant, not an integer
    ({"qtAsk": 1}, True),
    ({"qtAsk": 0}, False),
    ({}, "qtAsk"),
    ({}, None),
    ({}, (1, 2)),
    ({}, []),  # unhashable
    ({"qtAsk": "text"}, "text"),  # constants that are not integers: the mapping is built
    ({"qtBid": 2.5}, 2.5),
    ({"qtBid": True, "qtAsk": 1}, 1),
    ({"qtAsk": [1]}, 100),  # an unhashable constant
]


def resolve(value):
    return getattr(CONSTANTS, value[1:]) if isinstance(value, str) and value.startswith("=") else value


@pytest.mark.parametrize("function,table", TEXT_TABLES[:1])
@pytest.mark.parametrize("changes,value", CASES, ids=repr)
def test_the_answer_is_that_of_a_new_mapping(brokerwire, monkeypatch, function, table, changes, value):
    for name, constant in changes.items():
        monkeypatch.setitem(vars(CONSTANTS), name, constant)
    value = resolve(value)
    expected = mapping_answer(table, value)
    try:
        got = getattr(brokerwire, function)(value)
    except Exception as error:  # noqa: BLE001
        got = type(error), error.args
    assert got == expected


@pytest.mark.parametrize("changes, probe", [
    ({}, lambda log: Probe(hash(CONSTANTS.qtAsk), log=log)),  # one key of its hash: compared once
    ({}, lambda log: Probe(hash(CONSTANTS.qtBid), equal_to=(CONSTANTS.qtBid,), log=log)),
    ({}, lambda log: Probe(12345, log=log)),  # no key of its hash: never compared
    ({"qtAsk": -1, "qtBid": -2}, lambda log: Probe(-2, log=log)),  # two keys of its hash, in order
    ({"qtAsk": -1, "qtBid": -2}, lambda log: Probe(-2, equal_to=(-2,), log=log)),
    ({"qtAsk": 7, "qtTrade": 7}, lambda log: Probe(7, equal_to=(7,), log=log)),  # one entry, the later text
])
def test_a_value_is_hashed_once_and_compared_as_the_mapping_compares(brokerwire, monkeypatch, changes, probe):
    for name, constant in changes.items():
        monkeypatch.setitem(vars(CONSTANTS), name, constant)
    expected_log, log = [], []
    expected = mapping_answer(QUOTE_TYPES, probe(expected_log))
    try:
        got = brokerwire.QuoteType2String(probe(log))
    except KeyError as error:
        got = KeyError, (error.args[0].hash_value,)
    if isinstance(expected, tuple):
        expected = KeyError, (expected[1][0].hash_value,)
    assert got == expected
    assert log == expected_log


# ---- the callbacks' own functions and their replacements ----

def test_a_function_of_another_load_is_called_like_any_replacement(brokerwire, monkeypatch):
    """The callbacks run their own conversion without a call only when the
    module global is still the function this load made: another load's
    function is called, and answers from that load's constants."""
    import importlib.util

    import win32com.client

    from quotes_fakes import ES, Instrument, Quote, make_wire

    other_constants = type(CONSTANTS)()
    other_constants._load({**vars(CONSTANTS), "qtTrade": CONSTANTS.qtBid, "qtBid": CONSTANTS.qtTrade})
    monkeypatch.setattr(win32com.client, "constants", other_constants)
    spec = importlib.util.find_spec(brokerwire.__name__)
    other = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(other)
    monkeypatch.setattr(win32com.client, "constants", CONSTANTS)
    assert other.QuoteType2String(CONSTANTS.qtTrade) == "Best bid"

    wire, _, gateway = make_wire()
    wire.OnInstrumentChanged(Instrument("ESZ5"), [Quote("qtTrade", 100.0)], None)
    assert (gateway.cqg_quotes[ES].last_price, gateway.cqg_quotes[ES].bid_price) == (100.0, 0)
    monkeypatch.setattr(brokerwire, "QuoteType2String", other.QuoteType2String)
    wire.OnInstrumentChanged(Instrument("ESZ5"), [Quote("qtTrade", 101.0)], None)
    assert (gateway.cqg_quotes[ES].last_price, gateway.cqg_quotes[ES].bid_price) == (100.0, 101.0)
