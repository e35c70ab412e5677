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

// The next object of the walk, or a null object at its end.
py::object next(py::handle iterator) {
    PyObject *item = PyIter_Next(iterator.ptr());
    if (!item) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return py::object();
    }
    return py::reinterpret_steal<py::object>(item);
}

// The interpreter's `cqg_symbol in value`.
bool occurs_in(py::handle cqg_symbol, py::handle value) {
    const int r = PySequence_Contains(value.ptr(), cqg_symbol.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

// The first object of `collection` whose tested value holds the symbol;
// `tested` reads that value from one object.
template <class Tested>
py::object first_holding(py::handle self, const pyglue::Name &collection, py::handle cqg_symbol,
                         Tested tested) {
    py::object iterator = pyglue::steal(PyObject_GetIter(pyglue::getattr(cel(self), collection).ptr()));
    for (py::object item = next(iterator); item; item = next(iterator))
        if (occurs_in(cqg_symbol, tested(item))) return item;
    return py::none();
}

py::object full_name(py::handle instrument) { return pyglue::getattr(instrument, n::FullName); }

py::object request_symbol(py::handle subscription) {
    return pyglue::getattr(pyglue::getattr(subscription, n::Request), n::Symbol);
}

py::object get_instrument_from_cqg_symbol(Args a) {
    return first_holding(a[0], n::Instruments, a[1], full_name);
}

py::object get_timedbars_from_cqg_symbol(Args a) {
    return first_holding(a[0], n::AllTimedBars, a[1], request_symbol);
}

py::object get_ticks_from_cqg_symbol(Args a) {
    return first_holding(a[0], n::AllTicks, a[1], request_symbol);
}

void trace_account(const pyglue::Name &templ, py::handle account) {
    py::object id = pyglue::getattr(account, n::GWAccountID);
    py::object name = pyglue::getattr(account, n::GWAccountName);
    trace(pyglue::format(templ, {id, name}));
}

py::object get_account_from_gwaccountid(Args a) {
    py::handle self = a[0], GWAccountID = a[1];
    py::object dispatchedAccounts = dispatch(pyglue::getattr(cel(self), n::Accounts));
    py::object iterator = pyglue::steal(PyObject_GetIter(dispatchedAccounts.ptr()));
    for (py::object account = next(iterator); account; account = next(iterator)) {
        trace_account(txt::account, account);
        if (pyglue::equal(pyglue::getattr(account, n::GWAccountID), GWAccountID)) {
            trace_account(txt::found, account);
            return account;
        }
    }
    return py::none();
}

}  // namespace

pyglue::Function get_instrument_from_cqg_symbol_fn{
    "get_instrument_from_cqg_symbol",
    "BrokerWire.get_instrument_from_cqg_symbol(self, cqg_symbol: str)",
    {"self", Str("cqg_symbol")},
    get_instrument_from_cqg_symbol};
pyglue::Function get_timedbars_from_cqg_symbol_fn{
    "get_timedbars_from_cqg_symbol",
    "BrokerWire.get_timedbars_from_cqg_symbol(self, cqg_symbol: str)",
    {"self", Str("cqg_symbol")},
    get_timedbars_from_cqg_symbol};
pyglue::Function get_ticks_from_cqg_symbol_fn{"get_ticks_from_cqg_symbol",
                                              "BrokerWire.get_ticks_from_cqg_symbol(self, cqg_symbol: str)",
                                              {"self", Str("cqg_symbol")},
                                              get_ticks_from_cqg_symbol};
pyglue::Function get_account_from_gwaccountid_fn{
    "get_account_from_gwaccountid",
    "BrokerWire.get_account_from_gwaccountid(self, GWAccountID: int)",
    {"self", Int("GWAccountID")},
    get_account_from_gwaccountid};

}  // namespace brokerwire
