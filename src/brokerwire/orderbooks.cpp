// Level-one order books: the ticks subscription and the tick feed into the
// host's OrderBook records (cqg_orderbooks, process_orderbook).

#include "pyglue/pyglue.hpp"

#include <climits>

#include "brokerwire.hpp"

namespace brokerwire {
namespace {

namespace n {
const pyglue::Name eventOrderbookDone{"eventOrderbookDone"}, clear{"clear"}, set{"set"}, is_set{"is_set"},
    CreateTicksRequest{"CreateTicksRequest"}, RequestTicks{"RequestTicks"}, RemoveTicks{"RemoveTicks"},
    get_ticks_from_cqg_symbol{"get_ticks_from_cqg_symbol"}, Symbol{"Symbol"}, Type{"Type"},
    TickFilter{"TickFilter"}, SessionsFilter{"SessionsFilter"}, Limit{"Limit"},
    trtCurrentNotify{"trtCurrentNotify"}, tfAll{"tfAll"}, gateway{"gateway"},
    get_zq_security_from_cqg_symbol{"get_zq_security_from_cqg_symbol"}, cqg_orderbooks{"cqg_orderbooks"},
    process_orderbook{"process_orderbook"}, Count{"Count"}, Item{"Item"}, Request{"Request"},
    PriceType{"PriceType"}, Volume{"Volume"}, Price{"Price"}, OrderBook{"OrderBook"}, replace{"replace"},
    TickType2String{"TickType2String"}, security{"security"}, exchange{"exchange"}, datetime{"datetime"},
    bid_price_1{"bid_price_1"}, bid_volume_1{"bid_volume_1"}, ask_price_1{"ask_price_1"},
    ask_volume_1{"ask_volume_1"};
// Texts of the traces and of the tick types.
const pyglue::Name limit_line{"Limit: {}"},
    waiting_head{"Waiting for eventOrderbookDone in subscribe_orderbook("}, waiting_tail{")..."},
    done{"eventOrderbookDone is done."}, unsubscribed{"Successfully unsubscribe orderbook for "},
    ask_price{"Ask price"}, bid_price{"Bid price"};
}  // namespace n

// What the ticks request asks for besides its symbol and named values.
constexpr long kSessionsFilter = 31;
constexpr long kLimit = 10;

// OrderBook(security=..., exchange=..., datetime=...) and the changes of a
// tick of either side.
const pyglue::Keywords new_record{&n::security, &n::exchange, &n::datetime};
const pyglue::Keywords ask_changes{&n::ask_volume_1, &n::ask_price_1, &n::datetime};
const pyglue::Keywords bid_changes{&n::bid_volume_1, &n::bid_price_1, &n::datetime};

py::handle zero() {
    static PyObject *value = PyLong_FromLong(0);
    return value;
}

// A tick count as an index, as range() takes it (TypeError for a
// non-integer); counts beyond the C range are clamped.
long long as_index(py::handle count) {
    py::object index = pyglue::steal(PyNumber_Index(count.ptr()));
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow) return overflow > 0 ? LLONG_MAX : LLONG_MIN;
    if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
    return value;
}

// Folds one new tick into the security's record, stores it and hands it on
// when both sides carry a price and a volume.
void apply_tick(py::handle gateway, py::handle ticks, py::handle tick) {
    py::object symbol = pyglue::getattr(pyglue::getattr(ticks, n::Request), n::Symbol);
    py::object security = pyglue::call_method(gateway, n::get_zq_security_from_cqg_symbol, symbol);
    if (security.is_none()) return;

    py::object records = pyglue::getattr(gateway, n::cqg_orderbooks);
    py::object record = pyglue::steal(PyObject_GetItem(records.ptr(), security.ptr()));
    if (record.is_none())
        record = pyglue::call_kw(global(n::OrderBook), new_record, security,
                                 pyglue::getattr(security, n::exchange), now());
    else
        record = pyglue::steal(PyObject_GetItem(records.ptr(), security.ptr()));

    PyObject *side = nullptr;
    if (pyglue::equal(pyglue::call(global(n::TickType2String), pyglue::getattr(tick, n::PriceType)),
                      n::ask_price))
        side = ask_changes.get();
    else if (pyglue::equal(pyglue::call(global(n::TickType2String), pyglue::getattr(tick, n::PriceType)),
                           n::bid_price))
        side = bid_changes.get();
    if (side) {
        py::object volume = pyglue::getattr(tick, n::Volume);
        py::object price = pyglue::getattr(tick, n::Price);
        py::object time = now();
        record = pyglue::call_kw(global(n::replace), side, record, volume, price, time);
    }

    if (PyObject_SetItem(records.ptr(), security.ptr(), record.ptr()) < 0) throw py::error_already_set();

    if (pyglue::not_equal(pyglue::getattr(record, n::bid_price_1), zero()) &&
        pyglue::not_equal(pyglue::getattr(record, n::ask_price_1), zero()) &&
        pyglue::not_equal(pyglue::getattr(record, n::bid_volume_1), zero()) &&
        pyglue::not_equal(pyglue::getattr(record, n::ask_volume_1), zero()))
        pyglue::call_method(gateway, n::process_orderbook, record);
}

py::object subscribe_orderbook(Args a) {
    py::handle self = a[0], cqg_symbol = a[1];
    py::object cqg = cel(self);
    py::object request = dispatch(pyglue::call_method(cqg, n::CreateTicksRequest));
    pyglue::setattr(request, n::Symbol, cqg_symbol);
    pyglue::setattr(request, n::Type, constant(n::trtCurrentNotify));
    pyglue::setattr(request, n::TickFilter, constant(n::tfAll));
    pyglue::setattr(request, n::SessionsFilter, py::int_(kSessionsFilter));
    pyglue::setattr(request, n::Limit, py::int_(kLimit));
    trace(pyglue::format(n::limit_line, {pyglue::getattr(request, n::Limit)}));

    py::object done = pyglue::getattr(self, n::eventOrderbookDone);
    pyglue::call_method(done, n::clear);
    pyglue::call_method(cqg, n::RequestTicks, request);
    trace(pyglue::join({n::waiting_head, cqg_symbol, n::waiting_tail}));
    wait(done);  // a time-out is no error: the ticks simply never come
    trace(n::done);
    return py::none();
}

py::object unsubscribe_orderbook(Args a) {
    py::handle self = a[0], cqg_symbol = a[1];
    py::object ticks = pyglue::call_method(self, n::get_ticks_from_cqg_symbol, cqg_symbol);
    if (ticks.is_none()) return py::none();
    pyglue::call_method(cel(self), n::RemoveTicks, ticks);
    pyglue::call_method(pyglue::getattr(self, n::eventOrderbookDone), n::clear);
    trace(pyglue::join({n::unsubscribed, cqg_symbol}));
    return py::none();
}

py::object OnTicksResolved(Args a) {
    py::object done = pyglue::getattr(a[0], n::eventOrderbookDone);
    set_once(done);
    return py::none();
}

py::object OnTicksAdded(Args a) {
    py::object ticks = dispatch(a[1]);
    // The new ticks are the last addedTicksCount items; a count larger than
    // the subscription holds starts at its first tick, never before it.
    py::object first = pyglue::steal(PyNumber_Subtract(pyglue::getattr(ticks, n::Count).ptr(), a[2].ptr()));
    py::object last = pyglue::getattr(ticks, n::Count);
    long long index = as_index(first);
    const long long end = as_index(last);
    if (index < 0) index = 0;
    if (index >= end) return py::none();

    py::object gateway = pyglue::getattr(a[0], n::gateway);
    for (; index < end; ++index) {
        py::object tick = pyglue::call_method(ticks, n::Item, pyglue::steal(PyLong_FromLongLong(index)));
        apply_tick(gateway, ticks, tick);
    }
    return py::none();
}

py::object OnTicksRemoved(Args) { return py::none(); }

}  // namespace

