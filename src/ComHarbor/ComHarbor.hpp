// The ComHarbor module: the event sink base, Trace and AssertMessage, and the
// COM environment that runs CQGCEL on a worker thread of its own.
#pragma once

#include "pyglue/pyglue.hpp"

namespace comharbor {

using pyglue::Module;
using pyglue::Ref;

// Trace(text), through the module's Trace.
void trace(const Module &m, PyObject *text);
void trace(const Module &m, const char *text);

void build_trace(pyglue::ModuleBody &body);
void build_sink_base(pyglue::ModuleBody &body);
void build_sink_internal(pyglue::ModuleBody &body);
void build_environment(pyglue::ModuleBody &body);
void build_runner(pyglue::ModuleBody &body);

}  // namespace comharbor
