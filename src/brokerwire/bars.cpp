// Bars: timed-bars subscriptions and the per-security bar store that the
// worker fills and rolls forward; the store's guard.

#include "pyglue/pyglue.hpp"

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "bar_store.hpp"
#include "brokerwire.hpp"

namespace brokerwire {

// ---- the store guard ----

namespace bar_store {

// Requests timed bars from CQGCEL, keeps a list of host bars per security in
// self.subscribe_bars_data and rolls each list forward as bars complete. subscribe_bar sends the
// request and waits on eventBarDone; OnTimedBarsResolved stores the history and sets that event,
// also when there is nothing to store. OnTimedBarsAdded relies on that list: a missing one is an
// error, an empty one is left alone, and in a filled one each new bar replaces the oldest. List
// contents change under Guard, whose single lock the repair pass takes too, while CQGCEL calls and
// the building of bars stay outside it.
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
// It holds no interpreter object.
Lock store_lock;

}  // namespace

// Locking a std::mutex twice from one thread is undefined, so the owner is checked first. Relaxed
// order is enough: a thread finds its own ident there only if it stored it itself. When this
// raises, the constructor has not finished, so no destructor runs and the outer guard keeps its
// lock.
Guard::Guard() : lock_(&store_lock) {
    const unsigned long me = PyThread_get_thread_ident();
    if (lock_->owner.load(std::memory_order_relaxed) == me)
        pyglue::raise(PyExc_RuntimeError, "the bar store is already held by this thread");
    // Waiting with the interpreter lock held could deadlock, because the holder of the mutex may
    // need the interpreter to finish its work. The interpreter is given up for the wait and taken
    // back once the mutex is ours; other waiters do the same, so none of them blocks that second
    // step.
    if (!lock_->mutex.try_lock()) {
        PyThreadState *state = PyEval_SaveThread();
        lock_->mutex.lock();
        PyEval_RestoreThread(state);
    }
    lock_->owner.store(me, std::memory_order_relaxed);
}

// The owner is cleared while the mutex is still held. After the unlock another thread might
// already have stored its ident, and the zero would wipe it out.
Guard::~Guard() {
    lock_->owner.store(0, std::memory_order_relaxed);
    lock_->mutex.unlock();
}

// A missing key and a stored None look the same to the caller. Hashing and comparing the key may
// run Python code, which is why callers do this before they take the guard.
Ref lookup(PyObject *self, PyObject *key) {
    Ref store = pyglue::getattr(self, n::subscribe_bars_data);
    // An exact dict is read directly; a subclass or another mapping goes through its own get, so
    // an override is respected.
    if (PyDict_CheckExact(store.get())) {
        PyObject *found = PyDict_GetItemWithError(store, key);
        if (found) return pyglue::borrow(found);
        // A null result means either an absent key or an error such as an unhashable key; only the
        // pending error tells which.
        if (PyErr_Occurred()) pyglue::fail();
        return pyglue::none();
    }
    return pyglue::call_method(store, n::get, key);
}

// Callers go on to use list macros that do not check their argument, so this has to come first.
// Subclasses of list pass.
void expect_list(PyObject *bars) {
    if (!PyList_Check(bars))
        pyglue::raise(PyExc_TypeError, "bar store entry must be a list, not %.200s", Py_TYPE(bars)->tp_name);
}

}  // namespace bar_store

// ---- subscriptions and callbacks ----

