"""COM core (stand-in): apartments, interface marshalling, late-bound calls.

A thread that calls `CoInitialize` becomes a single-threaded apartment with
a message queue of its own.  An object belongs to the apartment that made
it; another thread reaches it only through a proxy (`CoGetInterfaceAndRe-
leaseStream`), and every property read, property write and call on a proxy
is a message on the owner's queue that the owner's pump serves while the
caller waits.  Event deliveries are messages too.

One condition variable guards every queue, every reply slot and every
Win32 event object (`win32event` shares it), so a thread can wait for
"a handle is signalled or my queue holds input" without spinning.
"""
import collections
import datetime as _datetime
import sys
import threading
import traceback

IID_IUnknown = "{00000000-0000-0000-C000-000000000046}"
IID_IDispatch = "{00020400-0000-0000-C000-000000000046}"

COINIT_MULTITHREADED = 0
COINIT_APARTMENTTHREADED = 2

S_OK = 0
S_FALSE = 1
E_FAIL = -2147467259
E_NOINTERFACE = -2147467262
E_INVALIDARG = -2147024809
CO_E_NOTINITIALIZED = -2147221008
CO_E_CLASSSTRING = -2147221005
DISP_E_EXCEPTION = -2147352567
DISP_E_MEMBERNOTFOUND = -2147352573
RPC_E_DISCONNECTED = -2147417848
CONNECT_E_NOCONNECTION = -2147220992


class com_error(Exception):
    """A failed COM call: (hresult, text, excepinfo, argerror).

    A failure inside a server arrives as DISP_E_EXCEPTION with the server's
    own text as the description in `excepinfo` (wCode, source, description,
    help file, help context, scode)."""

    def __init__(self, hresult, strerror=None, excepinfo=None, argerror=None):
        super().__init__(hresult, strerror, excepinfo, argerror)

    hresult = property(lambda self: self.args[0])
    strerror = property(lambda self: self.args[1])
    excepinfo = property(lambda self: self.args[2])
    argerror = property(lambda self: self.args[3])


def _server_error(error, obj):
    """What a caller sees of an error raised inside a server's member."""
    if isinstance(error, com_error):
        return error
    owner = getattr(obj, "__self__", obj)  # a bound member fails for its object
    source = getattr(type(owner), "_com_source_", type(owner).__name__)
    text = str(error) or type(error).__name__
    return com_error(DISP_E_EXCEPTION, "Exception occurred.", (0, source, text, None, 0, E_FAIL), None)


def _not_initialized():
    return com_error(CO_E_NOTINITIALIZED, "CoInitialize has not been called.", None, None)


# ---------------------------------------------------------------------------
# Apartments and their queues

_cond = threading.Condition(threading.Lock())
_apartments = {}  # thread id -> apartment of that thread
_local = threading.local()
_QUIT = object()  # the quit message


class _Reply:
    __slots__ = ("done", "value", "error")

    def __init__(self):
        self.done = False
        self.value = None
        self.error = None


class Apartment:
    """A single-threaded apartment: its thread, its queue, its state."""

    def __init__(self, thread):
        self.thread = thread
        self.ident = thread.ident
        self.name = thread.name
        self.queue = collections.deque()  # (function, args, reply or None) or _QUIT
        self.depth = 1
        self.alive = True
        self.gone = ""  # why it stopped serving
        self._leave_hooks = []

    def __repr__(self):
        state = "alive" if self.alive else f"gone: {self.gone}"
        return f"<Apartment of thread {self.name!r} ({self.ident}), {state}>"

    def on_leave(self, hook):
        """Call `hook()` once when this apartment stops serving (at once if it has)."""
        with _cond:
            if self.alive:
                self._leave_hooks.append(hook)
                return
        hook()


class _ThreadGuard:
    """Lives in the thread's local storage; its end tells that the thread ended."""

    def __init__(self, apartment):
        self.apartment = apartment

    def __del__(self):
        apartment, self.apartment = self.apartment, None
        # At interpreter exit the module may already be torn down; nobody is
        # left to wait on the apartment then.
        if apartment is not None and _cond is not None:
            _leave(apartment, "its thread ended")


def _current_apartment():
    """The calling thread's apartment, or None outside COM."""
    return _apartments.get(threading.get_ident())


def _require_apartment():
    apartment = _apartments.get(threading.get_ident())
    if apartment is None:
        raise _not_initialized()
    return apartment


