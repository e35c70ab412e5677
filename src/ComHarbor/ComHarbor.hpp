// The ComHarbor module: the event sink base, Trace and AssertMessage, and the
// COM environment that runs CQGCEL on a worker thread of its own.
#pragma once

#include "pyglue/pyglue.hpp"

namespace comharbor {

namespace py = pybind11;

// The module's namespace, where its operations find the names they use.
py::handle globals();

void build_trace(pyglue::ModuleBody &body);
void build_sink_base(pyglue::ModuleBody &body);

}  // namespace comharbor
