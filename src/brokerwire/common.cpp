
#include "pyglue/pyglue.hpp"

#include "brokerwire.hpp"

namespace brokerwire {
namespace {

namespace n {
const pyglue::Name win32com{"win32com"}, client{"client"}, constants{"constants"}, Dispatch{"Dispatch"},
    comHarbor{"comHarbor"}, cqgCEL{"cqgCEL"}, Trace{"Trace"}, TIMEOUT{"TIMEOUT"}, wait{"wait"},
    datetime{"datetime"}, now{"now"}, print{"print"}, is_set{"is_set"}, set{"set"},
    GWAccountID{"GWAccountID"}, get_account_from_gwaccountid{"get_account_from_gwaccountid"}, year{"year"},
    month{"month"}, day{"day"}, hour{"hour"}, minute{"minute"}, second{"second"}, end{"end"},
    line_end{"\n"}, nothing{""};
}

// Kept for the life of the process.
PyObject *module_dict = nullptr;
PyObject *constants_table = nullptr;  // win32com.client.constants
PyObject *builtins = nullptr;

}  // namespace

void set_globals(py::handle dict) {
    module_dict = dict.inc_ref().ptr();
    py::object client = pyglue::getattr(global(n::win32com), n::client);
    constants_table = pyglue::getattr(client, n::constants).release().ptr();
    builtins = pyglue::steal(PyImport_ImportModule("builtins")).release().ptr();
}

py::handle globals() { return module_dict; }

py::object global(const pyglue::Name &name) { return pyglue::module_global(module_dict, name.get()); }

py::object constant(const pyglue::Name &name) { return pyglue::getattr(constants_table, name); }

py::object dispatch(py::handle obj) {
    py::object client = pyglue::getattr(global(n::win32com), n::client);
    return pyglue::call(pyglue::getattr(client, n::Dispatch), obj);
}

py::object cel(py::handle self) { return pyglue::getattr(pyglue::getattr(self, n::comHarbor), n::cqgCEL); }

void trace(py::handle text) { pyglue::call(global(n::Trace), text); }

// The line and its end go out in one write, so that a trace line of another
// thread cannot land between them.
void print_line(py::handle text) {
    static const pyglue::Keywords no_end{&n::end};
    py::object line = pyglue::steal(PyUnicode_Concat(text.ptr(), n::line_end.get()));
    pyglue::call_kw(pyglue::getattr(builtins, n::print), no_end, line, n::nothing);
}

bool wait(py::handle event) { return pyglue::truth(pyglue::call_method(event, n::wait, global(n::TIMEOUT))); }

py::object now() { return pyglue::call_method(global(n::datetime), n::now); }

void set_once(py::handle event) {
    if (!pyglue::truth(pyglue::call_method(event, n::is_set))) pyglue::call_method(event, n::set);
}

py::object selected_account(py::handle self) {
    static const pyglue::Keywords by_id{&n::GWAccountID};
    PyObject *argv[] = {self.ptr(), pyglue::getattr(self, n::GWAccountID).release().ptr()};
    py::object id = pyglue::steal(argv[1]);
    return pyglue::steal(PyObject_VectorcallMethod(n::get_account_from_gwaccountid.get(), argv,
                                                   1 | PY_VECTORCALL_ARGUMENTS_OFFSET, by_id.get()));
}

py::object to_the_second(py::handle stamp) {
    static const pyglue::Keywords parts{&n::year, &n::month, &n::day, &n::hour, &n::minute, &n::second};
    py::object year = pyglue::getattr(stamp, n::year), month = pyglue::getattr(stamp, n::month),
               day = pyglue::getattr(stamp, n::day), hour = pyglue::getattr(stamp, n::hour),
               minute = pyglue::getattr(stamp, n::minute), second = pyglue::getattr(stamp, n::second);
    return pyglue::call_kw(global(n::datetime), parts, year, month, day, hour, minute, second);
}

}  // namespace brokerwire
