// Calling out: vectorcall with borrowed arguments, no temporary tuples, and
// the attribute, item and comparison steps, each throwing on failure.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "pyglue/names.hpp"
#include "pyglue/ref.hpp"

namespace pyglue {

// callable(args...)
template <class... A>
Ref call(PyObject *callable, const A &...args) {
    PyObject *argv[] = {nullptr, static_cast<PyObject *>(args)...};
    return steal(
        PyObject_Vectorcall(callable, argv + 1, sizeof...(A) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// callable(positional..., **keywords): `keywords` names the last arguments.
template <size_t K, class... A>
Ref call_kw(PyObject *callable, const Keywords<K> &keywords, const A &...args) {
    static_assert(sizeof...(A) >= K, "every keyword name needs its argument");
    PyObject *argv[] = {nullptr, static_cast<PyObject *>(args)...};
    constexpr size_t positional = sizeof...(A) - K;
    return steal(
        PyObject_Vectorcall(callable, argv + 1, positional | PY_VECTORCALL_ARGUMENTS_OFFSET, keywords.get()));
}

// obj.name(args...)
template <class... A>
Ref call_method(PyObject *obj, const Name &name, const A &...args) {
    PyObject *argv[] = {obj, static_cast<PyObject *>(args)...};
    return steal(PyObject_VectorcallMethod(name.get(), argv,
                                           (1 + sizeof...(A)) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// obj.name(positional..., **keywords)
template <size_t K, class... A>
Ref call_method_kw(PyObject *obj, const Name &name, const Keywords<K> &keywords, const A &...args) {
    static_assert(sizeof...(A) >= K, "every keyword name needs its argument");
    PyObject *argv[] = {obj, static_cast<PyObject *>(args)...};
    constexpr size_t positional = 1 + sizeof...(A) - K;
    return steal(PyObject_VectorcallMethod(name.get(), argv, positional | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                           keywords.get()));
}

inline Ref getattr(PyObject *obj, PyObject *name) { return steal(PyObject_GetAttr(obj, name)); }
inline void setattr(PyObject *obj, PyObject *name, PyObject *value) {
    check(PyObject_SetAttr(obj, name, value));
}
inline bool hasattr(PyObject *obj, PyObject *name) { return PyObject_HasAttr(obj, name); }

inline Ref getitem(PyObject *obj, PyObject *key) { return steal(PyObject_GetItem(obj, key)); }
inline void setitem(PyObject *obj, PyObject *key, PyObject *value) {
    check(PyObject_SetItem(obj, key, value));
}

inline bool truth(PyObject *value) { return check(PyObject_IsTrue(value)) != 0; }

// The interpreter's `op` and the truth of its result.
inline bool compare(PyObject *a, PyObject *b, int op) {
    Ref result = steal(PyObject_RichCompare(a, b, op));
    return truth(result);
}
// a == b, as `==` then the truth test (an object equals itself without a call).
inline bool equal(PyObject *a, PyObject *b) { return check(PyObject_RichCompareBool(a, b, Py_EQ)) != 0; }
// a != b, as `!=` then the truth test.
inline bool not_equal(PyObject *a, PyObject *b) { return compare(a, b, Py_NE); }

// The next item of an iteration, or a null Ref at its end.
inline Ref next(PyObject *iterator) {
    PyObject *item = PyIter_Next(iterator);
    if (item) return steal(item);
    if (PyErr_Occurred()) fail();
    return Ref();
}

}  // namespace pyglue
