// The argument binder behind every function and method of our modules.
//
// A Function describes one callable: its bare name, its documentation text
// (its signature), its parameters (self included for methods) and the C++
// body. make_function() turns it into a plain interpreter function that uses
// the fast calling convention; the binder maps positional and keyword
// arguments onto the parameters, applies defaults, converts integer
// parameters, tests text parameters, and reports every mistake in the
// interpreter's own wording. The body then sees exactly one value per
// parameter, already checked.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pybind11/pybind11.h>

#include <array>
#include <initializer_list>
#include <string>
#include <vector>

namespace pyglue {

namespace py = pybind11;

enum class Kind : unsigned char {
    Any,  // taken as it comes
    Str,  // exactly text: no subclass, no None
    Int,  // an exact integer as it is; any other number converted as int() does
};

struct Param {
    const char *name = nullptr;
    Kind kind = Kind::Any;
    constexpr Param() = default;
    constexpr Param(const char *n, Kind k = Kind::Any) : name(n), kind(k) {}
};

constexpr Param Str(const char *name) { return {name, Kind::Str}; }
constexpr Param Int(const char *name) { return {name, Kind::Int}; }

inline constexpr int kMaxParams = 8;

// The bound values, one per parameter, in parameter order (borrowed).
class Args {
public:
    explicit Args(PyObject *const *values) : v_(values) {}
    py::handle operator[](int i) const { return v_[i]; }

private:
    PyObject *const *v_;
};

using Body = py::object (*)(Args);

struct Function {
    Function(const char *name, std::string doc, std::initializer_list<Param> params, Body body);
    Function(const char *name, std::string doc, const std::vector<Param> &params, Body body);

    const char *name;
    std::string doc;
    std::array<Param, kMaxParams> params{};
    std::array<PyObject *, kMaxParams> param_names{};  // interned, made on first use
    int count = 0;
    Body body;
    PyMethodDef def{};
    int slot = -1;  // the entry point it runs through, once made
};

// A new interpreter function for `fn`. `defaults` fill the last parameters
// (like a def statement's defaults); they are checked like given values at
// each call. `module_name` becomes the function's __module__.
py::object make_function(Function &fn, py::handle module_name,
                         std::initializer_list<py::handle> defaults = {});

// In a catch block: sets the interpreter's error for the exception being
// handled (a Python error as it was; a C++ one as MemoryError or SystemError).
void set_error_from_exception() noexcept;

// Checks a value against an integer parameter outside a call (for values
// taken from configuration): an exact integer as it is, any other number
// converted, anything else TypeError "Expected int, got <type>".
py::object to_int_or_raise(py::handle value);

}  // namespace pyglue
