// SinkInternal: the environment's start-up sink.
#include "pyglue/pyglue.hpp"

#include <optional>

#include "ComHarbor.hpp"

namespace comharbor {
namespace {

namespace n {
// Tells the waiting environment how CQGCEL's start-up went. The worker connects the sink, then
// calls Init with the start event and the environment, and only then pumps messages. OnCELStarted
// sets the event; OnDataError first marks the environment as failed and then sets the same event.
const pyglue::Name eventCELStarted{"eventCELStarted"}, comHarbor{"comHarbor"}, set{"set"},
    SetError{"SetError"}, win32com{"win32com"}, client{"client"}, Dispatch{"Dispatch"}, Code{"Code"},
    Description{"Description"}, CELSinkBase{"CELSinkBase"},
    data_error{"SinkInternal: OnDataError: Code: {} Description: {}"};
}

Ref init(const Module &m, PyObject *) {
    trace(m, "Internal sink ctor");
    return pyglue::none();
}

// Must be called before any event is delivered, since both callbacks read these attributes.
Ref Init(const Module &, PyObject *self, PyObject *eventCELStarted, PyObject *comHarbor) {
    pyglue::setattr(self, n::eventCELStarted, eventCELStarted);
    pyglue::setattr(self, n::comHarbor, comHarbor);
    return pyglue::none();
}

Ref OnCELStarted(const Module &m, PyObject *self) {
    trace(m, "SinkInternal: CELStarted!");
    pyglue::call_method(pyglue::getattr(self, n::eventCELStarted), n::set);
    return pyglue::none();
}

// A data error is recorded and releases the start-up wait even when its
// error object cannot be read; the failed read then goes on to the event
// connection, which reports it.
Ref OnDataError(const Module &m, PyObject *self, PyObject *cqgError, PyObject *) {
    // Holds a failed read back until the waiting thread has been released; thrown at once, it
    // would skip the steps below.
    std::optional<pyglue::Error> unreadable;
    if (cqgError != Py_None) {
        try {
            Ref client = pyglue::getattr(m.global(n::win32com), n::client);
            // The event passes a raw COM object; Dispatch wraps it so that Code and Description
            // can be read by name.
            Ref dispatchedCQGError = pyglue::call_method(client, n::Dispatch, cqgError);
            Ref code = pyglue::getattr(dispatchedCQGError, n::Code);
            Ref description = pyglue::getattr(dispatchedCQGError, n::Description);
            trace(m, pyglue::format(n::data_error, code, description));
        } catch (pyglue::Error &e) {
            unreadable.emplace(std::move(e));
        }
    }
    Ref comHarbor = pyglue::getattr(self, n::comHarbor);
    // Comes before the event is set: Init reads errorHappened as soon as its wait ends and could
    // otherwise miss the error.
    pyglue::call_method(comHarbor, n::SetError);
    pyglue::call_method(pyglue::getattr(self, n::eventCELStarted), n::set);
    if (unreadable) throw std::move(*unreadable);
    return pyglue::none();
}

constexpr pyglue::Def init_def = pyglue::def<init>("__init__", {"self"});
constexpr pyglue::Def Init_def = pyglue::def<Init>("Init", {"self", "eventCELStarted", "comHarbor"});
constexpr pyglue::Def OnCELStarted_def = pyglue::def<OnCELStarted>("OnCELStarted", {"self"});
constexpr pyglue::Def OnDataError_def =
    pyglue::def<OnDataError>("OnDataError", {"self", "cqgError", "errorDescription"});

}  // namespace

void build_sink_internal(pyglue::ModuleBody &body) {
    pyglue::ClassBuilder cls(body, "SinkInternal");
    cls.method(init_def).method(Init_def).method(OnCELStarted_def).method(OnDataError_def);
    // The base supplies do-nothing callbacks for the events not handled here.
    cls.build({body.global(n::CELSinkBase)});
}

}  // namespace comharbor
