// Bar repair: the host's fetch of a security's bars, with missing values
// filled from the neighbouring bars, forwards and then backwards.

#include "pyglue/pyglue.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "bar_store.hpp"
#include "brokerwire.hpp"

namespace brokerwire {
namespace {

namespace n {
const pyglue::Name open{"open"}, high{"high"}, low{"low"}, close{"close"}, volume{"volume"},
    INVALID_VALUE{"INVALID_VALUE"};
}

namespace txt {
const pyglue::Name invalid{"The latest bar is INVALID: "}, full_stop{"."};
}

constexpr int kValues = 5;
const pyglue::Name *const value_names[kValues] = {&n::open, &n::high, &n::low, &n::close, &n::volume};

// What a pass lets go of while the store guard is held. An object that
// someone else still holds is let go of at once (no finaliser can run
// then); the last reference to one is kept until the guard is given back,
// so that no host code runs from a finaliser while the guard is held.
class Leftovers {
public:
    Leftovers() = default;
    Leftovers(const Leftovers &) = delete;
    Leftovers &operator=(const Leftovers &) = delete;
    ~Leftovers() {
        for (PyObject *o : held_) Py_DECREF(o);
    }

    // Room for `count` more drops, made before the references exist, so
    // that dropping one cannot fail.
    void make_room(size_t count) {
        if (held_.capacity() - held_.size() < count)
            held_.reserve(std::max(2 * held_.capacity(), held_.size() + count));
    }

    void drop(PyObject *owned) noexcept {
        if (Py_REFCNT(owned) > 1)
            Py_DECREF(owned);
        else
            held_.push_back(owned);  // within the room made
    }

private:
    std::vector<PyObject *> held_;
};

// A reference of ours taken while the guard is held; it goes to the
// leftovers when it goes, also when an error unwinds past it.
class Held {
public:
    Held(Leftovers &leftovers, Ref owned) : leftovers_(leftovers), p_(owned.release()) {}
    ~Held() {
        if (p_) leftovers_.drop(p_);
    }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

    PyObject *get() const { return p_; }
    operator PyObject *() const { return p_; }
    // Hands the reference on to the caller, who keeps it beyond the guard.
    Ref release() { return pyglue::steal(std::exchange(p_, nullptr)); }

private:
    Leftovers &leftovers_;
    PyObject *p_;
};

// The missing-value test: numeric equality with INVALID_VALUE, which it
// holds for the whole repair. Exact integers and floats are compared here;
// anything else by ==, whose result goes to the leftovers.
class Missing {
public:
    explicit Missing(Ref invalid) : invalid_(std::move(invalid)) {
        if (PyLong_CheckExact(invalid_.get())) {
            int overflow = 0;
            const long long v = PyLong_AsLongLongAndOverflow(invalid_, &overflow);
            if (v == -1 && PyErr_Occurred()) pyglue::fail();
            constexpr long long exact = 1LL << 53;  // a double holds it exactly
            if (!overflow && v > -exact && v < exact) {
                fast_ = true;
                as_int_ = v;
                as_double_ = static_cast<double>(v);
            }
        }
    }

