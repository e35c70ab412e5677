// Helpers shared by the member files of BrokerWire.
#include "pyglue/pyglue.hpp"

#include "brokerwire.hpp"

namespace brokerwire {
namespace {

namespace n {
const pyglue::Name win32com{"win32com"}, client{"client"}, Dispatch{"Dispatch"}, comHarbor{"comHarbor"},
    cqgCEL{"cqgCEL"}, Trace{"Trace"}, TIMEOUT{"TIMEOUT"}, wait{"wait"}, datetime{"datetime"}, now{"now"},
    print{"print"}, is_set{"is_set"}, set{"set"}, clear{"clear"}, year{"year"}, month{"month"}, day{"day"},
    hour{"hour"}, minute{"minute"}, second{"second"}, end{"end"}, security{"security"}, exchange{"exchange"};
}

namespace txt {
const pyglue::Name line_end{"\n"}, nothing{""};
}

// print(..., end="") and datetime(year=..., ..., second=...)
const pyglue::Keywords no_end{n::end};
const pyglue::Keywords time_parts{n::year, n::month, n::day, n::hour, n::minute, n::second};
// Quote(security=..., exchange=..., datetime=...), and the same for OrderBook.
const pyglue::Keywords new_record{n::security, n::exchange, n::datetime};

}  // namespace

Ref constant(const Module &m, const pyglue::Name &name) { return pyglue::getattr(m.kept(kConstants), name); }

Ref dispatcher(const Module &m) {
    Ref client = pyglue::getattr(m.global(n::win32com), n::client);
    return pyglue::getattr(client, n::Dispatch);
}

Ref dispatch(const Module &m, PyObject *obj) { return pyglue::call(dispatcher(m), obj); }

Ref cel(PyObject *self) { return pyglue::getattr(pyglue::getattr(self, n::comHarbor), n::cqgCEL); }

void trace(const Module &m, PyObject *text) { pyglue::call(m.global(n::Trace), text); }

// The line and its end go out in one write, so that a trace line of another
// thread cannot land between them.
void print_line(PyObject *text) {
    Ref line = pyglue::join(text, txt::line_end);
    pyglue::call_kw(pyglue::builtin(n::print), no_end, line, txt::nothing);
}

bool wait(const Module &m, PyObject *event) {
    return pyglue::truth(pyglue::call_method(event, n::wait, m.global(n::TIMEOUT)));
}

Ref now(const Module &m) { return pyglue::call_method(m.global(n::datetime), n::now); }

void set_once(PyObject *event) {
    if (!pyglue::truth(pyglue::call_method(event, n::is_set))) pyglue::call_method(event, n::set);
}

Ref to_the_second(const Module &m, PyObject *stamp) {
    Ref year = pyglue::getattr(stamp, n::year), month = pyglue::getattr(stamp, n::month),
        day = pyglue::getattr(stamp, n::day), hour = pyglue::getattr(stamp, n::hour),
        minute = pyglue::getattr(stamp, n::minute), second = pyglue::getattr(stamp, n::second);
    return pyglue::call_kw(m.global(n::datetime), time_parts, year, month, day, hour, minute, second);
}

PyObject *zero() {
    static PyObject *const value = PyLong_FromLong(0);
    return value;
}

Ref current_record(const Module &m, PyObject *records, PyObject *security, const pyglue::Name &record_type) {
    Ref held = pyglue::getitem(records, security);
    if (held.is_none())
        return pyglue::call_kw(m.global(record_type), new_record, security,
                               pyglue::getattr(security, n::exchange), now(m));
    // The map is indexed once more for the record it holds: the host's map
    // sees both reads, the test and the take.
    return pyglue::getitem(records, security);
}

void request_and_wait(const Module &m, PyObject *self, const pyglue::Name &event, PyObject *cqgCEL,
                      const pyglue::Name &request, PyObject *argument, const char *subscription,
                      PyObject *cqg_symbol) {
    Ref done = pyglue::getattr(self, event);
    pyglue::call_method(done, n::clear);
    pyglue::call_method(cqgCEL ? pyglue::borrow(cqgCEL) : cel(self), request, argument);
    trace(m, pyglue::steal(PyUnicode_FromFormat("Waiting for %s in %s(%U)...", event.text(), subscription,
                                                cqg_symbol)));
    wait(m, done);  // a time-out is no error: the data simply never comes
    trace(m, pyglue::steal(PyUnicode_FromFormat("%s is done.", event.text())));
}

}  // namespace brokerwire