def _leave(apartment, why):
    with _cond:
        if not apartment.alive:
            return
        apartment.alive = False
        apartment.gone = why
        if _apartments.get(apartment.ident) is apartment:
            del _apartments[apartment.ident]
        error = _disconnected(apartment)
        for message in apartment.queue:
            if message is not _QUIT and message[2] is not None:
                message[2].error = error
                message[2].done = True
        apartment.queue.clear()
        hooks, apartment._leave_hooks = apartment._leave_hooks, []
        _cond.notify_all()
    for hook in hooks:
        try:
            hook()
        except Exception:
            traceback.print_exc()


def _disconnected(apartment):
    return com_error(RPC_E_DISCONNECTED,
                     f"The object invoked has disconnected from its clients: the apartment of thread "
                     f"{apartment.name!r} no longer serves calls ({apartment.gone}).", None, None)


def CoInitializeEx(flags):
    """Enter a single-threaded apartment (also for COINIT_MULTITHREADED: the
    stand-in knows one kind).  Calls nest; each needs its CoUninitialize."""
    apartment = _apartments.get(threading.get_ident())
    if apartment is not None:
        apartment.depth += 1
        return S_FALSE
    apartment = Apartment(threading.current_thread())
    with _cond:
        _apartments[apartment.ident] = apartment
    _local.guard = _ThreadGuard(apartment)
    return S_OK


def CoInitialize():
    return CoInitializeEx(COINIT_APARTMENTTHREADED)


def CoUninitialize():
    """Leave the apartment (at the last of nested calls): queued calls fail,
    blocked callers are released with a com_error, events are no longer delivered."""
    apartment = _apartments.get(threading.get_ident())
    if apartment is None:
        return
    apartment.depth -= 1
    if apartment.depth > 0:
        return
    guard = getattr(_local, "guard", None)
    if guard is not None:
        guard.apartment = None
        del _local.guard
    _leave(apartment, "it left COM")


def _post(apartment, function, args=()):
    """Queue `function(*args)` for the apartment's pump; False if it no longer serves."""
    with _cond:
        if not apartment.alive:
            return False
        apartment.queue.append((function, args, None))
        _cond.notify_all()
    return True


def _call(apartment, function, args=()):
    """Run `function(*args)` in the apartment and answer its result.  From the
    owner's own thread it runs at once; from another thread it waits for the
    owner's pump and fails with com_error when the owner no longer serves."""
    if apartment.ident == threading.get_ident():
        if not apartment.alive:
            raise _disconnected(apartment)
        return function(*args)
    reply = _Reply()
    with _cond:
        if not apartment.alive:
            raise _disconnected(apartment)
        apartment.queue.append((function, args, reply))
        _cond.notify_all()
        while not reply.done:
            _cond.wait()
    if reply.error is not None:
        raise reply.error
    return reply.value


def _serve(message):
    function, args, reply = message
    if reply is None:
        try:
            function(*args)
        except Exception:
            print(f"Error in a message served by the pump ({getattr(function, '__name__', function)}):",
                  file=sys.stderr)
            traceback.print_exc()
            sys.stderr.flush()
        return
    value = error = None
    try:
        value = function(*args)
    except BaseException as e:  # goes back to the caller, whatever it is
        error = e
    with _cond:
        reply.value = value
        reply.error = error
        reply.done = True
        _cond.notify_all()


def PumpWaitingMessages(firstMessage=0, lastMessage=-1):
    """Serve every message waiting in the calling thread's queue, also those
    that arrive meanwhile.  Answers 1 when it met a quit message (it stops
    there; later messages stay queued), else 0."""
    apartment = _apartments.get(threading.get_ident())
    if apartment is None:
        return 0
    queue = apartment.queue
    while True:
        with _cond:
            if not queue:
                return 0
            message = queue.popleft()
        if message is _QUIT:
            return 1
        _serve(message)


def PumpMessages():
    """Serve messages until a quit message comes."""
    apartment = _require_apartment()
    while True:
        with _cond:
            while not apartment.queue:
                _cond.wait()
        if PumpWaitingMessages():
            return


def PostQuitMessage(exitCode=0):
    """Post a quit message to the calling thread's queue."""
    PostThreadQuitMessage(threading.get_ident())


def PostThreadQuitMessage(threadId):
    """Post a quit message to the queue of the thread with that id."""
    with _cond:
        apartment = _apartments.get(threadId)
        if apartment is None:
            raise com_error(E_INVALIDARG, f"thread {threadId} has no message queue", None, None)
        apartment.queue.append(_QUIT)
        _cond.notify_all()


