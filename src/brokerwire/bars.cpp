// Bars: timed-bars subscriptions and the per-security bar store that the
// worker fills and rolls forward; the store's guard.

#include "pyglue/pyglue.hpp"

#include <atomic>
#include <mutex>
#include <vector>

#include "bar_store.hpp"
#include "brokerwire.hpp"

namespace brokerwire {

// ---- the store guard ----

namespace bar_store {

struct Lock {
    std::mutex mutex;
    std::atomic<unsigned long> owner{0};  // thread ident of the holder, 0 when free
};

namespace {

namespace n {
const pyglue::Name subscribe_bars_data{"subscribe_bars_data"}, get{"get"};
}

// One lock serves the bar stores of every BrokerWire: a connection has one,
// and the lock is held only for list operations, never across a call out.
Lock store_lock;

}  // namespace

Guard::Guard() : lock_(&store_lock) {
    const unsigned long me = PyThread_get_thread_ident();
    if (lock_->owner.load(std::memory_order_relaxed) == me) {
        PyErr_SetString(PyExc_RuntimeError, "the bar store is already held by this thread");
        throw py::error_already_set();
    }
    if (!lock_->mutex.try_lock()) {
        PyThreadState *state = PyEval_SaveThread();
        lock_->mutex.lock();
        PyEval_RestoreThread(state);
    }
    lock_->owner.store(me, std::memory_order_relaxed);
}

Guard::~Guard() {
    lock_->owner.store(0, std::memory_order_relaxed);
    lock_->mutex.unlock();
}

py::object lookup(py::handle self, py::handle key) {
    py::object store = pyglue::getattr(self, n::subscribe_bars_data);
    if (PyDict_CheckExact(store.ptr())) {
        PyObject *found = PyDict_GetItemWithError(store.ptr(), key.ptr());
        if (found) return pyglue::borrow(found);
        if (PyErr_Occurred()) throw py::error_already_set();
        return py::none();
    }
    return pyglue::call_method(store, n::get, key);
}

}  // namespace bar_store

// ---- subscriptions and callbacks ----

namespace {

namespace n {
const pyglue::Name comHarbor{"comHarbor"}, gateway{"gateway"}, eventBarDone{"eventBarDone"},
    subscribe_bars_data{"subscribe_bars_data"}, is_set{"is_set"}, set{"set"}, clear{"clear"}, pop{"pop"},
    get_zq_security_from_cqg_symbol{"get_zq_security_from_cqg_symbol"},
    get_timedbars_from_cqg_symbol{"get_timedbars_from_cqg_symbol"},
    CreateTimedBarsRequest{"CreateTimedBarsRequest"}, RequestTimedBars{"RequestTimedBars"},
    RemoveTimedBars{"RemoveTimedBars"}, Symbol{"Symbol"}, RangeStart{"RangeStart"}, RangeEnd{"RangeEnd"},
    HistoricalPeriod{"HistoricalPeriod"}, IntradayPeriod{"IntradayPeriod"}, DailyBarClose{"DailyBarClose"},
    UpdatesEnabled{"UpdatesEnabled"}, IncludeOutput{"IncludeOutput"}, SessionsFilter{"SessionsFilter"},
    hpDaily{"hpDaily"}, pfds1Min{"pfds1Min"}, dbcLastQuoteOrSettlement{"dbcLastQuoteOrSettlement"},
    tbrContractVolume{"tbrContractVolume"}, tbrCommodityVolume{"tbrCommodityVolume"}, Request{"Request"},
    Count{"Count"}, Item{"Item"}, Timestamp{"Timestamp"}, Open{"Open"}, High{"High"}, Low{"Low"},
    Close{"Close"}, ActualVolume{"ActualVolume"}, ActualVolumeFractional{"ActualVolumeFractional"},
    CommodityVolumeFractional{"CommodityVolumeFractional"},
    ContractVolumeFractional{"ContractVolumeFractional"}, TickVolume{"TickVolume"}, year{"year"},
    month{"month"}, day{"day"}, hour{"hour"}, minute{"minute"}, second{"second"}, datetime{"datetime"},
    security{"security"}, open{"open"}, high{"high"}, low{"low"}, close{"close"}, volume{"volume"},
    Bar{"Bar"};
}

// Bar(datetime=..., security=..., open=..., high=..., low=..., close=..., volume=...)
const pyglue::Keywords bar_keywords{&n::datetime, &n::security, &n::open,  &n::high,
                                    &n::low,      &n::close,    &n::volume};

void bar_done(py::handle self) { set_once(pyglue::getattr(self, n::eventBarDone)); }

Py_ssize_t count_of(py::handle dispatched_bars) {
    py::object count = pyglue::getattr(dispatched_bars, n::Count);
    const Py_ssize_t value = PyNumber_AsSsize_t(count.ptr(), PyExc_OverflowError);
    if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
    return value;
}

// The host security of the request's symbol, as the gateway answers it.
py::object security_of(py::handle self, py::handle dispatched_bars) {
    py::object symbol = pyglue::getattr(pyglue::getattr(dispatched_bars, n::Request), n::Symbol);
    return pyglue::call_method(pyglue::getattr(self, n::gateway), n::get_zq_security_from_cqg_symbol, symbol);
}

py::object item_of(py::handle dispatched_bars, Py_ssize_t i) {
    return pyglue::call_method(dispatched_bars, n::Item, py::int_(i));
}

// The item's time stamp without zone, cut to the second.
py::object time_of(py::handle item) { return to_the_second(pyglue::getattr(item, n::Timestamp)); }

// A host Bar from a CQGCEL timed bar and its time.
py::object make_bar(py::handle item, py::handle time, py::handle key) {
    py::object open = pyglue::getattr(item, n::Open), high = pyglue::getattr(item, n::High),
               low = pyglue::getattr(item, n::Low), close = pyglue::getattr(item, n::Close),
               volume = pyglue::getattr(item, n::ActualVolume);
    return pyglue::call_kw(global(n::Bar), bar_keywords, time, key, open, high, low, close, volume);
}

void expect_list(py::handle bars) {
    if (!PyList_Check(bars.ptr())) {
        PyErr_Format(PyExc_TypeError, "bar store entry must be a list, not %.200s",
                     Py_TYPE(bars.ptr())->tp_name);
        throw py::error_already_set();
    }
}

bool later(py::handle a, py::handle b) {
    const int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_GT);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

py::object subscribe_bar(Args a) {
    py::handle self = a[0], cqg_symbol = a[1], lookback_period = a[2], freq = a[3];
    const py::object day = pyglue::text("1Day"), minute = pyglue::text("1Min");
    const py::tuple FREQ_ALLOWED = py::make_tuple(day, minute);
    const bool daily = pyglue::equal(freq, day);
    if (!daily && !pyglue::equal(freq, minute)) {
        py::object message =
            pyglue::join({pyglue::text("Parameter freq="), freq, pyglue::text(" is Not supported. Only "),
                          pyglue::str_of(FREQ_ALLOWED), pyglue::text(" are allowed.")});
        PyErr_SetObject(PyExc_ValueError, message.ptr());
        throw py::error_already_set();
    }
    trace(
        pyglue::join({pyglue::text("Create "), freq, pyglue::text(" timed bars request for "), cqg_symbol}));
    py::object cqg = cel(self);
    py::object dispatchedRequest = dispatch(pyglue::call_method(cqg, n::CreateTimedBarsRequest));
    pyglue::setattr(dispatchedRequest, n::Symbol, cqg_symbol);
    pyglue::setattr(dispatchedRequest, n::RangeStart, py::int_(0));
    py::object negated = pyglue::steal(PyNumber_Negative(lookback_period.ptr()));
    pyglue::setattr(dispatchedRequest, n::RangeEnd,
                    pyglue::steal(PyNumber_Subtract(negated.ptr(), py::int_(1).ptr())));
    if (daily)
        pyglue::setattr(dispatchedRequest, n::HistoricalPeriod, constant(n::hpDaily));
    else
        pyglue::setattr(dispatchedRequest, n::IntradayPeriod, constant(n::pfds1Min));
    pyglue::setattr(dispatchedRequest, n::DailyBarClose, constant(n::dbcLastQuoteOrSettlement));
    pyglue::setattr(dispatchedRequest, n::UpdatesEnabled, py::bool_(true));
    pyglue::call_method(dispatchedRequest, n::IncludeOutput, constant(n::tbrContractVolume), py::bool_(true));
    pyglue::call_method(dispatchedRequest, n::IncludeOutput, constant(n::tbrCommodityVolume),
                        py::bool_(true));
    pyglue::setattr(dispatchedRequest, n::SessionsFilter, pyglue::text("all"));

    pyglue::call_method(pyglue::getattr(self, n::eventBarDone), n::clear);
    pyglue::call_method(cqg, n::RequestTimedBars, dispatchedRequest);
    trace(pyglue::join(
        {pyglue::text("Waiting for eventBarDone in subscribe_bar("), cqg_symbol, pyglue::text(")...")}));
    wait(pyglue::getattr(self, n::eventBarDone));
    trace(pyglue::text("eventBarDone is done."));
    return py::none();
}

py::object unsubscribe_bar(Args a) {
    py::handle self = a[0], cqg_symbol = a[1];
    py::object timed_bars = pyglue::call_method(self, n::get_timedbars_from_cqg_symbol, cqg_symbol);
    if (timed_bars.is_none()) return py::none();
    pyglue::call_method(cel(self), n::RemoveTimedBars, timed_bars);
    py::object key = pyglue::call_method(pyglue::getattr(self, n::gateway),
                                         n::get_zq_security_from_cqg_symbol, cqg_symbol);
    pyglue::call_method(pyglue::getattr(self, n::eventBarDone), n::clear);
    // One removal from the mapping; the list itself is left as it is, for
    // whoever still holds it.
    pyglue::call_method(pyglue::getattr(self, n::subscribe_bars_data), n::pop, key, py::none());
    trace(pyglue::join({pyglue::text("Successfully unsubscribe timedbar for "), cqg_symbol}));
    return py::none();
}

py::object OnTimedBarsResolved(Args a) {
    py::handle self = a[0], cqgTimedBars = a[1], cqgError = a[2];
    if (!cqgError.is_none()) {
        bar_done(self);
        return py::none();
    }
    py::object dispatchedTimedBars = dispatch(cqgTimedBars);
    const Py_ssize_t count = count_of(dispatchedTimedBars);
    if (count == 0) {
        bar_done(self);
        return py::none();
    }
    py::object key = security_of(self, dispatchedTimedBars);
    py::object stored = bar_store::lookup(self, key);
    if (!stored.is_none()) {
        const Py_ssize_t length = PyObject_Length(stored.ptr());
        if (length < 0) throw py::error_already_set();
        if (length > 0) {
            bar_done(self);
            return py::none();
        }
    }
    py::object store = pyglue::getattr(self, n::subscribe_bars_data);
    if (PyObject_SetItem(store.ptr(), key.ptr(), py::list().ptr()) < 0) throw py::error_already_set();
    for (Py_ssize_t i = 0; i + 1 < count; ++i) {
        py::object item = item_of(dispatchedTimedBars, i);
        py::object bar = make_bar(item, time_of(item), key);
        py::object bars = pyglue::steal(PyObject_GetItem(store.ptr(), key.ptr()));
        expect_list(bars);
        bar_store::Guard guard;
        if (PyList_Append(bars.ptr(), bar.ptr()) < 0) throw py::error_already_set();
    }
    bar_done(self);
    return py::none();
}

// The rolling window: every completed item later than the last stored bar
// enters, oldest first, each one pushing the oldest stored bar out.
py::object OnTimedBarsAdded(Args a) {
    py::handle self = a[0], cqgTimedBars = a[1];
    py::object dispatchedTimedBars = dispatch(cqgTimedBars);
    const Py_ssize_t count = count_of(dispatchedTimedBars);
    if (count < 2) return py::none();
    py::object key = security_of(self, dispatchedTimedBars);
    py::object bars = bar_store::lookup(self, key);
    if (bars.is_none()) {
        PyErr_SetString(PyExc_AssertionError, "We should have initiated data in OnTimedBarsResolved first!");
        throw py::error_already_set();
    }
    expect_list(bars);
    // An empty list waits for a resolution with history to fill it.
    if (PyList_GET_SIZE(bars.ptr()) == 0) return py::none();
    // Only this thread adds to the list, so its last bar stays the last one
    // until the appends below.
    py::object last = pyglue::borrow(PyList_GET_ITEM(bars.ptr(), PyList_GET_SIZE(bars.ptr()) - 1));
    py::object last_time = pyglue::getattr(last, n::datetime);

    // The newest item is still open; the completed ones before it that are
    // later than the last stored bar are new.
    std::vector<py::object> fresh;  // newest first
    for (Py_ssize_t i = count - 2; i >= 0; --i) {
        py::object item = item_of(dispatchedTimedBars, i);
        py::object time = time_of(item);
        if (!later(time, last_time)) break;
        fresh.push_back(make_bar(item, time, key));
    }
    const py::object prefix = pyglue::text("[2] OnTimedBarsAdded: ");
    for (auto bar = fresh.rbegin(); bar != fresh.rend(); ++bar) {
        print_line(pyglue::join({prefix, pyglue::str_of(*bar)}));
        py::object dropped;  // released after the guard
        bar_store::Guard guard;
        if (PyList_GET_SIZE(bars.ptr()) > 0) {
            dropped = pyglue::borrow(PyList_GET_ITEM(bars.ptr(), 0));
            if (PyList_SetSlice(bars.ptr(), 0, 1, nullptr) < 0) throw py::error_already_set();
        }
        if (PyList_Append(bars.ptr(), bar->ptr()) < 0) throw py::error_already_set();
    }
    return py::none();
}

py::object OnTimedBarsUpdated(Args) { return py::none(); }

py::object OnTimedBarsRemoved(Args) { return py::none(); }

py::object dumpBar(Args a) {
    py::handle bar = a[1], index = a[2];
    const pyglue::Name *fields[] = {&n::Timestamp,
                                    &n::Open,
                                    &n::High,
                                    &n::Low,
                                    &n::Close,
                                    &n::ActualVolumeFractional,
                                    &n::CommodityVolumeFractional,
                                    &n::ContractVolumeFractional,
                                    &n::TickVolume};
    py::object v[9];
    for (int i = 0; i < 9; ++i) v[i] = pyglue::getattr(bar, *fields[i]);
    py::object templ = pyglue::text(
        "Bar index: {} Timestamp {} Open {} High {} Low {} Close {} ActualVolumeFractional {} "
        "CommodityVolumeFractional {} ContractVolumeFractional {} TickVolume {}");
    trace(pyglue::format(templ, {index, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]}));
    return py::none();
}

}  // namespace

