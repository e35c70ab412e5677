// Text helpers: joining, formatting and the interpreter's text forms.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pybind11/pybind11.h>

#include <initializer_list>

namespace pyglue {

namespace py = pybind11;

// Text from a C literal (a new object each time; use Name for hot names).
py::object text(const char *s);

// Joins texts; each part must be text (TypeError otherwise, as + would say).
py::object join(std::initializer_list<py::handle> parts);

// format(value, ""): text stays text, numbers give their digits, others str().
py::object format_value(py::handle value);

// str(value)
py::object str_of(py::handle value);

// template.format(args...), the interpreter's text formatting.
py::object format(py::handle templ, std::initializer_list<py::handle> args);

// The value itself when it is exactly text, else TypeError
// "Expected str, got <type>".
py::object expect_str(py::handle value);

}  // namespace pyglue
