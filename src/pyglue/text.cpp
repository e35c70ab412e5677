/*
 * Checks for exact text and looks up builtins, handing back owned references or throwing.
 */
#include "pyglue/pyglue.hpp"

namespace pyglue {

Ref expect_str(PyObject *value) {
    if (!PyUnicode_CheckExact(value))
        raise(PyExc_TypeError, "Expected %s, got %.200s", "str", Py_TYPE(value)->tp_name);
    return borrow(value);
}

Ref builtin(const Name &name) {
    PyObject *builtins = PyEval_GetBuiltins();
    PyObject *value = builtins ? PyDict_GetItemWithError(builtins, name) : nullptr;
    // Null with no error set means the name is absent; a failed lookup keeps its own error.
    if (!value) {
        if (!PyErr_Occurred()) raise(PyExc_NameError, "name '%U' is not defined", name.get());
        fail();
    }
    return borrow(value);
}

}  // namespace pyglue