# ---------------------------------------------------------------------------
# Late-bound invocation: the same rules for a local object and for a proxy

_PLAIN = (type(None), bool, int, float, complex, str, bytes, _datetime.datetime, _datetime.date,
          _datetime.time, _datetime.timedelta)
_member_names = {}  # type -> {lower-case name: name}


def _is_plain(value):
    if isinstance(value, _PLAIN):
        return True
    if type(value) is tuple:
        return all(_is_plain(item) for item in value)
    return False


def _resolve(obj, name):
    """The member of `obj` that `name` names, regardless of case."""
    table = _member_names.get(type(obj))
    if table is None:
        table = {n.lower(): n for n in dir(type(obj)) if not n.startswith("_")}
        _member_names[type(obj)] = table
    found = table.get(name.lower())
    if found is not None:
        return found
    attrs = getattr(obj, "__dict__", None)
    if attrs:
        lowered = name.lower()
        for candidate in attrs:
            if candidate.lower() == lowered and not candidate.startswith("_"):
                return candidate
    if _answers_any_name(obj):
        # An object whose members are made as they are asked for: it names
        # them in dir(), or answers the name as given.
        lowered = name.lower()
        for candidate in dir(obj):
            if candidate.lower() == lowered and not candidate.startswith("_"):
                return candidate
        return name
    raise AttributeError(f"{type(obj).__name__}.{name}")


def _answers_any_name(obj):
    return getattr(type(obj), "__getattr__", None) is not None


def _unwrap(value, apartment):
    """An argument as the object's own apartment must see it."""
    ole = getattr(value, "_oleobj_", None) if not isinstance(value, _PLAIN) else None
    if ole is not None:
        value = ole
    if type(value) is Proxy and value._apartment is apartment:
        return value._target
    if type(value) is tuple:
        return tuple(_unwrap(v, apartment) for v in value)
    return value


def _wrap(value, owner):
    """A value that left the owner's apartment, as the calling thread gets it."""
    if owner.ident == threading.get_ident() or _is_plain(value) or type(value) is Proxy:
        return value
    if type(value) is tuple:
        return tuple(_wrap(v, owner) for v in value)
    return Proxy(owner, value)


def _local_get(obj, name):
    member = _resolve(obj, name)
    try:
        hook = getattr(type(obj), "_com_read_", None)  # a server may watch its property reads
        if hook is not None:
            hook(obj, member)
        return getattr(obj, member)
    except AttributeError:
        if _answers_any_name(obj):
            raise  # no such member
        raise _server_error(sys.exc_info()[1], obj) from sys.exc_info()[1]
    except Exception as e:
        raise _server_error(e, obj) from e


def _local_set(obj, name, value):
    try:
        member = _resolve(obj, name)
    except AttributeError:
        raise AttributeError(f"Property '{type(obj).__name__}.{name}' can not be set.") from None
    try:
        setattr(obj, member, value)
    except Exception as e:
        raise _server_error(e, obj) from e


def _local_invoke(obj, args):
    try:
        return obj(*args)
    except Exception as e:
        raise _server_error(e, obj) from e


def _local_enum(obj):
    try:
        return list(iter(obj))
    except Exception as e:
        raise _server_error(e, obj) from e


def _get(obj, name):
    if type(obj) is Proxy:
        apartment = obj._apartment
        return _wrap(_call(apartment, _local_get, (obj._target, name)), apartment)
    return _local_get(obj, name)


def _set(obj, name, value):
    if type(obj) is Proxy:
        apartment = obj._apartment
        _call(apartment, _local_set, (obj._target, name, _unwrap(value, apartment)))
        return
    apartment = _apartments.get(threading.get_ident())
    _local_set(obj, name, _unwrap(value, apartment))


def _invoke(obj, args):
    if type(obj) is Proxy:
        apartment = obj._apartment
        args = tuple(_unwrap(a, apartment) for a in args)
        return _wrap(_call(apartment, _local_invoke, (obj._target, args)), apartment)
    apartment = _apartments.get(threading.get_ident())
    return _local_invoke(obj, tuple(_unwrap(a, apartment) for a in args))


def _enum(obj):
    if type(obj) is Proxy:
        apartment = obj._apartment
        return [_wrap(item, apartment) for item in _call(apartment, _local_enum, (obj._target,))]
    return _local_enum(obj)


