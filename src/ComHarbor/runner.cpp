// Start: runs a sample sink class from start-up to shutdown.
#include "pyglue/pyglue.hpp"

#include "ComHarbor.hpp"

namespace comharbor {
namespace {

namespace n {
const pyglue::Name ComHarbor{"ComHarbor"}, Init{"Init"}, Start{"Start"}, Shutdown{"Shutdown"},
    errorHappened{"errorHappened"};
}

py::object Start(Args a) {
    py::handle sampleClassType = a[0], customConfiguration = a[1];
    py::object comHarbor = pyglue::call(pyglue::module_global(globals().ptr(), n::ComHarbor.get()));
    try {
        py::object sample = pyglue::call_method(comHarbor, n::Init, sampleClassType, customConfiguration);
        if (!pyglue::truth(pyglue::getattr(comHarbor, n::errorHappened))) {
            pyglue::call_method(sample, n::Init, comHarbor);
            pyglue::call_method(sample, n::Start);
        }
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_Exception)) {
            pyglue::call_method(comHarbor, n::Shutdown);
            throw;
        }
        try {
            trace(pyglue::format(pyglue::text("Exception: {}"), {pyglue::str_of(e.value())}));
        } catch (py::error_already_set &) {
            pyglue::call_method(comHarbor, n::Shutdown);
            throw;
        }
    }
    pyglue::call_method(comHarbor, n::Shutdown);
    return py::none();
}

pyglue::Function Start_fn{"Start",
                          "Start(sampleClassType, customConfiguration=None)",
                          {"sampleClassType", "customConfiguration"},
                          Start};

}  // namespace

void build_runner(pyglue::ModuleBody &body) {
    body.bind("Start", pyglue::make_function(Start_fn, body.name(), {py::none()}));
}

}  // namespace comharbor
