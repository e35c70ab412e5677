// SinkInternal: the environment's start-up sink.
#include "pyglue/pyglue.hpp"

#include <optional>

#include "ComHarbor.hpp"

namespace comharbor {
namespace {

namespace n {
const pyglue::Name eventCELStarted{"eventCELStarted"}, comHarbor{"comHarbor"}, set{"set"},
    SetError{"SetError"}, win32com{"win32com"}, client{"client"}, Dispatch{"Dispatch"}, Code{"Code"},
    Description{"Description"}, CELSinkBase{"CELSinkBase"};
}

py::object init(Args) {
    trace("Internal sink ctor");
    return py::none();
}

py::object Init(Args a) {
    pyglue::setattr(a[0], n::eventCELStarted, a[1]);
    pyglue::setattr(a[0], n::comHarbor, a[2]);
    return py::none();
}

py::object OnCELStarted(Args a) {
    trace("SinkInternal: CELStarted!");
    pyglue::call_method(pyglue::getattr(a[0], n::eventCELStarted), n::set);
    return py::none();
}

// A data error is recorded and releases the start-up wait even when its
// error object cannot be read; the failed read then goes on to the event
// connection, which reports it.
py::object OnDataError(Args a) {
    py::handle self = a[0], cqgError = a[1];
    std::optional<py::error_already_set> unreadable;
    if (!cqgError.is_none()) {
        try {
            py::object client =
                pyglue::getattr(pyglue::module_global(globals().ptr(), n::win32com.get()), n::client);
            py::object dispatchedCQGError = pyglue::call_method(client, n::Dispatch, cqgError);
            py::object code = pyglue::getattr(dispatchedCQGError, n::Code);
            py::object description = pyglue::getattr(dispatchedCQGError, n::Description);
            trace(pyglue::format(pyglue::text("SinkInternal: OnDataError: Code: {} Description: {}"),
                                 {code, description}));
        } catch (py::error_already_set &e) {
            unreadable.emplace(std::move(e));
        }
    }
    py::object comHarbor = pyglue::getattr(self, n::comHarbor);
    pyglue::call_method(comHarbor, n::SetError);
    pyglue::call_method(pyglue::getattr(self, n::eventCELStarted), n::set);
    if (unreadable) throw std::move(*unreadable);
    return py::none();
}

pyglue::Function init_fn{"__init__", "SinkInternal.__init__(self)", {"self"}, init};
pyglue::Function Init_fn{"Init",
                         "SinkInternal.Init(self, eventCELStarted, comHarbor)",
                         {"self", "eventCELStarted", "comHarbor"},
                         Init};
pyglue::Function OnCELStarted_fn{"OnCELStarted", "SinkInternal.OnCELStarted(self)", {"self"}, OnCELStarted};
pyglue::Function OnDataError_fn{"OnDataError",
                                "SinkInternal.OnDataError(self, cqgError, errorDescription)",
                                {"self", "cqgError", "errorDescription"},
                                OnDataError};

}  // namespace

void build_sink_internal(pyglue::ModuleBody &body) {
    pyglue::ClassBuilder cls(body.module(), "SinkInternal");
    cls.method(init_fn).method(Init_fn).method(OnCELStarted_fn).method(OnDataError_fn);
    cls.build({pyglue::module_global(globals().ptr(), n::CELSinkBase.get())});
}

}  // namespace comharbor
