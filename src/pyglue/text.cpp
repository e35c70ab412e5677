#include "pyglue/pyglue.hpp"

#include <stdexcept>

namespace pyglue {

py::object text(const char *s) { return steal(PyUnicode_FromString(s)); }

py::object join(std::initializer_list<py::handle> parts) {
    py::object result = text("");
    for (py::handle part : parts) result = steal(PyUnicode_Concat(result.ptr(), part.ptr()));
    return result;
}

py::object format_value(py::handle value) {
    if (PyUnicode_CheckExact(value.ptr())) return borrow(value.ptr());
    return steal(PyObject_Format(value.ptr(), nullptr));
}

py::object str_of(py::handle value) { return steal(PyObject_Str(value.ptr())); }

py::object format(py::handle templ, std::initializer_list<py::handle> args) {
    static const Name format_name{"format"};
    PyObject *argv[1 + 12];
    size_t n = 0;
    argv[n++] = templ.ptr();
    for (py::handle a : args) argv[n++] = a.ptr();
    return steal(PyObject_VectorcallMethod(format_name.get(), argv, n, nullptr));
}

py::object expect_str(py::handle value) {
    if (!PyUnicode_CheckExact(value.ptr())) {
        PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", "str", Py_TYPE(value.ptr())->tp_name);
        throw py::error_already_set();
    }
    return borrow(value.ptr());
}

Keywords::Keywords(std::initializer_list<const Name *> names) {
    if (names.size() > sizeof(names_) / sizeof(names_[0])) throw std::length_error("too many keywords");
    for (const Name *name : names) names_[count_++] = name;
}

PyObject *Keywords::get() const {
    if (!tuple_) {
        PyObject *t = PyTuple_New(count_);
        if (!t) throw py::error_already_set();
        for (int i = 0; i < count_; ++i) {
            PyObject *name = names_[i]->get();
            Py_INCREF(name);
            PyTuple_SET_ITEM(t, i, name);
        }
        tuple_ = t;
    }
    return tuple_;
}

}  // namespace pyglue
