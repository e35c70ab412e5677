// Text helpers: joining, formatting, the interpreter's text forms, print.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "pyglue/calls.hpp"
#include "pyglue/ref.hpp"

namespace pyglue {

// Text from a C literal (a new object each time; use Name for hot texts).
inline Ref text(const char *s) { return steal(PyUnicode_FromString(s)); }

// first + rest...: each part must be text (TypeError otherwise, worded as + words it).
template <class... A>
Ref join(PyObject *first, const A &...rest) {
    Ref result = borrow(first);
    ((result = steal(PyUnicode_Concat(result, static_cast<PyObject *>(rest)))), ...);
    return result;
}

// format(value, ""): text stays text, numbers give their digits, others str().
inline Ref format_value(PyObject *value) {
    if (PyUnicode_CheckExact(value)) return borrow(value);
    return steal(PyObject_Format(value, nullptr));
}

inline Ref str_of(PyObject *value) { return steal(PyObject_Str(value)); }
inline Ref repr_of(PyObject *value) { return steal(PyObject_Repr(value)); }

// templ.format(args...), the interpreter's text formatting.
template <class... A>
Ref format(PyObject *templ, const A &...args) {
    static const Name format_name{"format"};
    return call_method(templ, format_name, args...);
}

// The value itself when it is exactly text, else TypeError "Expected str, got <type>".
Ref expect_str(PyObject *value);

// A name of the builtins of the running code, as a bare name in Python code
// finds it when the module does not bind it (NameError when missing).
Ref builtin(const Name &name);

// print(args...), the builtin print.
template <class... A>
Ref print(const A &...args) {
    static const Name print_name{"print"};
    return call(builtin(print_name), args...);
}

}  // namespace pyglue
