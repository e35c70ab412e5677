// A module for the binder's tests: functions with typed parameters whose
// bodies hand back what they were given.
#include "pyglue/pyglue.hpp"

namespace {

using pyglue::Ref;

template <class... A>
Ref tuple_of(A... values) {
    // PyTuple_Pack takes its own references, so the arguments stay borrowed; typed() packs 4
    // values.
    return pyglue::steal(PyTuple_Pack(sizeof...(A), values...));
}

Ref typed(const pyglue::Module &, PyObject *self, PyObject *text, PyObject *number, PyObject *other) {
    return tuple_of(self, text, number, other);
}
Ref with_default(const pyglue::Module &, PyObject *a, PyObject *b, PyObject *c) { return tuple_of(a, b, c); }
// The qualifier matters: a bare to_int would find this two-parameter function instead of the
// library's conversion.
Ref to_int(const pyglue::Module &, PyObject *value) { return pyglue::to_int(value); }
Ref labelled(const pyglue::Module &, PyObject *number, PyObject *label) { return tuple_of(number, label); }

constexpr pyglue::Def typed_def = pyglue::def<typed>(
    "typed", {"self", pyglue::Str("text", true), pyglue::Int("number"), pyglue::Int("other")},
    "typed(self, text: str, number: int, other: int)");
// No default values stand here: body() passes "x" and None when it makes the function, as a
// constexpr table cannot hold objects created at run time.
constexpr pyglue::Def with_default_def = pyglue::def<with_default>(
    "with_default", {"a", pyglue::Str("b"), pyglue::Int("c")}, "with_default(a, b: str, c: int=None)");
constexpr pyglue::Def to_int_def = pyglue::def<to_int>("to_int", {"value"});
constexpr pyglue::Def labelled_def =
    pyglue::def<labelled>("labelled", {pyglue::Int("number"), pyglue::Str("label")});

// Runs in the exec slot of each load; an exception leaving it fails the import.
void body(pyglue::ModuleBody &m) {
    pyglue::ClassBuilder cls(m, "Probe", "binder probe");
    cls.method(typed_def).build();
    m.bind("with_default", pyglue::make_function(m, with_default_def, {pyglue::text("x"), Py_None}));
    m.bind("to_int", pyglue::make_function(m, to_int_def));
    // A default made by this load (not an interned text shared with others).
    Ref label = pyglue::steal(PyUnicode_FromFormat("label of the load %p", m.object()));
    // The label contains the module object's address, so two loads alive together have different
    // defaults, and a shared one would show.
    m.bind("labelled", pyglue::make_function(m, labelled_def, {label}));
}

}  // namespace

PYGLUE_MODULE(_binder_probe, body)
