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

// A new mapping from the constants as they are now to their texts, in the
// table's order; the entry for `value`, or KeyError carrying the value.
template <size_t N>
Ref text_of(const Module &m, const Entry (&table)[N], PyObject *value) {
    Ref mapping = pyglue::steal(PyDict_New());
    for (const Entry &entry : table) {
        Ref key = constant(m, entry.constant);
        pyglue::check(PyDict_SetItem(mapping, key, entry.text));
    }
    PyObject *text = PyDict_GetItemWithError(mapping, value);
    if (!text) {
        if (PyErr_Occurred()) pyglue::fail();
        // KeyError(value): a tuple key stays one argument.
        pyglue::raise(PyExc_KeyError, pyglue::call(PyExc_KeyError, value));
    }
    return pyglue::borrow(text);
}

Ref QuoteType2String(const Module &m, PyObject *quoteType) { return text_of(m, kQuoteTypes, quoteType); }

Ref TickType2String(const Module &m, PyObject *tickType) { return text_of(m, kTickTypes, tickType); }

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
Ref convert_orderstatus_cqg2zq(const Module &m, PyObject *status) {
    for (const Status &candidate : kStatuses)
        if (pyglue::equal(status, constant(m, candidate.constant)))
            return pyglue::getattr(m.global(n::OrderStatus), candidate.result);
    pyglue::raise(PyExc_ValueError,
                  pyglue::join(txt::invalid_head, pyglue::str_of(status), txt::invalid_tail));
}

}  // namespace

constinit const pyglue::Def QuoteType2String_def =
    pyglue::def<QuoteType2String>("QuoteType2String", {"quoteType"});
constinit const pyglue::Def TickType2String_def =
    pyglue::def<TickType2String>("TickType2String", {"tickType"});
constinit const pyglue::Def convert_orderstatus_cqg2zq_def = pyglue::def<convert_orderstatus_cqg2zq>(
    "convert_orderstatus_cqg2zq", {"status"},
    "convert_orderstatus_cqg2zq(status: win32com.client.constants) -> OrderStatus\n\n"
    "status: a CQGCEL order status, one of the enumeration eOrderStatus.");

}  // namespace brokerwire
