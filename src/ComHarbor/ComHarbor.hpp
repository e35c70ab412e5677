// The ComHarbor module: the event sink base, Trace and AssertMessage, and the
// COM environment that runs CQGCEL on a worker thread of its own.
#pragma once

#include "pyglue/pyglue.hpp"

namespace comharbor {

namespace py = pybind11;
using pyglue::Args;

// The module's namespace, where its operations find the names they use.
py::handle globals();

// Trace(text), through the module's Trace.
void trace(py::handle text);
void trace(const char *text);

void build_trace(pyglue::ModuleBody &body);
void build_sink_base(pyglue::ModuleBody &body);
void build_sink_internal(pyglue::ModuleBody &body);
void build_environment(pyglue::ModuleBody &body);
void build_runner(pyglue::ModuleBody &body);

}  // namespace comharbor
