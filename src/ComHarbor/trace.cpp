// Trace and AssertMessage.
#include "pyglue/pyglue.hpp"

#include "ComHarbor.hpp"

namespace comharbor {
namespace {

namespace n {
// Supplies the module's trace output and its assertion. The C++ trace helpers call whatever the
// module global Trace holds at that moment, so a replacement bound there also receives the
// messages from the C++ code.
const pyglue::Name threading{"threading"}, sys{"sys"}, get_ident{"get_ident"}, stdout_{"stdout"},
    write{"write"}, flush{"flush"}, line_end{"\n"}, Trace{"Trace"};
}

// "<thread ident>: <message>", one line, flushed.
Ref Trace(const Module &m, PyObject *message) {
    Ref ident = pyglue::call_method(m.global(n::threading), n::get_ident);
    Ref prefix = pyglue::steal(PyUnicode_FromFormat("%S: ", ident.get()));
    // Joined first and written in one call, so another thread's output cannot fall between the
    // parts. Thread 1234 tracing "Sink subscribed" gives "1234: Sink subscribed" and a line end.
    Ref line = pyglue::join(prefix, message, n::line_end);
    Ref out = pyglue::getattr(m.global(n::sys), n::stdout_);
    pyglue::call_method(out, n::write, line);
    pyglue::call_method(out, n::flush);
    return pyglue::none();
}

// Uses Python truth, so None, 0 and empty containers fail as well; failure raises RuntimeError
// with the message as its argument.
Ref AssertMessage(const Module &, PyObject *condition, PyObject *message) {
    if (pyglue::truth(condition)) return pyglue::none();
    pyglue::raise(PyExc_RuntimeError, pyglue::call(PyExc_RuntimeError, message));
}

constexpr pyglue::Def Trace_def = pyglue::def<Trace>("Trace", {"message"});
constexpr pyglue::Def AssertMessage_def =
    pyglue::def<AssertMessage>("AssertMessage", {"condition", "message"});

}  // namespace

void trace(const Module &m, PyObject *text) { pyglue::call(m.global(n::Trace), text); }
void trace(const Module &m, const char *text) { trace(m, pyglue::text(text)); }

void build_trace(pyglue::ModuleBody &body) {
    body.bind("AssertMessage", pyglue::make_function(body, AssertMessage_def));
    body.bind("Trace", pyglue::make_function(body, Trace_def));
}

}  // namespace comharbor
