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
