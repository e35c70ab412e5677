// A module for the binder's tests: functions with typed parameters whose
// bodies hand back what they were given.
#include "pyglue/pyglue.hpp"

namespace {

namespace py = pybind11;

py::object echo_all(pyglue::Args a, int n) {
    py::tuple t(n);
    for (int i = 0; i < n; ++i) PyTuple_SET_ITEM(t.ptr(), i, a[i].inc_ref().ptr());
    return std::move(t);
}

py::object typed(pyglue::Args a) { return echo_all(a, 4); }
py::object with_default(pyglue::Args a) { return echo_all(a, 3); }

pyglue::Function typed_fn{"typed",
                          "typed(self, text: str, number: int, other: int)",
                          {"self", pyglue::Str("text"), pyglue::Int("number"), pyglue::Int("other")},
                          typed};
pyglue::Function with_default_fn{"with_default",
                                 "with_default(a, b: str, c: int=None)",
                                 {"a", pyglue::Str("b"), pyglue::Int("c")},
                                 with_default};

void body(pyglue::ModuleBody &m) {
    pyglue::ClassBuilder cls(m.module(), "Probe", "binder probe");
    cls.method(typed_fn).build();
    m.bind("with_default", pyglue::make_function(with_default_fn, m.name(), {pyglue::text("x"), Py_None}));
    m.bind("to_int", pyglue::make_function(
                         *new pyglue::Function{"to_int",
                                               "to_int(value)",
                                               {"value"},
                                               [](pyglue::Args a) { return pyglue::to_int_or_raise(a[0]); }},
                         m.name()));
}

}  // namespace

PYGLUE_MODULE(_binder_probe, body)
