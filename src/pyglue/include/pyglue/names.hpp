// Interned attribute and keyword names, made once and kept for the process.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pybind11/pybind11.h>

#include <initializer_list>

namespace pyglue {

namespace py = pybind11;

class Name {
public:
    constexpr explicit Name(const char *text) : text_(text) {}

    // The interned text object; made on first use (always under the GIL).
    PyObject *get() const {
        if (!obj_) {
            obj_ = PyUnicode_InternFromString(text_);
            if (!obj_) throw py::error_already_set();
        }
        return obj_;
    }
    operator py::handle() const { return get(); }
    const char *text() const { return text_; }

private:
    const char *text_;
    mutable PyObject *obj_ = nullptr;
};

// The keyword names of a call (see call_kw), as one tuple of interned names
// made on first use and kept for the process.
class Keywords {
public:
    Keywords(std::initializer_list<const Name *> names);  // eight at the most
    PyObject *get() const;
    operator py::handle() const { return get(); }

private:
    const Name *names_[8] = {};
    int count_ = 0;
    mutable PyObject *tuple_ = nullptr;
};

}  // namespace pyglue