namespace {

namespace n {
const pyglue::Name gateway{"gateway"}, eventBarDone{"eventBarDone"},
    subscribe_bars_data{"subscribe_bars_data"}, clear{"clear"}, pop{"pop"},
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
    ContractVolumeFractional{"ContractVolumeFractional"}, TickVolume{"TickVolume"}, datetime{"datetime"},
    security{"security"}, open{"open"}, high{"high"}, low{"low"}, close{"close"}, volume{"volume"},
    Bar{"Bar"};
}

namespace txt {
// day and minute are the accepted values of freq. A further one needs a test in subscribe_bar, a
// place in the tuple of its error message and a period setting on the request.
const pyglue::Name day{"1Day"}, minute{"1Min"}, all{"all"}, bad_freq{"Parameter freq="},
    bad_freq_middle{" is Not supported. Only "}, bad_freq_end{" are allowed."}, create{"Create "},
    request_for{" timed bars request for "}, unsubscribed{"Successfully unsubscribe timedbar for "},
    added{"[2] OnTimedBarsAdded: "}, no_list{"We should have initiated data in OnTimedBarsResolved first!"},
    dump{
        "Bar index: {} Timestamp {} Open {} High {} Low {} Close {} ActualVolumeFractional {} "
        "CommodityVolumeFractional {} ContractVolumeFractional {} TickVolume {}"};
}

// Bar(datetime=..., security=..., open=..., high=..., low=..., close=..., volume=...)
const pyglue::Keywords bar_keywords{n::datetime, n::security, n::open, n::high, n::low, n::close, n::volume};

void bar_done(PyObject *self) { set_once(pyglue::getattr(self, n::eventBarDone)); }

// A count too large for Py_ssize_t raises OverflowError. Since -1 may also be a converted value,
// it counts as failure only with an error pending.
Py_ssize_t count_of(PyObject *dispatched_bars) {
    Ref count = pyglue::getattr(dispatched_bars, n::Count);
    const Py_ssize_t value = PyNumber_AsSsize_t(count, PyExc_OverflowError);
    if (value == -1 && PyErr_Occurred()) pyglue::fail();
    return value;
}

// The host security of the request's symbol, as the gateway answers it:
// self.gateway.get_zq_security_from_cqg_symbol(bars.Request.Symbol).
Ref security_of(PyObject *self, PyObject *dispatched_bars) {
    // The result is the key into the store. unsubscribe_bar asks the same gateway method, so both
    // must get equal keys for the same symbol, or the entry would not be found again.
    Ref get_security = pyglue::getattr(pyglue::getattr(self, n::gateway), n::get_zq_security_from_cqg_symbol);
    Ref symbol = pyglue::getattr(pyglue::getattr(dispatched_bars, n::Request), n::Symbol);
    return pyglue::call(get_security, symbol);
}

Ref item_of(PyObject *dispatched_bars, Py_ssize_t i) {
    return pyglue::call_method(dispatched_bars, n::Item, pyglue::integer(i));
}

// The item's time stamp without zone, cut to the second.
Ref time_of(const Module &m, PyObject *item) { return to_the_second(m, pyglue::getattr(item, n::Timestamp)); }

// A host Bar from a CQGCEL timed bar and its time.
Ref make_bar(const Module &m, PyObject *item, PyObject *time, PyObject *key) {
    // The time comes in as an argument because OnTimedBarsAdded has already read it for its
    // comparison. The volume is ActualVolume, not one of the fractional volumes that dumpBar
    // prints.
    Ref open = pyglue::getattr(item, n::Open), high = pyglue::getattr(item, n::High),
        low = pyglue::getattr(item, n::Low), close = pyglue::getattr(item, n::Close),
        volume = pyglue::getattr(item, n::ActualVolume);
    // The values must stand in the order of bar_keywords, time and key first; a swap would not be
    // noticed here.
    return pyglue::call_kw(m.global(n::Bar), bar_keywords, time, key, open, high, low, close, volume);
}

// freq is checked before CQGCEL is touched, so a bad value raises ValueError with no request
// created.
Ref subscribe_bar(const Module &m, PyObject *self, PyObject *cqg_symbol, PyObject *lookback_period,
                  PyObject *freq) {
    const bool daily = pyglue::equal(freq, txt::day);
    if (!daily && !pyglue::equal(freq, txt::minute)) {
        // With freq "5Min" the message reads: Parameter freq=5Min is Not supported. Only ('1Day',
        // '1Min') are allowed.
        Ref FREQ_ALLOWED = pyglue::steal(PyTuple_Pack(2, txt::day.get(), txt::minute.get()));
        pyglue::raise(PyExc_ValueError, pyglue::join(txt::bad_freq, freq, txt::bad_freq_middle,
                                                     pyglue::str_of(FREQ_ALLOWED), txt::bad_freq_end));
    }
    trace(m, pyglue::join(txt::create, freq, txt::request_for, cqg_symbol));
    Ref Dispatch = dispatcher(m);
    Ref dispatchedRequest = pyglue::call(Dispatch, pyglue::call_method(cel(self), n::CreateTimedBarsRequest));
    pyglue::setattr(dispatchedRequest, n::Symbol, cqg_symbol);
    pyglue::setattr(dispatchedRequest, n::RangeStart, pyglue::integer(0));
    // RangeEnd is minus the lookback less one: a lookback of 10 gives -10 - 1 = -11, with
    // RangeStart at 0. The arithmetic is done on Python objects, so it cannot overflow a C integer
    // here.
    Ref negated = pyglue::steal(PyNumber_Negative(lookback_period));
    pyglue::setattr(dispatchedRequest, n::RangeEnd,
                    pyglue::steal(PyNumber_Subtract(negated, pyglue::integer(1))));
    // One of the two periods is set, never both: the historical one for daily bars, the intraday
    // one for minute bars.
    if (daily)
        pyglue::setattr(dispatchedRequest, n::HistoricalPeriod, constant(m, n::hpDaily));
    else
        pyglue::setattr(dispatchedRequest, n::IntradayPeriod, constant(m, n::pfds1Min));
    pyglue::setattr(dispatchedRequest, n::DailyBarClose, constant(m, n::dbcLastQuoteOrSettlement));
    // OnTimedBarsAdded depends on updates that follow the resolved history.
    pyglue::setattr(dispatchedRequest, n::UpdatesEnabled, Py_True);
    for (const pyglue::Name *volume : {&n::tbrContractVolume, &n::tbrCommodityVolume}) {
        // IncludeOutput is fetched again for each of the two volumes and then called with the
        // output and True.
        Ref include = pyglue::getattr(dispatchedRequest, n::IncludeOutput);
        pyglue::call(include, constant(m, *volume), Py_True);
    }
    pyglue::setattr(dispatchedRequest, n::SessionsFilter, txt::all);
    // The request goes out on comHarbor.cqgCEL as read after the clear.
    request_and_wait(m, self, n::eventBarDone, nullptr, n::RequestTimedBars, dispatchedRequest,
                     "subscribe_bar", cqg_symbol);
    return pyglue::none();
}

// If no timed bars are known for the symbol, nothing happens, and a stored list under its key
// stays. Otherwise the subscription is removed in CQGCEL before the stored entry goes, because
// OnTimedBarsAdded raises when it finds no list for its security.
Ref unsubscribe_bar(const Module &m, PyObject *self, PyObject *cqg_symbol) {
    Ref timed_bars = pyglue::call_method(self, n::get_timedbars_from_cqg_symbol, cqg_symbol);
    if (timed_bars.is_none()) return pyglue::none();
    pyglue::call_method(cel(self), n::RemoveTimedBars, timed_bars);
    Ref key = pyglue::call_method(pyglue::getattr(self, n::gateway), n::get_zq_security_from_cqg_symbol,
                                  cqg_symbol);
    pyglue::call_method(pyglue::getattr(self, n::eventBarDone), n::clear);
    // One removal from the mapping; the list itself is left as it is, for
    // whoever still holds it.
    pyglue::call_method(pyglue::getattr(self, n::subscribe_bars_data), n::pop, key, Py_None);
    trace(m, pyglue::join(txt::unsubscribed, cqg_symbol));
    return pyglue::none();
}

// Each normal return sets eventBarDone first, since subscribe_bar is waiting for it. The event
// therefore says that an answer came, not that bars were stored: an error from CQGCEL or an empty
// result sets it too.
Ref OnTimedBarsResolved(const Module &m, PyObject *self, PyObject *cqgTimedBars, PyObject *cqgError) {
    if (cqgError != Py_None) {
        bar_done(self);
        return pyglue::none();
    }
    Ref dispatchedTimedBars = dispatch(m, cqgTimedBars);
    const Py_ssize_t count = count_of(dispatchedTimedBars);
    if (count == 0) {
        bar_done(self);
        return pyglue::none();
    }
    Ref key = security_of(self, dispatchedTimedBars);
    Ref stored = bar_store::lookup(self, key);
    // A list that already has bars is kept, so a second resolution for the same security does not
    // overwrite the rolling window. The entry has not been checked to be a list yet, hence the
    // general length call, which reports failure as a negative number.
    if (!stored.is_none()) {
        const Py_ssize_t length = PyObject_Length(stored);
        if (length < 0) pyglue::fail();
        if (length > 0) {
            bar_done(self);
            return pyglue::none();
        }
    }
    // The empty list goes into the store before it is filled, so a reader may see it grow. With a
    // single item it stays empty, and OnTimedBarsAdded then leaves it alone.
    Ref empty = pyglue::steal(PyList_New(0));
    pyglue::setitem(pyglue::getattr(self, n::subscribe_bars_data), key, empty);
    // The last item is left out because it is still open: of 4 items, 0, 1 and 2 are stored.
    for (Py_ssize_t i = 0; i + 1 < count; ++i) {
        Ref item = item_of(dispatchedTimedBars, i);
        Ref bar = make_bar(m, item, time_of(m, item), key);
        // self.subscribe_bars_data[key], looked up anew for each append.
        Ref bars = pyglue::getitem(pyglue::getattr(self, n::subscribe_bars_data), key);
        // Checked on each round because the entry is looked up again and may have been replaced.
        // The bar was built above, outside the guard, since building it runs host code.
        bar_store::expect_list(bars);
        bar_store::Guard guard;
        pyglue::check(PyList_Append(bars, bar));
    }
    bar_done(self);
    return pyglue::none();
}

// The rolling window: every completed item later than the last stored bar
// enters, oldest first, each one pushing the oldest stored bar out.
Ref OnTimedBarsAdded(const Module &m, PyObject *self, PyObject *cqgTimedBars) {
    Ref dispatchedTimedBars = dispatch(m, cqgTimedBars);
    const Py_ssize_t count = count_of(dispatchedTimedBars);
    // With fewer than two items there is no completed one, as the newest is still open.
    if (count < 2) return pyglue::none();
    Ref key = security_of(self, dispatchedTimedBars);
    Ref bars = bar_store::lookup(self, key);
    if (bars.is_none()) pyglue::raise(PyExc_AssertionError, txt::no_list);
    bar_store::expect_list(bars);
    // An empty list waits for a resolution with history to fill it.
    if (PyList_GET_SIZE(bars.get()) == 0) return pyglue::none();
    // Only this thread adds to the list, so its last bar stays the last one
    // until the appends below.
    Ref last = pyglue::borrow(PyList_GET_ITEM(bars.get(), PyList_GET_SIZE(bars.get()) - 1));
    // Read before the guard is taken, as attribute access may run Python code.
    Ref last_time = pyglue::getattr(last, n::datetime);

    // The newest item is still open; the completed ones before it that are
    // later than the last stored bar are new.
    std::vector<Ref> fresh;  // newest first
    // Starts at the newest completed item and walks back, which also picks up bars that earlier
    // calls did not store. With 5 items and the last stored bar equal to item 1, items 3 and 2 are
    // collected and item 1 ends the loop.
    for (Py_ssize_t i = count - 2; i >= 0; --i) {
        Ref item = item_of(dispatchedTimedBars, i);
        Ref time = time_of(m, item);
        // Stopping at the first item that is not later relies on items being in time order. An
        // equal time is not new, so a repeated call adds nothing twice. Both times are comparable
        // because stored bars were cut to the second in the same way.
        if (!pyglue::compare(time, last_time, Py_GT)) break;
        fresh.push_back(make_bar(m, item, time, key));
    }
    // Walked in reverse because fresh runs from newest to oldest, while the list must stay oldest
    // first. The guard is taken anew for each bar, so a repair pass may run between two of them,
    // but not between a removal and its append.
    for (auto bar = fresh.rbegin(); bar != fresh.rend(); ++bar) {
        print_line(pyglue::join(txt::added, pyglue::str_of(*bar)));
        Ref dropped;  // released after the guard
        bar_store::Guard guard;
        // Tested again because the list may have been emptied since the check above; then the bar
        // is appended without a removal.
        if (PyList_GET_SIZE(bars.get()) > 0) {
            // Our own reference keeps the removed bar alive through the slice deletion, so its
            // finaliser cannot run while the guard is held.
            dropped = pyglue::borrow(PyList_GET_ITEM(bars.get(), 0));
            pyglue::check(PyList_SetSlice(bars, 0, 1, nullptr));
        }
        pyglue::check(PyList_Append(bars, *bar));
    }
    return pyglue::none();
}

// Changes to an item are ignored; the store takes a bar's values when OnTimedBarsAdded or
// OnTimedBarsResolved reads it as completed.
Ref OnTimedBarsUpdated(const Module &, PyObject *, PyObject *, PyObject *) { return pyglue::none(); }

// Removal in CQGCEL leaves the stored list as it is; unsubscribe_bar takes the entry out.
Ref OnTimedBarsRemoved(const Module &, PyObject *, PyObject *, PyObject *) { return pyglue::none(); }

// The order of the fields is that of the placeholders in txt::dump, where index fills the first
// and these nine the rest. The bar is read as given, without dispatch.
Ref dumpBar(const Module &m, PyObject *, PyObject *bar, PyObject *index) {
    const pyglue::Name *const fields[] = {&n::Timestamp,
                                          &n::Open,
                                          &n::High,
                                          &n::Low,
                                          &n::Close,
                                          &n::ActualVolumeFractional,
                                          &n::CommodityVolumeFractional,
                                          &n::ContractVolumeFractional,
                                          &n::TickVolume};
    // The array size, the loop bound and the arguments of format all have to follow the number of
    // fields.
    Ref v[9];
    for (int i = 0; i < 9; ++i) v[i] = pyglue::getattr(bar, *fields[i]);
    trace(m, pyglue::format(txt::dump, index, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]));
    return pyglue::none();
}

}  // namespace

