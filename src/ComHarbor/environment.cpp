// The COM environment: CQGCEL on a worker thread of its own, a marshalled
// proxy for the calling thread, configuration, start-up and shutdown.
#include "pyglue/pyglue.hpp"

#include "ComHarbor.hpp"

namespace comharbor {
namespace {

namespace n {
// Runs CQGCEL on a worker thread and gives the calling thread a proxy to it. Init starts the
// worker, which creates the object, marshals it into a stream, connects both sinks and pumps
// messages; Init then unmarshals the proxy, configures and starts CQGCEL and returns the caller's
// sink. The threads share attributes of the Python object, ordered by two events: eventAllPrepared
// is set once the stream and sink are in place, eventCELStarted releases the start-up wait.
// Shutdown signals shutdownEvent, which ends the pump, and joins the worker.
const pyglue::Name cel_threadfunc{"cel_threadfunc"}, progid{"CQG.CQGCEL.4"}, threading{"threading"},
    Event{"Event"}, Thread{"Thread"}, win32event{"win32event"}, win32com{"win32com"}, client{"client"},
    pythoncom{"pythoncom"}, constants{"constants"}, SinkInternal{"SinkInternal"}, CreateEvent{"CreateEvent"},
    SetEvent{"SetEvent"}, MsgWaitForMultipleObjects{"MsgWaitForMultipleObjects"}, INFINITE{"INFINITE"},
    QS_ALLEVENTS{"QS_ALLEVENTS"}, WAIT_OBJECT_0{"WAIT_OBJECT_0"}, PumpWaitingMessages{"PumpWaitingMessages"},
    CoInitialize{"CoInitialize"}, CoUninitialize{"CoUninitialize"}, Dispatch{"Dispatch"},
    WithEvents{"WithEvents"}, CoMarshalInterThreadInterfaceInStream{"CoMarshalInterThreadInterfaceInStream"},
    CoGetInterfaceAndReleaseStream{"CoGetInterfaceAndReleaseStream"}, IID_IDispatch{"IID_IDispatch"},
    eventCELStarted{"eventCELStarted"}, eventAllPrepared{"eventAllPrepared"}, shutdownEvent{"shutdownEvent"},
    errorHappened{"errorHappened"}, thread{"thread"}, cqgCELStream{"cqgCELStream"}, sink{"sink"},
    cqgCEL{"cqgCEL"}, workerError{"workerError"}, workerCreatedCEL{"workerCreatedCEL"},
    threadedFunction{"threadedFunction"}, pumpMessages{"pumpMessages"},
    apiConfigurationSet{"apiConfigurationSet"}, startupCel{"startupCel"},
    APIConfiguration{"APIConfiguration"}, Startup{"Startup"}, Shutdown{"Shutdown"}, Init{"Init"},
    start{"start"}, join{"join"}, is_alive{"is_alive"}, wait{"wait"}, set{"set"}, target{"target"},
    args{"args"}, name{"name"}, tzChina{"tzChina"}, CollectionsThrowException{"CollectionsThrowException"},
    NewInstrumentChangeMode{"NewInstrumentChangeMode"}, ReadyStatusCheck{"ReadyStatusCheck"},
    TimeZoneCode{"TimeZoneCode"}, IncludeOrderTransactions{"IncludeOrderTransactions"},
    UseOrderSide{"UseOrderSide"};
}

Ref client(const Module &m) { return pyglue::getattr(m.global(n::win32com), n::client); }

// How often a waiting calling thread looks whether the worker still lives.
constexpr double kLivenessPoll = 0.1;

// Waits for `event` while the worker lives; false when the worker ended first.
bool wait_while_worker_lives(PyObject *event, PyObject *worker) {
    Ref poll = pyglue::steal(PyFloat_FromDouble(kLivenessPoll));
    for (;;) {
        // Event.wait comes back at once when the event is set and with False after 0.1 s
        // otherwise, so a dead worker is noticed about a tenth of a second later instead of
        // blocking the caller for ever.
        if (pyglue::truth(pyglue::call_method(event, n::wait, poll))) return true;
        // The worker can set the event and end between the timed-out wait and this check. The last
        // look, with False serving as a timeout of 0, catches that case, so a set event wins over
        // a dead worker.
        if (!pyglue::truth(pyglue::call_method(worker, n::is_alive)))
            return pyglue::truth(pyglue::call_method(event, n::wait, Py_False));
    }
}

[[noreturn]] void raise_worker_ended(PyObject *self, const char *before) {
    // The attribute is absent when the worker ended without an error, for instance because its
    // pump returned. The failed lookup is cleared and counts as None, which leads to the message
    // without a cause.
    PyObject *found = PyObject_GetAttr(self, n::workerError);
    if (!found) PyErr_Clear();
    Ref error = found ? pyglue::steal(found) : pyglue::none();
    // Only an exception can be a cause; any other value there is no error of the worker's.
    if (!PyExceptionInstance_Check(error.get()))
        pyglue::raise(PyExc_RuntimeError, "CQGCEL worker \"cel_threadfunc\" ended %s", before);
    // With `before` as "before CQGCEL started", the text reads: CQGCEL worker "cel_threadfunc"
    // ended before CQGCEL started: <str of the error>.
    Ref message = pyglue::steal(
        PyUnicode_FromFormat("CQGCEL worker \"cel_threadfunc\" ended %s: %S", before, error.get()));
    // The exception is built as an object first because the cause must be attached before it is
    // raised. PyException_SetCause steals its reference, hence the release(), which has to come
    // after the last use of `error` in the message.
    Ref raised = pyglue::call(PyExc_RuntimeError, message);
    // Chained to the worker's own error, as `raise ... from error` would.
    PyException_SetCause(raised, error.release());
    pyglue::raise(PyExc_RuntimeError, raised);
}

// Creates only the signals and the flag. `thread` stays unset on purpose: Init and Shutdown take
// its presence as the sign that a worker was made.
Ref init(const Module &m, PyObject *self) {
    pyglue::setattr(self, n::eventCELStarted, pyglue::call_method(m.global(n::threading), n::Event));
    pyglue::setattr(self, n::eventAllPrepared, pyglue::call_method(m.global(n::threading), n::Event));
    // An unnamed auto-reset event, not signalled at first. It is a Win32 event because the pump
    // waits on handles and window messages together, which a threading.Event cannot offer. A
    // signal given before the pump starts stays set until the pump's wait takes it.
    pyglue::setattr(self, n::shutdownEvent,
                    pyglue::call_method(m.global(n::win32event), n::CreateEvent, Py_None, pyglue::integer(0),
                                        pyglue::integer(0), Py_None));
    pyglue::setattr(self, n::errorHappened, Py_False);
    return pyglue::none();
}

// Thread(target=..., args=..., name=...)
const pyglue::Keywords thread_keywords{n::target, n::args, n::name};

// Runs on the calling thread. A failure after the worker was started can leave it pumping, so the
// caller still has to call Shutdown, as Start does.
Ref Init(const Module &m, PyObject *self, PyObject *sinkType, PyObject *customAPIConfiguration) {
    // An environment is started once: a second worker would pump beside the
    // first, and Shutdown could wake one and join the other.
    if (pyglue::hasattr(self, n::thread))
        pyglue::raise(PyExc_RuntimeError, "ComHarbor.Init: this environment was started already");
    Ref Thread = m.global(n::Thread);
    // Read through self, this is a bound method, so the argument tuple carries only sinkType.
    Ref target = pyglue::getattr(self, n::threadedFunction);
    Ref worker_args = pyglue::steal(PyTuple_Pack(1, sinkType));
    Ref worker = pyglue::call_kw(Thread, thread_keywords, target, worker_args, n::cel_threadfunc);
    // Stored before the start, so that from here on a second Init is refused and Shutdown can find
    // the worker even if a later step fails.
    pyglue::setattr(self, n::thread, worker);
    pyglue::call_method(worker, n::start);

    trace(m, "Waiting for CQGCEL creation..");
    if (!wait_while_worker_lives(pyglue::getattr(self, n::eventAllPrepared), worker)) {
        // The worker writes this mark only when it fails after the creation, so it tells the two
        // failure messages apart.
        const bool created = pyglue::hasattr(self, n::workerCreatedCEL);
        raise_worker_ended(self, created ? "before CQGCEL was prepared" : "before CQGCEL was created");
    }
    trace(m, "CQGCEL is created!");

    trace(m, "Marshaled CQGCEL from stream");
    // The worker's interface pointer may not be used directly on this thread, so the proxy is
    // taken from the stream. The call also releases the stream, which makes it good for one use.
    // Nothing here calls CoInitialize: COM must already be initialized on the calling thread.
    Ref unmarshal = pyglue::getattr(m.global(n::pythoncom), n::CoGetInterfaceAndReleaseStream);
    Ref stream = pyglue::getattr(self, n::cqgCELStream);
    Ref iid = pyglue::getattr(m.global(n::pythoncom), n::IID_IDispatch);
    Ref proxy = pyglue::call(unmarshal, stream, iid);
    Ref dispatch = pyglue::getattr(client(m), n::Dispatch);
    pyglue::setattr(self, n::cqgCEL, pyglue::call(dispatch, proxy));
    trace(m, "CQGCEL is marshaled from stream!");

    // Called through self, like startupCel, so a Python subclass can override either step. The
    // configuration is complete before CQGCEL's Startup is called.
    pyglue::call_method(self, n::apiConfigurationSet, customAPIConfiguration);
    pyglue::call_method(self, n::startupCel);
    // A data error releases the start-up wait just as a good start does. It is only traced here
    // and the sink is returned all the same, so the caller must look at errorHappened before using
    // it.
    if (pyglue::truth(pyglue::getattr(self, n::errorHappened)))
        trace(m, "Error happened during CQGCEL start up!");
    return pyglue::getattr(self, n::sink);
}

// pythoncom.<name>(args...), the module's pythoncom looked up now.
template <class... A>
Ref com(const Module &m, const pyglue::Name &name, const A &...args) {
    return pyglue::call_method(m.global(n::pythoncom), name, args...);
}

// win32com.client.WithEvents(cqgCEL, sink class), the callee read first.
Ref with_events(const Module &m, PyObject *cqgCEL, PyObject *sink_class) {
    Ref connect = pyglue::getattr(client(m), n::WithEvents);
    return pyglue::call(connect, cqgCEL, sink_class);
}

// The worker's body. A failure before the preparation is complete is kept
// in `workerError` (and `workerCreatedCEL` tells whether CQGCEL had been
// created), so that Init can name it; the error then goes on to the thread's
// own error handling.
Ref threadedFunction(const Module &m, PyObject *self, PyObject *sinkType) {
    bool created = false;
    try {
        trace(m, "COM framework is initializing...");
        // Makes the worker a single-threaded apartment. CQGCEL is created in it, so calls through
        // the proxy and event callbacks are served only while this thread pumps messages.
        com(m, n::CoInitialize);
        trace(m, "COM framework is initialized!");

        trace(m, "CQG.CQGCEL.4 creation...");
        Ref cqgCEL = pyglue::call_method(client(m), n::Dispatch, n::progid);
        created = true;
        trace(m, "CQG.CQGCEL.4 created!");

        trace(m, "Marshal CQGCEL in stream");
        Ref marshal = pyglue::getattr(m.global(n::pythoncom), n::CoMarshalInterThreadInterfaceInStream);
        Ref iid = pyglue::getattr(m.global(n::pythoncom), n::IID_IDispatch);
        // Init reads the stream from self, so it has to be stored before eventAllPrepared is set.
        pyglue::setattr(self, n::cqgCELStream, pyglue::call(marshal, iid, cqgCEL));
        trace(m, "CQGCEL is marshaled in stream");

        trace(m, "Internal sink subscription to events");
        // The local reference keeps the internal sink and its event connection alive until the
        // pump has returned.
        Ref sinkInternal = with_events(m, cqgCEL, m.global(n::SinkInternal));
        trace(m, "Internal sink subscribed");

        trace(m, "Sink subscription to events");
        // sinkType is a class; WithEvents makes the instance, and that instance is what Init
        // finally returns to its caller.
        pyglue::setattr(self, n::sink, with_events(m, cqgCEL, sinkType));
        trace(m, "Sink subscribed");

        // WithEvents creates the sink without arguments of ours, so the event and the environment
        // are handed over afterwards. This must precede the pump, since the sink's callbacks read
        // both.
        Ref init_sink = pyglue::getattr(sinkInternal, n::Init);
        pyglue::call(init_sink, pyglue::getattr(self, n::eventCELStarted), self);
        trace(m, "Internal sink is initialized");
        // Must stay after the stream, the sink and the internal sink are ready: from this moment
        // the calling thread reads them and goes on to call Startup.
        pyglue::call_method(pyglue::getattr(self, n::eventAllPrepared), n::set);

        trace(m, "Starting message pumping..");
        // Blocks for the worker's whole working life. Calls from the proxy are answered here too.
        pyglue::call_method(self, n::pumpMessages);

        trace(m, "COM framework is uninitializing...");
        com(m, n::CoUninitialize);
        trace(m, "COM framework is uninitialized!");
        return pyglue::none();
    } catch (pyglue::Error &e) {
        // Recorded only; the error itself goes on unchanged.
        if (PyObject_SetAttr(self, n::workerError, e.value()) < 0 ||
            (created && PyObject_SetAttr(self, n::workerCreatedCEL, Py_True) < 0))
            PyErr_Clear();
        // The record is written while the thread still lives, so once a waiting caller sees the
        // worker dead, workerError is there to read. Failures inside the pump are recorded as
        // well, and startupCel reports those.
        throw;
    }
}

// Each pass reads its constants from the module's win32event, and
// WAIT_OBJECT_0 at each comparison, after the wait.
Ref pumpMessages(const Module &m, PyObject *self) {
    Ref handles = pyglue::steal(PyTuple_Pack(1, pyglue::getattr(self, n::shutdownEvent).get()));
    for (;;) {
        Ref win32event = m.global(n::win32event);
        Ref wait = pyglue::getattr(win32event, n::MsgWaitForMultipleObjects);
        Ref infinite = pyglue::getattr(win32event, n::INFINITE);
        Ref all_events = pyglue::getattr(win32event, n::QS_ALLEVENTS);
        // Sleeps without a time limit until the shutdown event is signalled or a message arrives.
        // With one handle and WAIT_OBJECT_0 equal to 0, a result of 0 means shutdown and 1 means
        // messages are waiting.
        Ref res = pyglue::call(wait, handles, pyglue::integer(0), infinite, all_events);
        if (pyglue::equal(res, pyglue::getattr(win32event, n::WAIT_OBJECT_0))) return pyglue::none();
        Ref message_waiting =
            pyglue::steal(PyNumber_Add(pyglue::getattr(win32event, n::WAIT_OBJECT_0), pyglue::integer(1)));
        // Any other result, such as a failed wait, ends the worker with an error instead of
        // looping on it.
        if (!pyglue::equal(res, message_waiting))
            pyglue::raise(PyExc_RuntimeError, "unexpected win32wait return value");
        // PumpWaitingMessages returns true once it has met WM_QUIT, which ends the pump just as
        // the shutdown event does.
        if (pyglue::truth(com(m, n::PumpWaitingMessages))) return pyglue::none();
    }
}

// The default configuration, in the order it is applied; each value is
// made (the time zone read from the constants) when its turn comes.
const pyglue::Name *const kConfigured[] = {&n::CollectionsThrowException, &n::NewInstrumentChangeMode,
                                           &n::ReadyStatusCheck,          &n::TimeZoneCode,
                                           &n::IncludeOrderTransactions,  &n::UseOrderSide};

// Compares addresses, not text, which works because kConfigured points at these same Name objects.
// ReadyStatusCheck gets 0, TimeZoneCode gets tzChina, CollectionsThrowException gets False and the
// remaining three get True.
Ref configured_value(const Module &m, const pyglue::Name *property) {
    if (property == &n::ReadyStatusCheck) return pyglue::integer(0);
    if (property == &n::TimeZoneCode) return pyglue::getattr(m.global(n::constants), n::tzChina);
    return pyglue::boolean(property != &n::CollectionsThrowException);
}

// Works through the calling thread's proxy, so cqgCEL must be set and the worker must be pumping.
Ref apiConfigurationSet(const Module &m, PyObject *self, PyObject *customAPIConfiguration) {
    trace(m, "CQGCEL default configuring...");
    for (const pyglue::Name *property : kConfigured) {
        Ref value = configured_value(m, property);
        Ref configuration = pyglue::getattr(pyglue::getattr(self, n::cqgCEL), n::APIConfiguration);
        pyglue::setattr(configuration, *property, value);
    }
    // Applied after the defaults, so the caller's values win. None means no custom step; anything
    // else is called with the APIConfiguration object and must accept that one argument.
    if (customAPIConfiguration != Py_None) {
        trace(m, "CQGCEL custom configuring...");
        pyglue::call(customAPIConfiguration,
                     pyglue::getattr(pyglue::getattr(self, n::cqgCEL), n::APIConfiguration));
    }
    return pyglue::none();
}

// Returning means only that the wait was released, by OnCELStarted or by OnDataError;
// errorHappened tells which of the two it was.
Ref startupCel(const Module &m, PyObject *self) {
    trace(m, "Startup CQGCEL..");
    pyglue::call_method(pyglue::getattr(self, n::cqgCEL), n::Startup);
    trace(m, "Waiting for CQGCEL start..");
    // Without the liveness check a worker that fails in its pump would leave this wait without
    // anyone to set the event.
    if (!wait_while_worker_lives(pyglue::getattr(self, n::eventCELStarted), pyglue::getattr(self, n::thread)))
        raise_worker_ended(self, "before CQGCEL started");
    trace(m, "CQGCEL has started.");
    return pyglue::none();
}

// Signals the worker's pump and waits for the worker to end.
void stop_worker(const Module &m, PyObject *self) {
    // The signal has to come before the join: the pump waits without a limit and the join has no
    // timeout. The worker itself must not come here, since a thread cannot join itself.
    pyglue::call_method(m.global(n::win32event), n::SetEvent, pyglue::getattr(self, n::shutdownEvent));
    pyglue::call_method(pyglue::getattr(self, n::thread), n::join);
}

Ref Shutdown(const Module &m, PyObject *self) {
    trace(m, "CQGCEL is being shut down..");
    try {
        // CQGCEL's own Shutdown goes first, because the proxy call needs the worker's pump to
        // answer it. If Init failed before cqgCEL was set, the lookup raises and the handler below
        // still stops the worker.
        pyglue::call_method(pyglue::getattr(self, n::cqgCEL), n::Shutdown);
    } catch (pyglue::Error &) {
        // A worker that still pumps (Init failed half-way, or CQGCEL's own
        // Shutdown failed) is stopped all the same, then the error goes on.
        if (pyglue::hasattr(self, n::thread)) stop_worker(m, self);
        throw;
    }
    stop_worker(m, self);
    trace(m, "CQGCEL is shut down.");
    return pyglue::none();
}

// The internal sink calls this on the worker before it sets eventCELStarted, so Init sees the flag
// as soon as its wait ends.
Ref SetError(const Module &, PyObject *self) {
    pyglue::setattr(self, n::errorHappened, Py_True);
    return pyglue::none();
}

// The method names here must match the Name constants above: Init reaches threadedFunction,
// apiConfigurationSet and startupCel by attribute lookup, and the worker finds pumpMessages the
// same way.
constexpr pyglue::Def init_def = pyglue::def<init>("__init__", {"self"});
constexpr pyglue::Def Init_def = pyglue::def<Init>("Init", {"self", "sinkType", "customAPIConfiguration"});
constexpr pyglue::Def threadedFunction_def =
    pyglue::def<threadedFunction>("threadedFunction", {"self", "sinkType"});
constexpr pyglue::Def pumpMessages_def = pyglue::def<pumpMessages>("pumpMessages", {"self"});
constexpr pyglue::Def apiConfigurationSet_def =
    pyglue::def<apiConfigurationSet>("apiConfigurationSet", {"self", "customAPIConfiguration"});
constexpr pyglue::Def startupCel_def = pyglue::def<startupCel>("startupCel", {"self"});
constexpr pyglue::Def Shutdown_def = pyglue::def<Shutdown>("Shutdown", {"self"});
constexpr pyglue::Def SetError_def = pyglue::def<SetError>("SetError", {"self"});

}  // namespace

// The class has the same name as the module; Start looks it up as the module global "ComHarbor".
void build_environment(pyglue::ModuleBody &body) {
    pyglue::ClassBuilder cls(body, "ComHarbor");
    for (const pyglue::Def *def : {&init_def, &Init_def, &threadedFunction_def, &pumpMessages_def,
                                   &apiConfigurationSet_def, &startupCel_def, &Shutdown_def, &SetError_def})
        cls.method(*def);
    cls.build();
}

}  // namespace comharbor
