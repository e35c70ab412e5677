// The one header every module file includes first: the interpreter's API
// and our reference type, errors, names, calls, text helpers, binder, class
// builder and module bodies.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "pyglue/binder.hpp"
#include "pyglue/calls.hpp"
#include "pyglue/classes.hpp"
#include "pyglue/module.hpp"
#include "pyglue/names.hpp"
#include "pyglue/ref.hpp"
#include "pyglue/text.hpp"