class Proxy:
    """An object of another apartment, reached through that apartment's pump."""

    __slots__ = ("_apartment", "_target")

    def __init__(self, apartment, target):
        object.__setattr__(self, "_apartment", apartment)
        object.__setattr__(self, "_target", target)

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        return _get(self, name)

    def __setattr__(self, name, value):
        _set(self, name, value)

    def __call__(self, *args):
        return _invoke(self, args)

    def __iter__(self):
        return iter(_enum(self))

    def __bool__(self):
        return True

    def __eq__(self, other):
        other = getattr(other, "_oleobj_", other)
        if type(other) is Proxy:
            return self._target is other._target
        return self._target is other

    def __hash__(self):
        return id(self._target)

    def __repr__(self):
        return f"<PyIDispatch proxy of {type(self._target).__name__} in {self._apartment.name!r}>"


# ---------------------------------------------------------------------------
# Marshalling between apartments

class PyIStream:
    """A marshalled interface, good for one unmarshalling."""

    def __init__(self, apartment, target):
        self._apartment = apartment
        self._target = target
        self._used = False

    def __repr__(self):
        return f"<PyIStream of {type(self._target).__name__}{' (released)' if self._used else ''}>"


def _check_iid(iid):
    if str(iid).upper() not in (IID_IDispatch, IID_IUnknown):
        raise com_error(E_NOINTERFACE, "No such interface supported", None, None)


def CoMarshalInterThreadInterfaceInStream(iid, obj):
    apartment = _require_apartment()
    _check_iid(iid)
    obj = getattr(obj, "_oleobj_", obj)
    if type(obj) is Proxy:
        return PyIStream(obj._apartment, obj._target)
    return PyIStream(apartment, obj)


def CoGetInterfaceAndReleaseStream(stream, iid):
    apartment = _require_apartment()
    _check_iid(iid)
    if not isinstance(stream, PyIStream):
        raise TypeError(f"expected a PyIStream, got {type(stream).__name__}")
    if stream._used:
        raise com_error(E_INVALIDARG, "The parameter is incorrect: the stream was already unmarshalled "
                                      "and released.", None, None)
    stream._used = True
    if stream._apartment is apartment:
        return stream._target
    return Proxy(stream._apartment, stream._target)


# ---------------------------------------------------------------------------
# Event connections

def _deliver(sink, method, args, source):
    handler = getattr(sink, method, None)
    if handler is None:
        return
    if source is not None:
        args = tuple(_wrap(a, source) for a in args)
    try:
        handler(*args)
    except Exception:
        print(f"Error in event handler {type(sink).__name__}.{method}:", file=sys.stderr)
        traceback.print_exc()
        sys.stderr.flush()


def _post_event(apartment, sink, method, args, source):
    """Queue one event for a sink in `apartment`; `source` is the firing
    object's apartment (arguments become proxies when the two differ)."""
    return _post(apartment, _deliver, (sink, method, args, None if source is apartment else source))


def _advise(obj, sink):
    """Connect `sink` to the events of `obj`; answers a connection cookie."""
    apartment = _require_apartment()
    obj = getattr(obj, "_oleobj_", obj)
    if type(obj) is Proxy:
        return _call(obj._apartment, _local_advise, (obj._target, sink, apartment))
    return _local_advise(obj, sink, apartment)


def _local_advise(obj, sink, apartment):
    advise = getattr(type(obj), "_Advise", None)
    if advise is None:
        raise com_error(CONNECT_E_NOCONNECTION, f"{type(obj).__name__} does not fire events", None, None)
    return advise(obj, sink, apartment)


# ---------------------------------------------------------------------------
# Class registration (the machine's registry of ProgIDs)

_classes = {"CQG.CQGCEL.4": "cqgcel.server:CQGCEL"}


def _register_class(progid, factory):
    """Register a ProgID; `factory` is a callable or "module:attribute"."""
    _classes[progid] = factory


def _unregister_class(progid):
    _classes.pop(progid, None)


def _create(progid):
    _require_apartment()
    factory = _classes.get(progid)
    if factory is None:
        raise com_error(CO_E_CLASSSTRING, "Invalid class string", None, None)
    if isinstance(factory, str):
        import importlib
        module, _, attribute = factory.partition(":")
        factory = getattr(importlib.import_module(module), attribute)
    return factory()
