// Interned attribute and keyword names, made once and kept for the process:
// they are the same for every load of every module.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>

#include "pyglue/ref.hpp"

namespace pyglue {

class Name {
public:
    constexpr explicit Name(const char *text) : text_(text) {}
    Name(const Name &) = delete;
    Name &operator=(const Name &) = delete;

    // The interned text object (borrowed); made on first use, under the
    // interpreter lock.
    PyObject *get() const {
        if (!obj_) obj_ = check(PyUnicode_InternFromString(text_));
        return obj_;
    }
    operator PyObject *() const { return get(); }
    const char *text() const { return text_; }

private:
    const char *text_;
    mutable PyObject *obj_ = nullptr;
};

// The keyword names of a call (see call_kw): one tuple of interned names,
// made on first use and kept for the process.
template <size_t N>
class Keywords {
public:
    template <class... T>
    constexpr Keywords(const T &...names) : names_{&names...} {}

    static constexpr size_t size = N;

    PyObject *get() const {
        if (!tuple_) {
            Ref t = steal(PyTuple_New(N));
            for (size_t i = 0; i < N; ++i) PyTuple_SET_ITEM(t.get(), i, Py_NewRef(names_[i]->get()));
            tuple_ = t.release();
        }
        return tuple_;
    }

private:
    const Name *names_[N];
    mutable PyObject *tuple_ = nullptr;
};

template <class... T>
Keywords(const T &...) -> Keywords<sizeof...(T)>;

}  // namespace pyglue
