// The module body of ComHarbor.
#include "pyglue/pyglue.hpp"

#include "ComHarbor.hpp"

namespace comharbor {

namespace {
PyObject *module_dict = nullptr;  // kept for the life of the process
const pyglue::Name EnsureModule{"EnsureModule"};
}  // namespace

py::handle globals() { return module_dict; }

namespace {

void body(pyglue::ModuleBody &m) {
    module_dict = PyModule_GetDict(m.module().ptr());
    Py_INCREF(module_dict);

    m.step(1);
    m.import("threading");
    m.step(2);
    m.import_from("threading", "Thread");
    m.step(3);
    m.import("win32event");
    m.step(4);
    py::object client = m.import("win32com.client");
    m.step(5);
    m.bind("constants", pyglue::steal(PyObject_GetAttrString(client.ptr(), "constants")));
    m.step(6);
    m.import("pythoncom");
    m.step(7);
    m.import("sys");
    m.step(8);
    {
        // The CQGCEL type library: its named constants and event interface.
        py::object gencache = pyglue::steal(PyObject_GetAttrString(client.ptr(), "gencache"));
        pyglue::call_method(gencache, EnsureModule, pyglue::text("{51F35562-AEB4-4AB3-99E8-AC9666344B64}"),
                            py::int_(0), py::int_(4), py::int_(0));
    }
    m.step(9);
    build_trace(m);
    m.step(10);
    build_sink_base(m);
    m.step(11);
    build_sink_internal(m);
    m.step(12);
    build_environment(m);
    m.step(13);
    build_runner(m);
}

}  // namespace
}  // namespace comharbor

PYGLUE_MODULE(ComHarbor, comharbor::body)
