// Level-one order books: the ticks subscription and the tick feed into the
// host's OrderBook records (cqg_orderbooks, process_orderbook).

#include "pyglue/pyglue.hpp"

#include <climits>

#include "brokerwire.hpp"

namespace brokerwire {
namespace {

namespace n {
const pyglue::Name eventOrderbookDone{"eventOrderbookDone"}, CreateTicksRequest{"CreateTicksRequest"},
    RequestTicks{"RequestTicks"}, RemoveTicks{"RemoveTicks"},
    get_ticks_from_cqg_symbol{"get_ticks_from_cqg_symbol"}, Symbol{"Symbol"}, Type{"Type"},
    TickFilter{"TickFilter"}, SessionsFilter{"SessionsFilter"}, Limit{"Limit"},
    trtCurrentNotify{"trtCurrentNotify"}, tfAll{"tfAll"}, gateway{"gateway"},
    get_zq_security_from_cqg_symbol{"get_zq_security_from_cqg_symbol"}, cqg_orderbooks{"cqg_orderbooks"},
    Trace{"Trace"}, process_orderbook{"process_orderbook"}, Count{"Count"}, Item{"Item"}, Request{"Request"},
    PriceType{"PriceType"}, Volume{"Volume"}, Price{"Price"}, OrderBook{"OrderBook"}, replace{"replace"},
    TickType2String{"TickType2String"}, datetime{"datetime"}, bid_price_1{"bid_price_1"},
    bid_volume_1{"bid_volume_1"}, ask_price_1{"ask_price_1"}, ask_volume_1{"ask_volume_1"};
}

// Texts of the traces and of the tick types.
namespace txt {
const pyglue::Name limit_line{"Limit: {}"}, unsubscribed{"Successfully unsubscribe orderbook for "},
    ask_price{"Ask price"}, bid_price{"Bid price"};
}

// What the ticks request asks for besides its symbol and named values.
constexpr long kSessionsFilter = 31;
constexpr long kLimit = 10;

// The changes of a tick of either side.
const pyglue::Keywords ask_changes{n::ask_volume_1, n::ask_price_1, n::datetime};
const pyglue::Keywords bid_changes{n::bid_volume_1, n::bid_price_1, n::datetime};

// The tick types that move a side of the book, in the order they are tested.
struct TickSide {
    const pyglue::Name &text;
    const pyglue::Keywords<3> &changes;
};
const TickSide tick_sides[] = {{txt::ask_price, ask_changes}, {txt::bid_price, bid_changes}};

// A tick count as an index, as range() takes it (TypeError for a
// non-integer); counts beyond the C range are clamped.
long long as_index(PyObject *count) {
    Ref index = pyglue::steal(PyNumber_Index(count));
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(index, &overflow);
    if (overflow) return overflow > 0 ? LLONG_MAX : LLONG_MIN;
    if (value == -1 && PyErr_Occurred()) pyglue::fail();
    return value;
}

// Folds one new tick into the security's record, stores it and hands it on
// when both sides carry a price and a volume. `constants` is the load's
// constants table, held by the callback.
void apply_tick(const Module &m, PyObject *constants, PyObject *gateway, PyObject *ticks, PyObject *tick) {
    Ref request = pyglue::getattr(ticks, n::Request);
    Ref symbol = pyglue::getattr(request, n::Symbol);
    Ref security = pyglue::call_method(gateway, n::get_zq_security_from_cqg_symbol, symbol);
    if (security.is_none()) return;

    Ref records = pyglue::getattr(gateway, n::cqg_orderbooks);
    Ref record = current_record(m, records, security, n::OrderBook);

    // The text is made anew for each of the two comparisons, as each test
    // asks for it: TickType2String as the module holds it now, then
    // tick.PriceType.
    const pyglue::Keywords<3> *side = nullptr;
    for (const TickSide &candidate : tick_sides) {
        Ref convert = m.global(n::TickType2String);
        Ref type = pyglue::getattr(tick, n::PriceType);
        Ref text = call_TickType2String(m, convert, constants, type);
        if (pyglue::equal(text, candidate.text)) {
            side = &candidate.changes;
            break;
        }
    }
    if (side) {
        // replace(record, <side>_volume_1=tick.Volume, <side>_price_1=tick.Price, datetime=datetime.now())
        Ref copy = m.global(n::replace);
        Ref volume = pyglue::getattr(tick, n::Volume);
        Ref price = pyglue::getattr(tick, n::Price);
        Ref time = now(m);
        record = pyglue::call_kw(copy, *side, record, volume, price, time);
    }

    pyglue::setitem(records, security, record);

    if (pyglue::not_equal(pyglue::getattr(record, n::bid_price_1), zero()) &&
        pyglue::not_equal(pyglue::getattr(record, n::ask_price_1), zero()) &&
        pyglue::not_equal(pyglue::getattr(record, n::bid_volume_1), zero()) &&
        pyglue::not_equal(pyglue::getattr(record, n::ask_volume_1), zero()))
        pyglue::call_method(gateway, n::process_orderbook, record);
}

Ref subscribe_orderbook(const Module &m, PyObject *self, PyObject *cqg_symbol) {
    Ref cqg = cel(self);
    Ref request = dispatch(m, pyglue::call_method(cqg, n::CreateTicksRequest));
    pyglue::setattr(request, n::Symbol, cqg_symbol);
    pyglue::setattr(request, n::Type, constant(m, n::trtCurrentNotify));
    pyglue::setattr(request, n::TickFilter, constant(m, n::tfAll));
    pyglue::setattr(request, n::SessionsFilter, pyglue::integer(kSessionsFilter));
    pyglue::setattr(request, n::Limit, pyglue::integer(kLimit));
    {
        // Trace("Limit: {}".format(request.Limit)): the callee first.
        Ref tracer = m.global(n::Trace);
        Ref limit = pyglue::getattr(request, n::Limit);
        pyglue::call(tracer, pyglue::format(txt::limit_line, limit));
    }
    request_and_wait(m, self, n::eventOrderbookDone, cqg, n::RequestTicks, request, "subscribe_orderbook",
                     cqg_symbol);
    return pyglue::none();
}

Ref unsubscribe_orderbook(const Module &m, PyObject *self, PyObject *cqg_symbol) {
    remove_subscription(m, self, n::get_ticks_from_cqg_symbol, n::RemoveTicks, n::eventOrderbookDone,
                        txt::unsubscribed, cqg_symbol);
    return pyglue::none();
}

Ref OnTicksResolved(const Module &, PyObject *self, PyObject *, PyObject *) {
    set_once(pyglue::getattr(self, n::eventOrderbookDone));
    return pyglue::none();
}

Ref OnTicksAdded(const Module &m, PyObject *self, PyObject *cqgTicks, PyObject *addedTicksCount) {
    Ref ticks = dispatch(m, cqgTicks);
    // The new ticks are the last addedTicksCount items; a count larger than
    // the subscription holds starts at its first tick, never before it.
    Ref first = pyglue::steal(PyNumber_Subtract(pyglue::getattr(ticks, n::Count), addedTicksCount));
    Ref last = pyglue::getattr(ticks, n::Count);
    long long index = as_index(first);
    const long long end = as_index(last);
    if (index < 0) index = 0;
    if (index >= end) return pyglue::none();

    Ref constants = m.kept(kConstants);
    Ref gateway = pyglue::getattr(self, n::gateway);
    for (; index < end; ++index) {
        Ref tick = pyglue::call_method(ticks, n::Item, pyglue::integer(index));
        apply_tick(m, constants, gateway, ticks, tick);
    }
    return pyglue::none();
}

Ref OnTicksRemoved(const Module &, PyObject *, PyObject *, PyObject *) { return pyglue::none(); }

}  // namespace

constinit const pyglue::Def subscribe_orderbook_def =
    pyglue::def<subscribe_orderbook>("subscribe_orderbook", {"self", pyglue::Str("cqg_symbol", true)});
constinit const pyglue::Def unsubscribe_orderbook_def =
    pyglue::def<unsubscribe_orderbook>("unsubscribe_orderbook", {"self", pyglue::Str("cqg_symbol", true)});
constinit const pyglue::Def OnTicksResolved_def =
    pyglue::def<OnTicksResolved>("OnTicksResolved", {"self", "cqgTicks", "cqgError"});
constinit const pyglue::Def OnTicksAdded_def =
    pyglue::def<OnTicksAdded>("OnTicksAdded", {"self", "cqgTicks", "addedTicksCount"});
constinit const pyglue::Def OnTicksRemoved_def =
    pyglue::def<OnTicksRemoved>("OnTicksRemoved", {"self", "cqgTicks", "removedTickIndex"});

}  // namespace brokerwire
