// BrokerWire: finding objects that CQGCEL already holds, by CQG symbol or
// by gateway account id. Nothing is cached: each call walks the collection
// anew, in CQGCEL's order, and stops at the first match.

#include "pyglue/pyglue.hpp"

#include "brokerwire.hpp"

namespace brokerwire {
namespace {

namespace n {
const pyglue::Name Instruments{"Instruments"}, AllTimedBars{"AllTimedBars"}, AllTicks{"AllTicks"},
    Accounts{"Accounts"}, FullName{"FullName"}, Request{"Request"}, Symbol{"Symbol"},
    GWAccountID{"GWAccountID"}, GWAccountName{"GWAccountName"};
}

namespace txt {
const pyglue::Name account{"GW Account id: {} name: {}"}, found{"[Found] GW Account id: {} name: {}"};
}

// The interpreter's `cqg_symbol in value`.
bool occurs_in(PyObject *cqg_symbol, PyObject *value) {
    return pyglue::check(PySequence_Contains(value, cqg_symbol)) != 0;
}

// The first object of `collection` whose tested value holds the symbol;
// `tested` reads that value from one object.
template <class Tested>
Ref first_holding(PyObject *self, const pyglue::Name &collection, PyObject *cqg_symbol, Tested tested) {
    // The collection is read from CQGCEL on each call, so the walk sees the objects held at that
    // moment. An empty Ref from next ends the loop; it is not the same as None, which is a real
    // object.
    Ref iterator = pyglue::steal(PyObject_GetIter(pyglue::getattr(cel(self), collection)));
    for (Ref item = pyglue::next(iterator); item; item = pyglue::next(iterator))
        if (occurs_in(cqg_symbol, tested(item))) return item;
    // No match is an ordinary result, not an error: place_order tests for this None and turns it
    // into its own ValueError.
    return pyglue::none();
}

Ref full_name(PyObject *instrument) { return pyglue::getattr(instrument, n::FullName); }

// Bars and ticks are matched by the symbol in the request that made them, two attribute reads
// away, whereas instruments are matched by their own FullName.
Ref request_symbol(PyObject *subscription) {
    return pyglue::getattr(pyglue::getattr(subscription, n::Request), n::Symbol);
}

Ref get_instrument_from_cqg_symbol(const Module &, PyObject *self, PyObject *cqg_symbol) {
    return first_holding(self, n::Instruments, cqg_symbol, full_name);
}

Ref get_timedbars_from_cqg_symbol(const Module &, PyObject *self, PyObject *cqg_symbol) {
    return first_holding(self, n::AllTimedBars, cqg_symbol, request_symbol);
}

Ref get_ticks_from_cqg_symbol(const Module &, PyObject *self, PyObject *cqg_symbol) {
    return first_holding(self, n::AllTicks, cqg_symbol, request_symbol);
}

void trace_account(const Module &m, const pyglue::Name &templ, PyObject *account) {
    Ref id = pyglue::getattr(account, n::GWAccountID);
    Ref name = pyglue::getattr(account, n::GWAccountName);
    trace(m, pyglue::format(templ, id, name));
}

// Unlike the symbol lookups, this one passes the collection through the dispatcher first and
// compares with ==, so a partial id never matches. With accounts 101, 102 and 103 and a search for
// 102, the trace shows 101, 102 and then the found line for 102; account 103 is never read.
Ref get_account_from_gwaccountid(const Module &m, PyObject *self, PyObject *GWAccountID) {
    Ref Dispatch = dispatcher(m);
    Ref accounts = pyglue::getattr(cel(self), n::Accounts);
    Ref dispatchedAccounts = pyglue::call(Dispatch, accounts);
    Ref iterator = pyglue::steal(PyObject_GetIter(dispatchedAccounts));
    for (Ref account = pyglue::next(iterator); account; account = pyglue::next(iterator)) {
        trace_account(m, txt::account, account);
        if (pyglue::equal(pyglue::getattr(account, n::GWAccountID), GWAccountID)) {
            trace_account(m, txt::found, account);
            return account;
        }
    }
    return pyglue::none();
}

}  // namespace

// The quoted name is what Python callers use. place_order looks this method up on self by the same
// text, so the two must change together.
constinit const pyglue::Def get_instrument_from_cqg_symbol_def = pyglue::def<get_instrument_from_cqg_symbol>(
    "get_instrument_from_cqg_symbol", {"self", pyglue::Str("cqg_symbol", true)});
constinit const pyglue::Def get_timedbars_from_cqg_symbol_def = pyglue::def<get_timedbars_from_cqg_symbol>(
    "get_timedbars_from_cqg_symbol", {"self", pyglue::Str("cqg_symbol", true)});
constinit const pyglue::Def get_ticks_from_cqg_symbol_def = pyglue::def<get_ticks_from_cqg_symbol>(
    "get_ticks_from_cqg_symbol", {"self", pyglue::Str("cqg_symbol", true)});
constinit const pyglue::Def get_account_from_gwaccountid_def = pyglue::def<get_account_from_gwaccountid>(
    "get_account_from_gwaccountid", {"self", pyglue::Int("GWAccountID")});

}  // namespace brokerwire
