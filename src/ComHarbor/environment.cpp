// The COM environment: CQGCEL on a worker thread of its own, a marshalled
// proxy for the calling thread, configuration, start-up and shutdown.
#include "pyglue/pyglue.hpp"

#include "ComHarbor.hpp"

namespace comharbor {
namespace {

namespace n {
const pyglue::Name threading{"threading"}, Event{"Event"}, Thread{"Thread"}, win32event{"win32event"},
    win32com{"win32com"}, client{"client"}, pythoncom{"pythoncom"}, constants{"constants"},
    SinkInternal{"SinkInternal"}, CreateEvent{"CreateEvent"}, SetEvent{"SetEvent"},
    MsgWaitForMultipleObjects{"MsgWaitForMultipleObjects"}, INFINITE{"INFINITE"},
    QS_ALLEVENTS{"QS_ALLEVENTS"}, WAIT_OBJECT_0{"WAIT_OBJECT_0"}, PumpWaitingMessages{"PumpWaitingMessages"},
    CoInitialize{"CoInitialize"}, CoUninitialize{"CoUninitialize"}, Dispatch{"Dispatch"},
    WithEvents{"WithEvents"}, CoMarshalInterThreadInterfaceInStream{"CoMarshalInterThreadInterfaceInStream"},
    CoGetInterfaceAndReleaseStream{"CoGetInterfaceAndReleaseStream"}, IID_IDispatch{"IID_IDispatch"},
    eventCELStarted{"eventCELStarted"}, eventAllPrepared{"eventAllPrepared"}, shutdownEvent{"shutdownEvent"},
    errorHappened{"errorHappened"}, thread{"thread"}, cqgCELStream{"cqgCELStream"}, sink{"sink"},
    cqgCEL{"cqgCEL"}, workerError{"workerError"}, threadedFunction{"threadedFunction"},
    pumpMessages{"pumpMessages"}, apiConfigurationSet{"apiConfigurationSet"}, startupCel{"startupCel"},
    APIConfiguration{"APIConfiguration"}, Startup{"Startup"}, Shutdown{"Shutdown"}, Init{"Init"},
    start{"start"}, join{"join"}, is_alive{"is_alive"}, wait{"wait"}, set{"set"}, target{"target"},
    args{"args"}, name{"name"}, tzChina{"tzChina"}, CollectionsThrowException{"CollectionsThrowException"},
    NewInstrumentChangeMode{"NewInstrumentChangeMode"}, ReadyStatusCheck{"ReadyStatusCheck"},
    TimeZoneCode{"TimeZoneCode"}, IncludeOrderTransactions{"IncludeOrderTransactions"},
    UseOrderSide{"UseOrderSide"};
}

py::object global(const pyglue::Name &name) { return pyglue::module_global(globals().ptr(), name.get()); }
py::object client() { return pyglue::getattr(global(n::win32com), n::client); }

// How often a waiting calling thread looks whether the worker still lives.
constexpr double kLivenessPoll = 0.1;

// Waits for `event` while the worker lives; false when the worker ended first.
bool wait_while_worker_lives(py::handle event, py::handle worker) {
    py::object poll = pyglue::steal(PyFloat_FromDouble(kLivenessPoll));
    for (;;) {
        if (pyglue::truth(pyglue::call_method(event, n::wait, poll))) return true;
        if (!pyglue::truth(pyglue::call_method(worker, n::is_alive)))
            return pyglue::truth(pyglue::call_method(event, n::wait, pyglue::borrow(Py_False)));
    }
}

[[noreturn]] void raise_worker_ended(py::handle self, const char *before) {
    PyObject *error = PyObject_GetAttr(self.ptr(), n::workerError.get());
    if (!error) PyErr_Clear();
    // Only an exception can be a cause; any other value there is no error of the worker's.
    if (error && PyExceptionInstance_Check(error)) {
        PyErr_Format(PyExc_RuntimeError, "CQGCEL worker \"cel_threadfunc\" ended %s: %S", before, error);
        // Chain the worker's own error, as `raise ... from error` would.
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        PyErr_NormalizeException(&type, &value, &tb);
        PyException_SetCause(value, error);  // steals `error`
        PyErr_Restore(type, value, tb);
    } else {
        Py_XDECREF(error);
        PyErr_Format(PyExc_RuntimeError, "CQGCEL worker \"cel_threadfunc\" ended %s", before);
    }
    throw py::error_already_set();
}

py::object init(Args a) {
    py::handle self = a[0];
    pyglue::setattr(self, n::eventCELStarted, pyglue::call_method(global(n::threading), n::Event));
    pyglue::setattr(self, n::eventAllPrepared, pyglue::call_method(global(n::threading), n::Event));
    pyglue::setattr(self, n::shutdownEvent,
                    pyglue::call_method(global(n::win32event), n::CreateEvent, py::none(), py::int_(0),
                                        py::int_(0), py::none()));
    pyglue::setattr(self, n::errorHappened, pyglue::borrow(Py_False));
    return py::none();
}

// Thread(target=..., args=..., name=...)
const pyglue::Keywords thread_keywords{&n::target, &n::args, &n::name};

py::object Init(Args a) {
    py::handle self = a[0], sinkType = a[1], customAPIConfiguration = a[2];
    py::object target = pyglue::getattr(self, n::threadedFunction);
    py::object worker = pyglue::call_kw(global(n::Thread), thread_keywords, target, py::make_tuple(sinkType),
                                        pyglue::text("cel_threadfunc"));
    pyglue::setattr(self, n::thread, worker);
    pyglue::call_method(worker, n::start);

    trace("Waiting for CQGCEL creation..");
    if (!wait_while_worker_lives(pyglue::getattr(self, n::eventAllPrepared), worker))
        raise_worker_ended(self, "before CQGCEL was created");
    trace("CQGCEL is created!");

    trace("Marshaled CQGCEL from stream");
    py::object pythoncom = global(n::pythoncom);
    py::object proxy = pyglue::call_method(pythoncom, n::CoGetInterfaceAndReleaseStream,
                                           pyglue::getattr(self, n::cqgCELStream),
                                           pyglue::getattr(pythoncom, n::IID_IDispatch));
    pyglue::setattr(self, n::cqgCEL, pyglue::call_method(client(), n::Dispatch, proxy));
    trace("CQGCEL is marshaled from stream!");

    pyglue::call_method(self, n::apiConfigurationSet, customAPIConfiguration);
    pyglue::call_method(self, n::startupCel);
    if (pyglue::truth(pyglue::getattr(self, n::errorHappened)))
        trace("Error happened during CQGCEL start up!");
    return pyglue::getattr(self, n::sink);
}

// The worker's body. A failure before the preparation is complete is kept
// in `workerError`, so that Init can name it, and then goes on to the
// thread's own error handling.
py::object threadedFunction(Args a) {
    py::handle self = a[0], sinkType = a[1];
    try {
        trace("COM framework is initializing...");
        py::object pythoncom = global(n::pythoncom);
        pyglue::call_method(pythoncom, n::CoInitialize);
        trace("COM framework is initialized!");

        trace("CQG.CQGCEL.4 creation...");
        py::object cqgCEL = pyglue::call_method(client(), n::Dispatch, pyglue::text("CQG.CQGCEL.4"));
        trace("CQG.CQGCEL.4 created!");

        trace("Marshal CQGCEL in stream");
        pyglue::setattr(self, n::cqgCELStream,
                        pyglue::call_method(pythoncom, n::CoMarshalInterThreadInterfaceInStream,
                                            pyglue::getattr(pythoncom, n::IID_IDispatch), cqgCEL));
        trace("CQGCEL is marshaled in stream");

        trace("Internal sink subscription to events");
        py::object sinkInternal =
            pyglue::call_method(client(), n::WithEvents, cqgCEL, global(n::SinkInternal));
        trace("Internal sink subscribed");

        trace("Sink subscription to events");
        pyglue::setattr(self, n::sink, pyglue::call_method(client(), n::WithEvents, cqgCEL, sinkType));
        trace("Sink subscribed");

        pyglue::call_method(sinkInternal, n::Init, pyglue::getattr(self, n::eventCELStarted), self);
        trace("Internal sink is initialized");
        pyglue::call_method(pyglue::getattr(self, n::eventAllPrepared), n::set);

        trace("Starting message pumping..");
        pyglue::call_method(self, n::pumpMessages);

        trace("COM framework is uninitializing...");
        pyglue::call_method(pythoncom, n::CoUninitialize);
        trace("COM framework is uninitialized!");
        return py::none();
    } catch (py::error_already_set &e) {
        // Recorded only; the error itself goes on unchanged.
        if (PyObject_SetAttr(self.ptr(), n::workerError.get(), e.value().ptr()) < 0) PyErr_Clear();
        throw;
    }
}

py::object pumpMessages(Args a) {
    py::handle self = a[0];
    py::object handles = py::make_tuple(pyglue::getattr(self, n::shutdownEvent));
    py::object pythoncom = global(n::pythoncom);
    for (;;) {
        py::object win32event = global(n::win32event);
        py::object wait_object_0 = pyglue::getattr(win32event, n::WAIT_OBJECT_0);
        py::object res = pyglue::call_method(win32event, n::MsgWaitForMultipleObjects, handles, py::int_(0),
                                             pyglue::getattr(win32event, n::INFINITE),
                                             pyglue::getattr(win32event, n::QS_ALLEVENTS));
        if (pyglue::equal(res, wait_object_0)) return py::none();
        py::object message_waiting = pyglue::steal(PyNumber_Add(wait_object_0.ptr(), py::int_(1).ptr()));
        if (!pyglue::equal(res, message_waiting)) {
            PyErr_SetString(PyExc_RuntimeError, "unexpected win32wait return value");
            throw py::error_already_set();
        }
        if (pyglue::truth(pyglue::call_method(pythoncom, n::PumpWaitingMessages))) return py::none();
    }
}

py::object apiConfigurationSet(Args a) {
    py::handle self = a[0], customAPIConfiguration = a[1];
    trace("CQGCEL default configuring...");
    const std::pair<const pyglue::Name *, py::object> defaults[] = {
        {&n::CollectionsThrowException, pyglue::borrow(Py_False)},
        {&n::NewInstrumentChangeMode, pyglue::borrow(Py_True)},
        {&n::ReadyStatusCheck, py::int_(0)},
        {&n::TimeZoneCode, py::object()},  // read from the constants when its turn comes
        {&n::IncludeOrderTransactions, pyglue::borrow(Py_True)},
        {&n::UseOrderSide, pyglue::borrow(Py_True)},
    };
    for (const auto &[property, fixed] : defaults) {
        py::object value = fixed ? fixed : pyglue::getattr(global(n::constants), n::tzChina);
        py::object configuration = pyglue::getattr(pyglue::getattr(self, n::cqgCEL), n::APIConfiguration);
        pyglue::setattr(configuration, *property, value);
    }
    if (!customAPIConfiguration.is_none()) {
        trace("CQGCEL custom configuring...");
        pyglue::call(customAPIConfiguration,
                     pyglue::getattr(pyglue::getattr(self, n::cqgCEL), n::APIConfiguration));
    }
    return py::none();
}

py::object startupCel(Args a) {
    py::handle self = a[0];
    trace("Startup CQGCEL..");
    pyglue::call_method(pyglue::getattr(self, n::cqgCEL), n::Startup);
    trace("Waiting for CQGCEL start..");
    if (!wait_while_worker_lives(pyglue::getattr(self, n::eventCELStarted), pyglue::getattr(self, n::thread)))
        raise_worker_ended(self, "before CQGCEL started");
    trace("CQGCEL has started.");
    return py::none();
}

// Signals the worker's pump and waits for the worker to end.
void stop_worker(py::handle self) {
    pyglue::call_method(global(n::win32event), n::SetEvent, pyglue::getattr(self, n::shutdownEvent));
    pyglue::call_method(pyglue::getattr(self, n::thread), n::join);
}

py::object Shutdown(Args a) {
    py::handle self = a[0];
    trace("CQGCEL is being shut down..");
    try {
        pyglue::call_method(pyglue::getattr(self, n::cqgCEL), n::Shutdown);
    } catch (py::error_already_set &) {
        // A worker that still pumps (Init failed half-way, or CQGCEL's own
        // Shutdown failed) is stopped all the same, then the error goes on.
        if (PyObject_HasAttr(self.ptr(), n::thread.get())) stop_worker(self);
        throw;
    }
    stop_worker(self);
    trace("CQGCEL is shut down.");
    return py::none();
}

py::object SetError(Args a) {
    pyglue::setattr(a[0], n::errorHappened, pyglue::borrow(Py_True));
    return py::none();
}

pyglue::Function init_fn{"__init__", "ComHarbor.__init__(self)", {"self"}, init};
pyglue::Function Init_fn{"Init",
                         "ComHarbor.Init(self, sinkType, customAPIConfiguration)",
                         {"self", "sinkType", "customAPIConfiguration"},
                         Init};
pyglue::Function threadedFunction_fn{
    "threadedFunction", "ComHarbor.threadedFunction(self, sinkType)", {"self", "sinkType"}, threadedFunction};
pyglue::Function pumpMessages_fn{"pumpMessages", "ComHarbor.pumpMessages(self)", {"self"}, pumpMessages};
pyglue::Function apiConfigurationSet_fn{"apiConfigurationSet",
                                        "ComHarbor.apiConfigurationSet(self, customAPIConfiguration)",
                                        {"self", "customAPIConfiguration"},
                                        apiConfigurationSet};
pyglue::Function startupCel_fn{"startupCel", "ComHarbor.startupCel(self)", {"self"}, startupCel};
pyglue::Function Shutdown_fn{"Shutdown", "ComHarbor.Shutdown(self)", {"self"}, Shutdown};
pyglue::Function SetError_fn{"SetError", "ComHarbor.SetError(self)", {"self"}, SetError};

}  // namespace

void build_environment(pyglue::ModuleBody &body) {
    pyglue::ClassBuilder cls(body.module(), "ComHarbor");
    for (pyglue::Function *fn : {&init_fn, &Init_fn, &threadedFunction_fn, &pumpMessages_fn,
                                 &apiConfigurationSet_fn, &startupCel_fn, &Shutdown_fn, &SetError_fn})
        cls.method(*fn);
    cls.build();
}

}  // namespace comharbor
