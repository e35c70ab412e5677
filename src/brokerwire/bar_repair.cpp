// Bar repair: the host's fetch of a security's bars, with missing values
// filled from the neighbouring bars, forwards and then backwards.

#include "pyglue/pyglue.hpp"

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

// The missing-value test: numeric equality with INVALID_VALUE. Exact
// integers and floats are compared here; anything else by ==.
class Missing {
public:
    explicit Missing(PyObject *invalid) : invalid_(invalid) {
        if (PyLong_CheckExact(invalid_)) {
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

    bool operator()(PyObject *value) const {
        if (value == invalid_) return true;
        if (fast_) {
            if (PyFloat_CheckExact(value)) return PyFloat_AS_DOUBLE(value) == as_double_;
            if (PyLong_CheckExact(value)) {
                int overflow = 0;
                const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
                return !overflow && v == as_int_;
            }
        }
        return pyglue::equal(value, invalid_);
    }

private:
    PyObject *invalid_;
    bool fast_ = false;
    long long as_int_ = 0;
    double as_double_ = 0;
};

// References that a pass lets go of only after the guard is released, so
// that no object is destroyed while it is held.
class Released {
public:
    ~Released() {
        for (PyObject *v : held_) Py_DECREF(v);
    }
    void keep(PyObject *v) { held_.push_back(v); }

private:
    std::vector<PyObject *> held_;
};

Ref get_attr(PyObject *bar, int field) { return pyglue::getattr(bar, *value_names[field]); }

void set_attr(PyObject *bar, int field, PyObject *value) { pyglue::setattr(bar, *value_names[field], value); }

Ref get_subscribe_bars_data(const Module &m, PyObject *self, PyObject *security) {
    Ref bars = bar_store::lookup(self, security);
    if (bars.is_none()) return pyglue::none();
    bar_store::expect_list(bars);
    const Missing missing(m.global(n::INVALID_VALUE));
    Released released;  // outlives the guard
    Ref latest;
    bool latest_invalid = false;
    {
        bar_store::Guard guard;
        const Py_ssize_t count = PyList_GET_SIZE(bars.get());
        if (count == 0) return pyglue::none();

        // Forwards, in one sweep: a missing value takes the value of the bar
        // before, which this sweep has already filled where it could. What
        // stays missing is a leading run, up to the first present value.
        Ref previous[kValues];  // the value the bar before holds now
        Ref first[kValues];     // the first present value
        Py_ssize_t first_at[kValues] = {-1, -1, -1, -1, -1};
        // A value read may run code that changes the list: each bar is held
        // until the guard is gone, and the list's length is read anew.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(bars.get()); ++i) {
            PyObject *bar = PyList_GET_ITEM(bars.get(), i);
            released.keep(Py_NewRef(bar));
            for (int f = 0; f < kValues; ++f) {
                Ref value = get_attr(bar, f);
                if (!missing(value)) {
                    if (first_at[f] < 0) {
                        first_at[f] = i;
                        first[f] = value.copy();
                    }
                    previous[f] = std::move(value);
                } else if (previous[f]) {
                    set_attr(bar, f, previous[f]);
                    released.keep(value.release());
                }
            }
        }
        // Backwards: a leading run takes the first present value after it.
        for (int f = 0; f < kValues; ++f) {
            for (Py_ssize_t i = first_at[f] - 1; i >= 0; --i) {
                if (i >= PyList_GET_SIZE(bars.get())) continue;
                PyObject *bar = PyList_GET_ITEM(bars.get(), i);
                released.keep(Py_NewRef(bar));
                Ref value = get_attr(bar, f);
                if (!missing(value)) continue;
                set_attr(bar, f, first[f]);
                released.keep(value.release());
            }
        }
        // The newest bar lacks a value only if every bar lacks it.
        for (int f = 0; f < kValues; ++f) latest_invalid = latest_invalid || first_at[f] < 0;
        const Py_ssize_t now = PyList_GET_SIZE(bars.get());
        if (now == 0) return pyglue::none();
        latest = pyglue::borrow(PyList_GET_ITEM(bars.get(), now - 1));
    }
    if (latest_invalid)
        pyglue::raise(PyExc_ValueError, pyglue::join(txt::invalid, pyglue::str_of(latest), txt::full_stop));
    return bars;
}

}  // namespace

constinit const pyglue::Def get_subscribe_bars_data_def =
    pyglue::def<get_subscribe_bars_data>("get_subscribe_bars_data", {"self", "security"});

}  // namespace brokerwire
