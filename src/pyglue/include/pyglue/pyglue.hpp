// The one header every module file includes first: the interpreter's API,
// pybind11's reference and error types, and our binder, class builder,
// call and text helpers.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pybind11/pybind11.h>

#include "pyglue/binder.hpp"
#include "pyglue/calls.hpp"
#include "pyglue/classes.hpp"
#include "pyglue/module.hpp"
#include "pyglue/names.hpp"
#include "pyglue/text.hpp"