    bool operator()(PyObject *value, Leftovers &leftovers) const {
        if (value == invalid_.get()) return true;
        if (fast_) {
            if (PyFloat_CheckExact(value)) return PyFloat_AS_DOUBLE(value) == as_double_;
            if (PyLong_CheckExact(value)) {
                int overflow = 0;
                const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
                return !overflow && v == as_int_;
            }
        }
        leftovers.make_room(1);
        Held result(leftovers, pyglue::steal(PyObject_RichCompare(value, invalid_, Py_EQ)));
        return pyglue::truth(result);
    }

private:
    Ref invalid_;
    bool fast_ = false;
    long long as_int_ = 0;
    double as_double_ = 0;
};

// bars[i], as indexing reads it: IndexError past the end.
PyObject *item_at(PyObject *bars, Py_ssize_t i) {
    if (i >= PyList_GET_SIZE(bars)) pyglue::raise(PyExc_IndexError, "list index out of range");
    return PyList_GET_ITEM(bars, i);
}

// bars[i] = bar, as item assignment does: IndexError past the end; the bar
// it replaces goes to the leftovers.
void store_back(PyObject *bars, Py_ssize_t i, PyObject *bar, Leftovers &leftovers) {
    if (i >= PyList_GET_SIZE(bars)) pyglue::raise(PyExc_IndexError, "list assignment index out of range");
    PyObject *old = PyList_GET_ITEM(bars, i);
    if (old == bar) return;
    PyList_SET_ITEM(bars, i, Py_NewRef(bar));
    leftovers.drop(old);
}

Ref get_value(PyObject *bar, int field) { return pyglue::getattr(bar, *value_names[field]); }

void set_value(PyObject *bar, int field, PyObject *value) {
    pyglue::setattr(bar, *value_names[field], value);
}

// The room one step of a pass needs: the bar, the bar it replaces, and for
// each value the value, the one it replaces and a comparison's result.
constexpr size_t kStepRoom = 2 + 3 * kValues;

Ref get_subscribe_bars_data(const Module &m, PyObject *self, PyObject *security) {
    Ref bars = bar_store::lookup(self, security);
    if (bars.is_none()) return pyglue::none();
    bar_store::expect_list(bars);

    // Declared before the guard: what they hold is released after it.
    Leftovers leftovers;
    std::optional<Missing> missing;
    Ref previous[kValues];  // forwards: the value the bar before holds now
    Ref first[kValues];     // the first present value
    Py_ssize_t first_at[kValues] = {-1, -1, -1, -1, -1};
    Ref latest;
    {
        bar_store::Guard guard;
        // The length that bounds a pass is read once, as it starts; a value
        // read may run host code that shortens the list, and a bar past its
        // end is then an IndexError.
        const Py_ssize_t count = PyList_GET_SIZE(bars.get());
        if (count == 0) return pyglue::none();
        missing.emplace(m.global(n::INVALID_VALUE));

        // Forwards, in one sweep: a missing value takes the value of the bar
        // before, which this sweep has already filled where it could. What
        // stays missing is a leading run, up to the first present value.
        PyObject *names[kValues];
        for (int f = 0; f < kValues; ++f) names[f] = value_names[f]->get();
        for (Py_ssize_t i = 0; i < count; ++i) {
            leftovers.make_room(kStepRoom);
            Held bar(leftovers, pyglue::borrow(item_at(bars, i)));
            for (int f = 0; f < kValues; ++f) {
                Held value(leftovers, pyglue::getattr(bar, names[f]));
                if (!(*missing)(value, leftovers)) {
                    if (first_at[f] < 0) {
                        first_at[f] = i;
                        first[f] = pyglue::borrow(value);
                    }
                    // The value the next bar may take, held from here on.
                    if (previous[f]) leftovers.drop(previous[f].release());
                    previous[f] = value.release();
                } else if (previous[f]) {
                    set_value(bar, f, previous[f]);
                }
            }
            store_back(bars, i, bar, leftovers);
        }

        // Backwards, from the last bar of a leading run: it takes the first
        // present value after it.
        const Py_ssize_t start = *std::max_element(first_at, first_at + kValues) - 1;
        for (Py_ssize_t i = start; i >= 0; --i) {
            leftovers.make_room(kStepRoom);
            Held bar(leftovers, pyglue::borrow(item_at(bars, i)));
            for (int f = 0; f < kValues; ++f) {
                if (i >= first_at[f]) continue;
                Held value(leftovers, get_value(bar, f));
                if ((*missing)(value, leftovers)) set_value(bar, f, first[f]);
            }
            store_back(bars, i, bar, leftovers);
        }
        const Py_ssize_t now = PyList_GET_SIZE(bars.get());
        if (now == 0) pyglue::raise(PyExc_IndexError, "list index out of range");
        latest = pyglue::borrow(PyList_GET_ITEM(bars.get(), now - 1));
    }

    // The newest bar keeps a missing value only if every bar has it missing.
    for (int f = 0; f < kValues; ++f) {
        Ref value = get_value(latest, f);
        if ((*missing)(value, leftovers))
            pyglue::raise(PyExc_ValueError,
                          pyglue::join(txt::invalid, pyglue::str_of(latest), txt::full_stop));
    }
    return bars;
}

}  // namespace

constinit const pyglue::Def get_subscribe_bars_data_def =
    pyglue::def<get_subscribe_bars_data>("get_subscribe_bars_data", {"self", "security"});

}  // namespace brokerwire