pyglue::Function subscribe_bar_fn{
    "subscribe_bar",
    "BrokerWire.subscribe_bar(self, cqg_symbol: str, lookback_period: int, freq: str = '1Min')",
    {"self", Str("cqg_symbol"), Int("lookback_period"), Str("freq")},
    subscribe_bar};
pyglue::Function unsubscribe_bar_fn{"unsubscribe_bar",
                                    "BrokerWire.unsubscribe_bar(self, cqg_symbol: str)",
                                    {"self", Str("cqg_symbol")},
                                    unsubscribe_bar};
pyglue::Function OnTimedBarsResolved_fn{"OnTimedBarsResolved",
                                        "BrokerWire.OnTimedBarsResolved(self, cqgTimedBars, cqgError)",
                                        {"self", "cqgTimedBars", "cqgError"},
                                        OnTimedBarsResolved};
pyglue::Function OnTimedBarsAdded_fn{"OnTimedBarsAdded",
                                     "BrokerWire.OnTimedBarsAdded(self, cqgTimedBars)",
                                     {"self", "cqgTimedBars"},
                                     OnTimedBarsAdded};
pyglue::Function OnTimedBarsUpdated_fn{"OnTimedBarsUpdated",
                                       "BrokerWire.OnTimedBarsUpdated(self, cqgTimedBars, index)",
                                       {"self", "cqgTimedBars", "index"},
                                       OnTimedBarsUpdated};
pyglue::Function OnTimedBarsRemoved_fn{"OnTimedBarsRemoved",
                                       "BrokerWire.OnTimedBarsRemoved(self, cqgTimedBars, index)",
                                       {"self", "cqgTimedBars", "index"},
                                       OnTimedBarsRemoved};
pyglue::Function dumpBar_fn{
    "dumpBar", "BrokerWire.dumpBar(self, bar, index)", {"self", "bar", "index"}, dumpBar};

}  // namespace brokerwire
