"""Finding the instruments, timed bars, ticks and accounts that CQGCEL holds."""
import pytest

from connection_fakes import CELObject, FakeCEL, account, instrument, subscription

NAMES = ["F.US.EPU23", "F.US.EP", "F.US.ZCEZ23"]

# lookup, collection, maker of one object, reads of one visited object
KINDS = {
    "get_instrument_from_cqg_symbol": ("Instruments", instrument, lambda n: [(n, "FullName")]),
    "get_timedbars_from_cqg_symbol": ("AllTimedBars", subscription,
                                      lambda n: [(n, "Request"), (n + ".Request", "Symbol")]),
    "get_ticks_from_cqg_symbol": ("AllTicks", subscription, lambda n: [(n, "Request"), (n + ".Request", "Symbol")]),
}


class Collection:
    """A CQGCEL collection: it offers iteration and nothing else."""

    def __init__(self, items):
        self._items = items

    def __iter__(self):
        return iter(self._items)


@pytest.fixture
def cel(gateway):
    fake = FakeCEL()
    gateway.comHarbor.cqgCEL = fake
    return fake


def fill(cel, lookup, names):
    collection, make, _ = KINDS[lookup]
    objects = [make(cel.log, name) for name in names]
    cel.collections[collection] = Collection(objects)
    return objects


@pytest.mark.parametrize("lookup", KINDS)
@pytest.mark.parametrize("names,symbol,found", [
    (NAMES, "F.US.EP", 0),      # contained in two names: CQGCEL's first
    (NAMES, "EP", 0),
    (NAMES, "US.EP", 0),        # anywhere in the text, not as a prefix
    (NAMES[1:], "F.US.EP", 0),
    (NAMES, "ZCE", 2),
    (NAMES, "", 0),             # the empty symbol occurs in every text
    (NAMES, "f.us.ep", None),   # case counts
    (NAMES, "F.US.EPU23X", None),
    ([], "", None),
])
def test_symbol_lookup_takes_the_first_object_holding_the_symbol(bw, cel, traces, lookup, names, symbol, found):
    objects = fill(cel, lookup, names)
    result = getattr(bw, lookup)(symbol)
    assert result is (None if found is None else objects[found])
    visited = names if found is None else names[:found + 1]
    reads = KINDS[lookup][2]
    assert cel.log == [("CQGCEL", KINDS[lookup][0])] + [r for name in visited for r in reads(name)]
    assert traces() == []


@pytest.mark.parametrize("lookup", KINDS)
def test_objects_after_the_match_are_never_read(bw, cel, lookup):
    objects = fill(cel, lookup, NAMES)
    broken = CELObject(cel.log, "broken", FullName=RuntimeError("gone"), Request=RuntimeError("gone"))
    objects.insert(2, broken)
    assert getattr(bw, lookup)(cqg_symbol="EP") == objects[0]
    # An unreadable object that the walk reaches ends the lookup with its error.
    with pytest.raises(RuntimeError, match="gone"):
        getattr(bw, lookup)("ZCE")


def test_symbol_test_is_containment_in_the_tested_value(bw, cel):
    asked = []

    class FullName:
        """Not text: a value as CQGCEL may hand it, answering `in` itself."""

        def __init__(self, answer):
            self.answer = answer

        def __contains__(self, item):
            asked.append(item)
            return self.answer

    objects = [CELObject(cel.log, str(i), FullName=FullName(answer)) for i, answer in enumerate([0, "yes", True])]
    cel.collections["Instruments"] = objects
    assert bw.get_instrument_from_cqg_symbol("EP") == objects[1]
    assert asked == ["EP", "EP"]


@pytest.mark.parametrize("lookup", KINDS)
def test_symbol_must_be_text(bw, cel, lookup):
    class Text(str):
        pass

    for value in (5, None, b"EP", Text("EP")):
        with pytest.raises(TypeError, match="Argument 'cqg_symbol' has incorrect type"):
            getattr(bw, lookup)(value)
    assert cel.log == []


@pytest.fixture
def accounts(cel):
    cel.collections["Accounts"] = [account(cel.log, i, name) for i, name in ((1, "One"), (2, "Two"), (3, "Three"))]
    return cel.collections["Accounts"]


def test_account_lookup_traces_every_account_it_visits(bw, cel, accounts, traces):
    assert bw.get_account_from_gwaccountid(2) == accounts[1]
    assert [message for _, message in traces()] == ["GW Account id: 1 name: One", "GW Account id: 2 name: Two",
                                                    "[Found] GW Account id: 2 name: Two"]
    id_, name = "GWAccountID", "GWAccountName"
    assert cel.log == [("CQGCEL", "Accounts"),
                       ("account 1", id_), ("account 1", name), ("account 1", id_),
                       ("account 2", id_), ("account 2", name), ("account 2", id_),
                       ("account 2", id_), ("account 2", name)]


@pytest.mark.parametrize("value,found", [(2.0, 1), (2.9, 1), (True, 0), (3, 2), (-1, None)])
def test_account_id_is_converted_as_int_does(bw, accounts, value, found):
    result = bw.get_account_from_gwaccountid(GWAccountID=value)
    # The account comes back as the late-bound collection yields it.
    assert result == (None if found is None else accounts[found])


@pytest.mark.parametrize("value,type_name", [("2", "str"), (None, "NoneType"), ([2], "list")])
def test_account_id_must_be_a_number(bw, cel, accounts, traces, value, type_name):
    with pytest.raises(TypeError) as error:
        bw.get_account_from_gwaccountid(value)
    assert str(error.value) == f"Argument 'GWAccountID' has incorrect type (expected int, got {type_name})"
    assert cel.log == [] and traces() == []


def test_account_lookup_without_a_match(bw, cel, accounts, traces):
    assert bw.get_account_from_gwaccountid(7) is None
    assert len(traces()) == 3
    cel.collections["Accounts"] = []
    assert bw.get_account_from_gwaccountid(7) is None
    assert traces() == []


@pytest.mark.parametrize("lookup,args", [("get_instrument_from_cqg_symbol", ("EP",)),
                                         ("get_account_from_gwaccountid", (1,))])
def test_lookups_before_init_fail(brokerwire, lookup, args):
    with pytest.raises(AttributeError):
        getattr(brokerwire.BrokerWire(), lookup)(*args)
