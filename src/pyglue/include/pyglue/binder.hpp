// The argument binder behind every function and method of our modules.
//
// A member is declared once, as a Def: its bare name, its parameters (self
// included for methods) with their kinds, and its C++ body, which takes the
// load of the module it belongs to and then one PyObject * per parameter,
// by name; the count is checked when the Def is made. Its documentation
// text is derived from the declaration (or given verbatim where it is more
// than the signature).
//
// make_function() turns a Def into a function object of the load's own
// function type: it holds its module and its defaults, uses vectorcall, and
// binds as a method like a Python function. The binder maps positional and
// keyword arguments onto the parameters, applies the defaults, converts
// integer parameters, tests text parameters and reports every mistake in
// the interpreter's wording; the body sees exactly one checked value per
// parameter.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "pyglue/module.hpp"
#include "pyglue/ref.hpp"

namespace pyglue {

enum class Kind : unsigned char {
    Any,  // taken as it comes
    Str,  // exactly text: no subclass, no None
    Int,  // an exact integer as it is; any other number converted as int() does
};

struct Param {
    const char *name = nullptr;
    Kind kind = Kind::Any;
    // For a text parameter: the type error given for a subclass of text
    // adds "Subclasses of built-in types are not accepted here."
    bool note_subclasses = false;

    constexpr Param() = default;
    constexpr Param(const char *n, Kind k = Kind::Any, bool note = false)
        : name(n), kind(k), note_subclasses(note) {}
};

constexpr Param Str(const char *name, bool note_subclasses = false) {
    return {name, Kind::Str, note_subclasses};
}
constexpr Param Int(const char *name) { return {name, Kind::Int}; }

inline constexpr int kMaxParams = 8;

// A body as the binder calls it: the load, then the bound values (borrowed,
// one per parameter); a new reference, or a thrown Error.
using Body = PyObject *(*)(const Module &, PyObject *const *);

struct Def {
    const char *name;
    Param params[kMaxParams];
    int count;
    const char *doc;  // verbatim, or null: derived from the declaration
    Body body;
};

namespace detail {

template <auto F>
struct Bound;

template <class... A, Ref (*F)(const Module &, A...)>
struct Bound<F> {
    static_assert((std::is_same_v<A, PyObject *> && ...), "a body takes its parameters as PyObject *");
    static constexpr size_t arity = sizeof...(A);

    template <size_t... I>
    static PyObject *invoke(const Module &m, PyObject *const *v, std::index_sequence<I...>) {
        return F(m, v[I]...).release();
    }
    static PyObject *run(const Module &m, PyObject *const *v) {
        return invoke(m, v, std::make_index_sequence<arity>{});
    }
};

}  // namespace detail

// The declaration of a member whose body is F; F takes one PyObject * per
// parameter, after the load.
template <auto F, size_t N>
constexpr Def def(const char *name, const Param (&params)[N], const char *doc = nullptr) {
    static_assert(N == detail::Bound<F>::arity, "the body takes one parameter per declared parameter");
    static_assert(N <= kMaxParams, "too many parameters");
    Def d{name, {}, static_cast<int>(N), doc, &detail::Bound<F>::run};
    for (size_t i = 0; i < N; ++i) d.params[i] = params[i];
    return d;
}

// A declaration whose body takes the bound values as they come (for
// members made from a table, whose bodies do not read them).
template <size_t N>
constexpr Def def_raw(const char *name, const Param (&params)[N], Body body, const char *doc = nullptr) {
    static_assert(N <= kMaxParams, "too many parameters");
    Def d{name, {}, static_cast<int>(N), doc, body};
    for (size_t i = 0; i < N; ++i) d.params[i] = params[i];
    return d;
}

// The function objects the binder makes.
struct FunctionObject {
    PyObject_HEAD vectorcallfunc vectorcall;
    const Def *def;
    PyObject *module;       // the load it belongs to
    PyObject *names;        // tuple: the parameters' names, interned
    PyObject *defaults;     // tuple: the values of the last parameters
    PyObject *doc;          // text
    PyObject *module_name;  // text: __module__
    PyObject *weakrefs;
};

// A new function of the load `m` for `def`. `defaults` fill the last
// parameters, like a def statement's defaults. `qualifier` (a class name,
// or null) begins a derived documentation text.
Ref make_function(const Module &m, const Def &def, std::initializer_list<PyObject *> defaults = {},
                  const char *qualifier = nullptr);

// True when `obj` is the very function that the load `m` made for `def`.
inline bool is_function_of(PyObject *obj, const Def &def, const Module &m) {
    if (Py_TYPE(obj) != reinterpret_cast<PyTypeObject *>(m.state().function_type)) return false;
    auto *f = reinterpret_cast<FunctionObject *>(obj);
    return f->def == &def && f->module == m.object();
}

// A value checked as an integer parameter is, outside a call (for values
// taken from configuration): an exact integer as it is, any other number
// converted, anything else TypeError "Expected int, got <type>".
Ref to_int(PyObject *value);

}  // namespace pyglue
