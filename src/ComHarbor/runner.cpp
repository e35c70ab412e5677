// Start: runs a sample sink class from start-up to shutdown.
#include "pyglue/pyglue.hpp"

#include "ComHarbor.hpp"

namespace comharbor {
namespace {

namespace n {
const pyglue::Name ComHarbor{"ComHarbor"}, Init{"Init"}, Start{"Start"}, Shutdown{"Shutdown"},
    errorHappened{"errorHappened"}, exception_line{"Exception: {}"};
}

Ref Start(const Module &m, PyObject *sampleClassType, PyObject *customConfiguration) {
    Ref comHarbor = pyglue::call(m.global(n::ComHarbor));
    try {
        Ref sample = pyglue::call_method(comHarbor, n::Init, sampleClassType, customConfiguration);
        if (!pyglue::truth(pyglue::getattr(comHarbor, n::errorHappened))) {
            pyglue::call_method(sample, n::Init, comHarbor);
            pyglue::call_method(sample, n::Start);
        }
    } catch (pyglue::Error &e) {
        // Errors of the Exception family are traced; anything else, and a
        // trace that fails, goes on once the environment is shut down.
        if (!e.matches(PyExc_Exception)) {
            pyglue::call_method(comHarbor, n::Shutdown);
            throw;
        }
        try {
            trace(m, pyglue::format(n::exception_line, pyglue::str_of(e.value())));
        } catch (pyglue::Error &) {
            pyglue::call_method(comHarbor, n::Shutdown);
            throw;
        }
    }
    pyglue::call_method(comHarbor, n::Shutdown);
    return pyglue::none();
}

constexpr pyglue::Def Start_def = pyglue::def<Start>("Start", {"sampleClassType", "customConfiguration"});

}  // namespace

void build_runner(pyglue::ModuleBody &body) {
    body.bind("Start", pyglue::make_function(body, Start_def, {Py_None}));
}

}  // namespace comharbor
