"""Late-bound COM automation: Dispatch and the named-constant table."""


class _Constants:
    """Named constants of every type library loaded so far, as attributes."""

    def _load(self, table):
        self.__dict__.update(table)

    def __setattr__(self, name, value):
        raise AttributeError("named constants are read-only")


constants = _Constants()


class CDispatch:
    """Late binding over an automation object: member names resolve without
    regard to case, as the dispatch interface does."""

    __slots__ = ("_oleobj_",)

    def __init__(self, oleobj):
        object.__setattr__(self, "_oleobj_", oleobj)

    def _resolve(self, name):
        obj = self._oleobj_
        if hasattr(obj, name):
            return name
        lowered = name.lower()
        for candidate in dir(obj):
            if candidate.lower() == lowered:
                return candidate
        raise AttributeError(f"{type(obj).__name__}.{name}")

    def __getattr__(self, name):
        value = getattr(self._oleobj_, self._resolve(name))
        return value

    def __setattr__(self, name, value):
        setattr(self._oleobj_, self._resolve(name), value)

    def __call__(self, *args):
        return self._oleobj_(*args)

    def __iter__(self):
        return iter(self._oleobj_)

    def __bool__(self):
        return True

    def __repr__(self):
        return f"<COMObject {type(self._oleobj_).__name__}>"


def Dispatch(obj):
    if isinstance(obj, CDispatch):
        return obj
    return CDispatch(obj)


from . import gencache  # noqa: E402  (the package offers gencache as win32com.client.gencache)
