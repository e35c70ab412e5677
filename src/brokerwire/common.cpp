// Helpers shared by the member files of BrokerWire.
#include "pyglue/pyglue.hpp"

#include <datetime.h>

#include <climits>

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

namespace {

// module.<name> for `name` that no attribute of the module type has: read
// from the namespace of a plain module, as the attribute read finds it there
// first; anything else, or a name the namespace lacks, by the attribute read.
Ref module_attr(PyObject *module, const pyglue::Name &name) {
    if (PyModule_CheckExact(module)) {
        if (PyObject *value = PyDict_GetItemWithError(PyModule_GetDict(module), name))
            return pyglue::borrow(value);
        if (PyErr_Occurred()) pyglue::fail();
    }
    return pyglue::getattr(module, name);
}

}  // namespace

Ref dispatcher(const Module &m) {
    Ref win32com = m.global(n::win32com);
    Ref client = module_attr(win32com, n::client);
    return module_attr(client, n::Dispatch);
}

Ref dispatch(const Module &m, PyObject *obj) { return pyglue::call(dispatcher(m), obj); }

Ref cel(PyObject *self) { return pyglue::getattr(pyglue::getattr(self, n::comHarbor), n::cqgCEL); }

void trace(const Module &m, PyObject *text) { pyglue::call(m.global(n::Trace), text); }

Ref builtin_print() { return pyglue::builtin(n::print); }

// The line and its end go out in one write, so that a trace line of another
// thread cannot land between them.
void print_line(PyObject *print, PyObject *text) {
    Ref line = pyglue::join(text, txt::line_end);
    pyglue::call_kw(print, no_end, line, txt::nothing);
}

void print_line(PyObject *text) { print_line(builtin_print(), text); }

// event.wait(TIMEOUT): the method, then TIMEOUT, then the call.
bool wait(const Module &m, PyObject *event) {
    Ref method = pyglue::getattr(event, n::wait);
    Ref timeout = m.global(n::TIMEOUT);
    return pyglue::truth(pyglue::call(method, timeout));
}

Ref now(const Module &m) {
    Ref type = m.global(n::datetime);
    return pyglue::call_method(type, n::now);
}

void set_once(PyObject *event) {
    if (!pyglue::truth(pyglue::call_method(event, n::is_set))) pyglue::call_method(event, n::set);
}

namespace {

// The date-time C API that the load kept.
const PyDateTime_CAPI *datetime_api(const Module &m) {
    void *api = PyCapsule_GetPointer(m.kept(kDateTimeAPI), PyDateTime_CAPSULE_NAME);
    if (!api) pyglue::fail();
    return static_cast<const PyDateTime_CAPI *>(api);
}

// An exact integer that fits a C int, as `out`.
bool as_c_int(PyObject *value, int &out) {
    if (!PyLong_CheckExact(value)) return false;
    int overflow = 0;
    const long v = PyLong_AsLongAndOverflow(value, &overflow);
    if (overflow || v < INT_MIN || v > INT_MAX) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

void keep_datetime_api(pyglue::ModuleBody &m) {
    static const pyglue::Name datetime_CAPI{"datetime_CAPI"};
    Ref module = pyglue::steal(PyImport_ImportModule("datetime"));
    m.keep(kDateTimeAPI, pyglue::getattr(module, datetime_CAPI));
}

Ref to_the_second(const Module &m, PyObject *stamp) {
    Ref type = m.global(n::datetime);
    const PyDateTime_CAPI *api = datetime_api(m);
    if (Py_IS_TYPE(stamp, api->DateTimeType)) {
        // The interpreter's own date-time: its parts are what reading them
        // gives, and nothing can change how they are read.
        const int parts[6] = {PyDateTime_GET_YEAR(stamp),        PyDateTime_GET_MONTH(stamp),
                              PyDateTime_GET_DAY(stamp),         PyDateTime_DATE_GET_HOUR(stamp),
                              PyDateTime_DATE_GET_MINUTE(stamp), PyDateTime_DATE_GET_SECOND(stamp)};
        if (type.get() == reinterpret_cast<PyObject *>(api->DateTimeType))
            return pyglue::steal(api->DateTime_FromDateAndTime(
                parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], 0, Py_None, api->DateTimeType));
        Ref year = pyglue::integer(parts[0]), month = pyglue::integer(parts[1]),
            day = pyglue::integer(parts[2]), hour = pyglue::integer(parts[3]),
            minute = pyglue::integer(parts[4]), second = pyglue::integer(parts[5]);
        return pyglue::call_kw(type, time_parts, year, month, day, hour, minute, second);
    }
    Ref year = pyglue::getattr(stamp, n::year);
    Ref month = pyglue::getattr(stamp, n::month);
    Ref day = pyglue::getattr(stamp, n::day);
    Ref hour = pyglue::getattr(stamp, n::hour);
    Ref minute = pyglue::getattr(stamp, n::minute);
    Ref second = pyglue::getattr(stamp, n::second);
    // The interpreter's own date-time type, given six C ints, is built as
    // its constructor builds it, range checks and errors included; anything
    // else is called by keyword.
    int parts[6];
    if (type.get() == reinterpret_cast<PyObject *>(api->DateTimeType) && as_c_int(year, parts[0]) &&
        as_c_int(month, parts[1]) && as_c_int(day, parts[2]) && as_c_int(hour, parts[3]) &&
        as_c_int(minute, parts[4]) && as_c_int(second, parts[5]))
        return pyglue::steal(api->DateTime_FromDateAndTime(parts[0], parts[1], parts[2], parts[3], parts[4],
                                                           parts[5], 0, Py_None, api->DateTimeType));
    return pyglue::call_kw(type, time_parts, year, month, day, hour, minute, second);
}

Ref current_record(const Module &m, PyObject *records, PyObject *security, const pyglue::Name &record_type) {
    Ref held = pyglue::getitem(records, security);
    if (held.is_none()) {
        // record_type(security=..., exchange=security.exchange, datetime=datetime.now()),
        // evaluated in that order.
        Ref type = m.global(record_type);
        Ref exchange = pyglue::getattr(security, n::exchange);
        Ref time = now(m);
        return pyglue::call_kw(type, new_record, security, exchange, time);
    }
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

void remove_subscription(const Module &m, PyObject *self, const pyglue::Name &lookup,
                         const pyglue::Name &remove, const pyglue::Name &event, PyObject *unsubscribed,
                         PyObject *cqg_symbol) {
    Ref found = pyglue::call_method(self, lookup, cqg_symbol);
    if (found.is_none()) return;
    pyglue::call_method(cel(self), remove, found);
    pyglue::call_method(pyglue::getattr(self, event), n::clear);
    trace(m, pyglue::join(unsubscribed, cqg_symbol));
}

}  // namespace brokerwire
