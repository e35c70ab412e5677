// Calling out: vectorcall with borrowed arguments, no temporary tuples.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pybind11/pybind11.h>

#include "pyglue/names.hpp"

namespace pyglue {

namespace py = pybind11;

// A new reference as an object; a null result means the error is set.
inline py::object steal(PyObject *p) {
    if (!p) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(p);
}

inline py::object borrow(PyObject *p) { return py::reinterpret_borrow<py::object>(p); }

// callable(args...)
template <class... A>
py::object call(py::handle callable, A... args) {
    PyObject *argv[] = {nullptr, py::handle(args).ptr()...};
    return steal(PyObject_Vectorcall(callable.ptr(), argv + 1, sizeof...(A) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                     nullptr));
}

// callable(positional..., **keywords), where `kwnames` (a Keywords, or any
// tuple of interned names) names the last arguments.
template <class... A>
py::object call_kw(py::handle callable, py::handle kwnames, A... args) {
    PyObject *argv[] = {nullptr, py::handle(args).ptr()...};
    const size_t npos = sizeof...(A) - static_cast<size_t>(PyTuple_GET_SIZE(kwnames.ptr()));
    return steal(
        PyObject_Vectorcall(callable.ptr(), argv + 1, npos | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames.ptr()));
}

// obj.name(args...)
template <class... A>
py::object call_method(py::handle obj, const Name &name, A... args) {
    PyObject *argv[] = {obj.ptr(), py::handle(args).ptr()...};
    return steal(PyObject_VectorcallMethod(name.get(), argv,
                                           (1 + sizeof...(A)) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

inline py::object getattr(py::handle obj, const Name &name) {
    return steal(PyObject_GetAttr(obj.ptr(), name.get()));
}

inline void setattr(py::handle obj, const Name &name, py::handle value) {
    if (PyObject_SetAttr(obj.ptr(), name.get(), value.ptr()) < 0) throw py::error_already_set();
}

inline bool truth(py::handle value) {
    const int r = PyObject_IsTrue(value.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

// The interpreter's ==, then the truth of its result.
inline bool equal(py::handle a, py::handle b) {
    const int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

// The interpreter's !=, then the truth of its result.
inline bool not_equal(py::handle a, py::handle b) {
    PyObject *r = PyObject_RichCompare(a.ptr(), b.ptr(), Py_NE);
    if (!r) throw py::error_already_set();
    const int t = PyObject_IsTrue(r);
    Py_DECREF(r);
    if (t < 0) throw py::error_already_set();
    return t != 0;
}

}  // namespace pyglue
