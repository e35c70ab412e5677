"""Late-bound COM automation: Dispatch, WithEvents and the named-constant table."""
import pythoncom


class _Constants:
    """Named constants of every type library loaded so far, as attributes."""

    def _load(self, table):
        self.__dict__.update(table)

    def __setattr__(self, name, value):
        raise AttributeError("named constants are read-only")


constants = _Constants()


def _dispatched(value):
    """A result as late binding hands it on: automation objects wrapped."""
    if pythoncom._is_plain(value):
        return value
    if type(value) is tuple:
        return tuple(_dispatched(v) for v in value)
    if isinstance(value, CDispatch):
        return value
    return CDispatch(value)


class CDispatch:
    """Late binding over an automation object (a local object or a proxy of
    another apartment): member names resolve without regard to case, as the
    dispatch interface does; a server's failure arrives as com_error; results
    that are objects come back wrapped the same way."""

    __slots__ = ("_oleobj_",)

    def __init__(self, oleobj):
        object.__setattr__(self, "_oleobj_", oleobj)

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        return _dispatched(pythoncom._get(self._oleobj_, name))

    def __setattr__(self, name, value):
        pythoncom._set(self._oleobj_, name, value)

    def __call__(self, *args):
        return _dispatched(pythoncom._invoke(self._oleobj_, args))

    def __iter__(self):
        return iter([_dispatched(item) for item in pythoncom._enum(self._oleobj_)])

    def __bool__(self):
        return True

    def __eq__(self, other):
        mine = self._oleobj_
        other = getattr(other, "_oleobj_", other)
        if type(mine) is pythoncom.Proxy:
            return mine == other
        if type(other) is pythoncom.Proxy:
            return other == mine
        return mine is other

    def __hash__(self):
        mine = self._oleobj_
        return hash(mine) if type(mine) is pythoncom.Proxy else id(mine)

    def __repr__(self):
        ole = self._oleobj_
        kind = type(ole._target if type(ole) is pythoncom.Proxy else ole).__name__
        return f"<COMObject {kind}>"


def Dispatch(dispatch, userName=None, resultCLSID=None, typeinfo=None, clsctx=None):
    """With a ProgID, create that server in the calling thread's apartment;
    with an object (local or proxy), wrap it for late binding."""
    if isinstance(dispatch, str):
        return CDispatch(pythoncom._create(dispatch))
    if isinstance(dispatch, CDispatch):
        return dispatch
    if dispatch is None:
        raise TypeError("Dispatch needs a ProgID or an object, not None")
    return CDispatch(dispatch)


def WithEvents(disp, user_event_class):
    """Build `user_event_class()` and connect it to the object's events.  Each
    event becomes a message on the connecting thread's queue; its pump calls
    the instance's member "On" + event name with the event's arguments.
    Answers the instance itself."""
    sink = user_event_class()
    ole = disp._oleobj_ if isinstance(disp, CDispatch) else disp
    pythoncom._advise(ole, sink)
    return sink


def DispatchWithEvents(clsid, user_event_class):
    disp = Dispatch(clsid)
    WithEvents(disp, user_event_class)
    return disp


from . import gencache  # noqa: E402  (the package offers gencache as win32com.client.gencache)
