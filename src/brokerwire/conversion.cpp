// The conversion tables: CQGCEL quote and tick types to their texts, and
// CQGCEL order statuses to the host's OrderStatus. Each call reads the named
// constants anew; nothing is cached.

#include "pyglue/pyglue.hpp"

#include "brokerwire.hpp"

#include <cstddef>

namespace brokerwire {
namespace {

using pyglue::Name;

struct Entry {
    Name constant;
    Name text;
};

const Entry kQuoteTypes[] = {
    {Name{"qtAsk"}, Name{"Best ask"}},
    {Name{"qtBid"}, Name{"Best bid"}},
    {Name{"qtCohUndAsk"}, Name{"Coherent underlying price for the best ask"}},
    {Name{"qtCohUndBid"}, Name{"Coherent underlying price for the best bid"}},
    {Name{"qtDayHigh"}, Name{"Current day high price"}},
    {Name{"qtDayLow"}, Name{"Current day low price"}},
    {Name{"qtDayOpen"}, Name{"Day open price"}},
    {Name{"qtImpliedAsk"}, Name{"Implied best ask"}},
    {Name{"qtImpliedBid"}, Name{"Implied best bid"}},
    {Name{"qtIndicativeOpen"}, Name{"Indicative open"}},
    {Name{"qtMarker"}, Name{"Marker price"}},
    {Name{"qtOutrightAsk"}, Name{"Outright best ask"}},
    {Name{"qtOutrightBid"}, Name{"Outright best bid"}},
    {Name{"qtSettlement"}, Name{"Settlement price"}},
    {Name{"qtTodayMarker"}, Name{"Marker price"}},
    {Name{"qtTrade"}, Name{"Last trade price"}},
    {Name{"qtYesterdaySettlement"}, Name{"Yesterday's settlement price"}},
};

const Entry kTickTypes[] = {
    {Name{"tptAsk"}, Name{"Ask price"}},
    {Name{"tptBid"}, Name{"Bid price"}},
    {Name{"tptSettlement"}, Name{"Settlement price"}},
    {Name{"tptTrade"}, Name{"Trade price"}},
};

[[noreturn]] void raise_key_error(PyObject *value) {
    // KeyError(value): a tuple key stays one argument.
    pyglue::raise(PyExc_KeyError, pyglue::call(PyExc_KeyError, value));
}

// A new mapping from `keys` to the texts, entries added in the table's
// order; the entry for `value`, or KeyError carrying the value.
template <size_t N>
Ref text_by_mapping(const Ref (&keys)[N], const Entry (&table)[N], PyObject *value) {
    Ref mapping = pyglue::steal(PyDict_New());
    for (size_t i = 0; i < N; ++i) pyglue::check(PyDict_SetItem(mapping, keys[i], table[i].text));
    PyObject *text = PyDict_GetItemWithError(mapping, value);
    if (!text) {
        if (PyErr_Occurred()) pyglue::fail();
        raise_key_error(value);
    }
    return pyglue::borrow(text);
}

// The entry for `value` of the mapping built from `keys` (the constants as
// read, in the table's order) to the table's texts, or KeyError carrying
// the value. When every key and the value are exact integers nothing can
// tell the mapping from the table itself, so it is not built: equal
// integers make one entry holding the text of the last of them, so the last
// key equal to the value answers. Any other value is looked up in the
// mapping itself, which alone hashes and compares it as a mapping does
// (a key of the value's hash may be compared more than once on the way).
template <size_t N>
Ref text_of(const Ref (&keys)[N], const Entry (&table)[N], PyObject *value) {
    bool plain = PyLong_CheckExact(value);
    for (const Ref &key : keys) plain = plain && PyLong_CheckExact(key.get());
    if (!plain) return text_by_mapping(keys, table, value);

    int overflow = 0;
    const long long wanted = PyLong_AsLongLongAndOverflow(value, &overflow);
    for (size_t i = N; i-- > 0;) {
        PyObject *key = keys[i];
        if (key == value) return pyglue::borrow(table[i].text);
        int key_overflow = 0;
        const long long held = PyLong_AsLongLongAndOverflow(key, &key_overflow);
        if (!overflow && !key_overflow) {
            if (held == wanted) return pyglue::borrow(table[i].text);
        } else if (pyglue::equal(key, value)) {  // integers beyond 64 bits
            return pyglue::borrow(table[i].text);
        }
    }
    raise_key_error(value);
}

// Reads the table's constants now, in order, and answers the entry for `value`.
template <size_t N>
Ref convert_by_table(PyObject *constants, const Entry (&table)[N], PyObject *value) {
    Ref keys[N];
    for (size_t i = 0; i < N; ++i) keys[i] = pyglue::getattr(constants, table[i].constant);
    return text_of(keys, table, value);
}

Ref QuoteType2String(const Module &m, PyObject *quoteType) {
    return convert_by_table(m.kept(kConstants), kQuoteTypes, quoteType);
}

Ref TickType2String(const Module &m, PyObject *tickType) {
    return convert_by_table(m.kept(kConstants), kTickTypes, tickType);
}

namespace n {
const Name OrderStatus{"OrderStatus"}, UNKNOWN{"UNKNOWN"}, SUBMITTED{"SUBMITTED"}, FILLED{"FILLED"},
    CANCELLED{"CANCELLED"}, FAILED{"FAILED"};
}

namespace txt {
const Name invalid_head{"Order status "}, invalid_tail{" is not valid to be handled by ostrel_trader."};
}

// The five groups in order, each status with its group's result.
struct Status {
    Name constant;
    const Name &result;
};

const Status kStatuses[] = {
    // not yet working, or between states
    {Name{"osActiveAt"}, n::UNKNOWN},
    {Name{"osContingent"}, n::UNKNOWN},
    {Name{"osInCancel"}, n::UNKNOWN},
    {Name{"osInClient"}, n::UNKNOWN},
    {Name{"osInModify"}, n::UNKNOWN},
    {Name{"osInTransit"}, n::UNKNOWN},
    {Name{"osNotSent"}, n::UNKNOWN},
    {Name{"osParked"}, n::UNKNOWN},
    // working
    {Name{"osInOrderBook"}, n::SUBMITTED},
    // filled; a busted fill still counts as filled
    {Name{"osFilled"}, n::FILLED},
    {Name{"osBusted"}, n::FILLED},
    // cancelled
    {Name{"osCanceled"}, n::CANCELLED},
    // ended without a fill
    {Name{"osRejectFCM"}, n::FAILED},
    {Name{"osRejectGW"}, n::FAILED},
    {Name{"osDisconnected"}, n::FAILED},
    {Name{"osExpired"}, n::FAILED},
    {Name{"osInTransitTimeout"}, n::FAILED},
};

// Each constant is read just before its comparison; the first equal one
// decides, and no later one is read.
Ref order_status(const Module &m, PyObject *constants, PyObject *status) {
    for (const Status &candidate : kStatuses) {
        Ref constant = pyglue::getattr(constants, candidate.constant);
        if (pyglue::equal(status, constant)) {
            Ref statuses = m.global(n::OrderStatus);
            return pyglue::getattr(statuses, candidate.result);
        }
    }
    pyglue::raise(PyExc_ValueError,
                  pyglue::join(txt::invalid_head, pyglue::str_of(status), txt::invalid_tail));
}

Ref convert_orderstatus_cqg2zq(const Module &m, PyObject *status) {
    return order_status(m, m.kept(kConstants), status);
}

}  // namespace

Ref call_QuoteType2String(const Module &m, PyObject *function, PyObject *constants, PyObject *quoteType) {
    if (pyglue::is_function_of(function, QuoteType2String_def, m))
        return convert_by_table(constants, kQuoteTypes, quoteType);
    return pyglue::call(function, quoteType);
}

Ref call_TickType2String(const Module &m, PyObject *function, PyObject *constants, PyObject *tickType) {
    if (pyglue::is_function_of(function, TickType2String_def, m))
        return convert_by_table(constants, kTickTypes, tickType);
    return pyglue::call(function, tickType);
}

Ref call_convert_orderstatus_cqg2zq(const Module &m, PyObject *function, PyObject *constants,
                                    PyObject *status) {
    if (pyglue::is_function_of(function, convert_orderstatus_cqg2zq_def, m))
        return order_status(m, constants, status);
    return pyglue::call(function, status);
}

constinit const pyglue::Def QuoteType2String_def =
    pyglue::def<QuoteType2String>("QuoteType2String", {"quoteType"});
constinit const pyglue::Def TickType2String_def =
    pyglue::def<TickType2String>("TickType2String", {"tickType"});
constinit const pyglue::Def convert_orderstatus_cqg2zq_def = pyglue::def<convert_orderstatus_cqg2zq>(
    "convert_orderstatus_cqg2zq", {"status"},
    "convert_orderstatus_cqg2zq(status: win32com.client.constants) -> OrderStatus\n\n"
    "status: a CQGCEL order status, one of the enumeration eOrderStatus.");

}  // namespace brokerwire
