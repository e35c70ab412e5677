// Trace and AssertMessage.
#include "pyglue/pyglue.hpp"

#include "ComHarbor.hpp"

namespace comharbor {
namespace {

namespace n {
const pyglue::Name threading{"threading"}, sys{"sys"}, get_ident{"get_ident"}, stdout_{"stdout"},
    write{"write"}, flush{"flush"}, line_end{"\n"};
}

py::object global(const pyglue::Name &name) { return pyglue::module_global(globals().ptr(), name.get()); }

// "<thread ident>: <message>", one line, flushed.
py::object Trace(pyglue::Args a) {
    py::handle message = a[0];
    py::object ident = pyglue::call_method(global(n::threading), n::get_ident);
    py::object prefix = pyglue::steal(PyUnicode_FromFormat("%S: ", ident.ptr()));
    py::object line = pyglue::steal(PyUnicode_Concat(prefix.ptr(), message.ptr()));
    line = pyglue::steal(PyUnicode_Concat(line.ptr(), n::line_end.get()));
    py::object out = pyglue::getattr(global(n::sys), n::stdout_);
    pyglue::call_method(out, n::write, line);
    pyglue::call_method(out, n::flush);
    return py::none();
}

py::object AssertMessage(pyglue::Args a) {
    py::handle condition = a[0], message = a[1];
    if (pyglue::truth(condition)) return py::none();
    py::object error = pyglue::call(PyExc_RuntimeError, message);
    PyErr_SetObject(PyExc_RuntimeError, error.ptr());
    throw py::error_already_set();
}

pyglue::Function Trace_fn{"Trace", "Trace(message)", {"message"}, Trace};
pyglue::Function AssertMessage_fn{
    "AssertMessage", "AssertMessage(condition, message)", {"condition", "message"}, AssertMessage};

const pyglue::Name Trace_name{"Trace"};

}  // namespace

void trace(py::handle text) { pyglue::call(pyglue::module_global(globals().ptr(), Trace_name.get()), text); }
void trace(const char *text) { trace(pyglue::text(text)); }

void build_trace(pyglue::ModuleBody &body) {
    body.bind("AssertMessage", pyglue::make_function(AssertMessage_fn, body.name()));
    body.bind("Trace", pyglue::make_function(Trace_fn, body.name()));
}

}  // namespace comharbor
