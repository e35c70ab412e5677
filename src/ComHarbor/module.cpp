// The module body of ComHarbor.
#include "pyglue/pyglue.hpp"

#include "ComHarbor.hpp"

namespace comharbor {
namespace {

namespace n {
// Runs when ComHarbor is imported: it binds the modules that the functions later look up as
// globals, loads the CQGCEL type library support and then builds the functions and classes.
const pyglue::Name constants{"constants"}, gencache{"gencache"}, EnsureModule{"EnsureModule"};
}

void body(pyglue::ModuleBody &m) {
    m.step(1);
    m.import("threading");
    m.step(2);
    m.import_from("threading", "Thread");
    m.step(3);
    m.import("win32event");
    m.step(4);
    Ref client = m.import("win32com.client");
    m.step(5);
    // The tzChina value is read from this object only when a configuration is applied, after
    // EnsureModule has run.
    m.bind("constants", pyglue::getattr(client, n::constants));
    m.step(6);
    m.import("pythoncom");
    m.step(7);
    m.import("sys");
    m.step(8);
    // The CQGCEL type library: its named constants and event interface.
    pyglue::call_method(pyglue::getattr(client, n::gencache), n::EnsureModule,
                        pyglue::text("{51F35562-AEB4-4AB3-99E8-AC9666344B64}"), pyglue::integer(0),
                        pyglue::integer(4), pyglue::integer(0));
    m.step(9);
    build_trace(m);
    m.step(10);
    build_sink_base(m);
    m.step(11);
    // Must follow build_sink_base, because SinkInternal looks up CELSinkBase as its base class.
    build_sink_internal(m);
    m.step(12);
    build_environment(m);
    m.step(13);
    build_runner(m);
}

}  // namespace
}  // namespace comharbor

PYGLUE_MODULE(ComHarbor, comharbor::body)