// The parameter names stand in the order of the C++ parameters after the Module: symbol, lookback,
// frequency.
constinit const pyglue::Def subscribe_bar_def = pyglue::def<subscribe_bar>(
    "subscribe_bar",
    {"self", pyglue::Str("cqg_symbol", true), pyglue::Int("lookback_period"), pyglue::Str("freq", true)});
constinit const pyglue::Def unsubscribe_bar_def =
    pyglue::def<unsubscribe_bar>("unsubscribe_bar", {"self", pyglue::Str("cqg_symbol", true)});
constinit const pyglue::Def OnTimedBarsResolved_def =
    pyglue::def<OnTimedBarsResolved>("OnTimedBarsResolved", {"self", "cqgTimedBars", "cqgError"});
constinit const pyglue::Def OnTimedBarsAdded_def =
    pyglue::def<OnTimedBarsAdded>("OnTimedBarsAdded", {"self", "cqgTimedBars"});
// index is listed although the function ignores it, because the signature has to accept all the
// arguments of the callback.
constinit const pyglue::Def OnTimedBarsUpdated_def =
    pyglue::def<OnTimedBarsUpdated>("OnTimedBarsUpdated", {"self", "cqgTimedBars", "index"});
constinit const pyglue::Def OnTimedBarsRemoved_def =
    pyglue::def<OnTimedBarsRemoved>("OnTimedBarsRemoved", {"self", "cqgTimedBars", "index"});
constinit const pyglue::Def dumpBar_def = pyglue::def<dumpBar>("dumpBar", {"self", "bar", "index"});

}  // namespace brokerwire