pyglue::Function subscribe_orderbook_fn{"subscribe_orderbook",
                                        "BrokerWire.subscribe_orderbook(self, cqg_symbol: str)",
                                        {"self", Str("cqg_symbol")},
                                        subscribe_orderbook};
pyglue::Function unsubscribe_orderbook_fn{"unsubscribe_orderbook",
                                          "BrokerWire.unsubscribe_orderbook(self, cqg_symbol: str)",
                                          {"self", Str("cqg_symbol")},
                                          unsubscribe_orderbook};
pyglue::Function OnTicksResolved_fn{"OnTicksResolved",
                                    "BrokerWire.OnTicksResolved(self, cqgTicks, cqgError)",
                                    {"self", "cqgTicks", "cqgError"},
                                    OnTicksResolved};
pyglue::Function OnTicksAdded_fn{"OnTicksAdded",
                                 "BrokerWire.OnTicksAdded(self, cqgTicks, addedTicksCount)",
                                 {"self", "cqgTicks", "addedTicksCount"},
                                 OnTicksAdded};
pyglue::Function OnTicksRemoved_fn{"OnTicksRemoved",
                                   "BrokerWire.OnTicksRemoved(self, cqgTicks, removedTickIndex)",
                                   {"self", "cqgTicks", "removedTickIndex"},
                                   OnTicksRemoved};

}  // namespace brokerwire
