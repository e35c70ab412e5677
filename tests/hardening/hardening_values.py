"""Random arguments: plain values at the edges, subclasses of built-in
types, and hostile objects whose protocol methods raise.

Every choice is drawn from the `random.Random` handed in, so that a seed
replays the same values. Hostile objects raise `Boom`, an ordinary
exception, so that any other exception type in an outcome comes from the
code under test or the interpreter.
"""
import datetime
import decimal
import fractions
import math
import threading

INVALID = -2147483648  # the value CQGCEL gives for a missing bar value


class Boom(Exception):
    """What every hostile object raises."""


# ---- subclasses of built-in types -------------------------------------

class TextSub(str):
    pass


class IntSub(int):
    pass


class FloatSub(float):
    pass


class ListSub(list):
    pass


class DictSub(dict):
    pass


class TupleSub(tuple):
    pass


# ---- objects whose one protocol method raises ---------------------------

class RaisesOnEq:
    def __eq__(self, other):
        raise Boom("__eq__")

    def __ne__(self, other):
        raise Boom("__ne__")

    __hash__ = object.__hash__


class RaisesOnBool:
    def __bool__(self):
        raise Boom("__bool__")


class RaisesOnIndex:
    def __index__(self):
        raise Boom("__index__")


class RaisesOnInt:
    def __int__(self):
        raise Boom("__int__")


class RaisesOnFloat:
    def __float__(self):
        raise Boom("__float__")


class IndexNotInt:
    """__index__ answers something that is not an integer."""

    def __index__(self):
        return "seven"


class IntNotInt:
    def __int__(self):
        return 7.5


class RaisesOnText:
    def __str__(self):
        raise Boom("__str__")

    def __repr__(self):
        raise Boom("__repr__")

    def __format__(self, spec):
        raise Boom("__format__")


class TextNotText:
    """__str__, __repr__ and __format__ answer something that is not text."""

    def __str__(self):
        return 5

    def __repr__(self):
        return b"bytes"

    def __format__(self, spec):
        return None


class RaisesOnHash:
    def __hash__(self):
        raise Boom("__hash__")


class RaisesOnIter:
    def __iter__(self):
        raise Boom("__iter__")

    def __len__(self):
        raise Boom("__len__")

    def __contains__(self, item):
        raise Boom("__contains__")


class IterBreaksMidway:
    """Yields two items, then raises."""

    def __iter__(self):
        yield 1
        yield "x"
        raise Boom("midway")


class RaisesOnGetattr:
    """Every attribute that is not found normally raises."""

    def __getattr__(self, name):
        raise Boom(f"__getattr__ {name}")


class RaisesOnAnyAttribute:
    """Every attribute read but the interpreter's own raises."""

    def __getattribute__(self, name):
        if name.startswith("__") and name.endswith("__"):
            return object.__getattribute__(self, name)
        raise Boom(f"__getattribute__ {name}")

    def __setattr__(self, name, value):
        raise Boom(f"__setattr__ {name}")


class RaisesOnCompare:
    def __lt__(self, other):
        raise Boom("__lt__")

    __gt__ = __le__ = __ge__ = __lt__


class RaisesOnCall:
    def __call__(self, *args, **kwargs):
        raise Boom("__call__")


class RaisesOnArithmetic:
    def _raise(self, *args):
        raise Boom("arithmetic")

    __add__ = __radd__ = __sub__ = __rsub__ = __neg__ = __abs__ = __mul__ = __rmul__ = _raise


HOSTILE_CLASSES = (RaisesOnEq, RaisesOnBool, RaisesOnIndex, RaisesOnInt, RaisesOnFloat, IndexNotInt, IntNotInt,
                   RaisesOnText, TextNotText, RaisesOnHash, RaisesOnIter, IterBreaksMidway, RaisesOnGetattr,
                   RaisesOnAnyAttribute, RaisesOnCompare, RaisesOnCall, RaisesOnArithmetic)


# ---- plain values ----------------------------------------------------------

NUMBERS = (0, 1, -1, 2, 7, 10, 2**31 - 1, -2**31, INVALID, 2**53 + 1, 2**63 - 1, 2**63, -2**63, -2**63 - 1,
           2**64, 2**200, -2**200, 0.0, -0.0, 0.5, -1.5, float(INVALID), math.nan, math.inf, -math.inf, 1e308,
           5e-324, True, False, 3 + 4j, decimal.Decimal("1.5"), decimal.Decimal("NaN"), fractions.Fraction(1, 3))

HUGE_TEXT = "x" * 1_000_000
TEXTS = ("", "a", " ", "\x00", "\ud800", "x\udfffy", "\udc80abc", "EPZ26", "F.US.EPZ26", "ENQZ26", "CLEF27",
         "GCEG27", "NOPE", ".", "..", "F.US.", "1Min", "1Day", "1min", "-a", "12", "-3", "9" * 50, "1e3",
         "EPZ26,1,l,o,m,CQG,None,None", "a,b", "sim", "123456:stand-in-TOKEN-never-shown", "{G-U-I-D}",
         "é漢字😀", "\u202e\u0301", "line\nbreak", "x" * 4096, HUGE_TEXT)

BYTES = (b"", b"\x00\xff", b"EPZ26", bytearray(b"1Min"), memoryview(b"xy"))

OTHER = (None, Ellipsis, NotImplemented, object(), type, int, str, len, print, datetime.datetime(2026, 12, 18, 9, 30),
         datetime.date(2026, 1, 1), datetime.timedelta(seconds=-1), range(3), slice(1, 2), frozenset({1}))


def _set_event():
    event = threading.Event()
    event.set()
    return event


SET_EVENT = _set_event()


class Values:
    """Draws random arguments from a seeded generator."""

    def __init__(self, rng, constants=()):
        self.rng = rng
        # The CQGCEL named constants, so that values sometimes take the
        # branches that real events take.
        self.constants = tuple(constants)

    def number(self):
        r = self.rng.random()
        if r < 0.15:
            return self.rng.choice((IntSub(3), IntSub(INVALID), FloatSub(2.5), FloatSub(math.nan)))
        if r < 0.3 and self.constants:
            return self.rng.choice(self.constants)
        return self.rng.choice(NUMBERS)

    def text(self):
        r = self.rng.random()
        if r < 0.1:
            return TextSub(self.rng.choice(TEXTS[:20]))
        if r < 0.15:
            # Equal to a common text, but a different object.
            return "".join(list(self.rng.choice(("EPZ26", "1Min", "-a", "F.US.EPZ26"))))
        return self.rng.choice(TEXTS)

    def hostile(self):
        return self.rng.choice(HOSTILE_CLASSES)()

    def container(self, depth):
        kind = self.rng.randrange(9)
        items = [self.any(depth + 1) for _ in range(self.rng.randrange(4))]
        if kind == 0:
            return items
        if kind == 1:
            return tuple(items)
        if kind == 2:
            return ListSub(items)
        if kind == 3:
            return TupleSub(items)
        if kind == 4:
            d = {}
            for item in items:
                try:
                    d[item] = self.any(depth + 1)
                except Exception:
                    pass
            return d
        if kind == 5:
            return DictSub(a=self.any(depth + 1))
        if kind == 6:
            return [items]  # nested
        if kind == 7:
            loop = [1]
            loop.append(loop)  # refers to itself
            return loop
        return {"x": [(self.any(depth + 1),)]}

    def any(self, depth=0):
        r = self.rng.random()
        if r < 0.2:
            return self.number()
        if r < 0.4:
            return self.text()
        if r < 0.45:
            return self.rng.choice(BYTES)
        if r < 0.53:
            return self.rng.choice(OTHER)
        if r < 0.55:
            # Made anew: objects that take attributes must not carry them from one call to another.
            return self.rng.choice((Boom("an exception as a value"), threading.Event(), type("Fresh", (), {})))
        if r < 0.7 and depth < 2:
            return self.container(depth)
        if r < 0.85:
            return self.hostile()
        return Chameleon(self, depth)

    def for_kind(self, kind):
        """A value for a parameter declared as text ("str"), integer ("int") or anything."""
        r = self.rng.random()
        if kind == "str" and r < 0.6:
            return self.text()
        if kind == "int" and r < 0.6:
            return self.number()
        return self.any()


class Chameleon:
    """An object that answers anything: attribute reads, calls, iteration,
    comparison, truth, numbers, text, items, with random values or Boom.

    Its fuse bounds what one object does: after a random number of uses
    every further use raises, so that no loop over its answers runs for
    ever."""

    __slots__ = ("_values", "_fuse", "_depth", "_attrs", "__weakref__")

    def __init__(self, values, depth=0, fuse=None, attrs=None):
        object.__setattr__(self, "_values", values)
        object.__setattr__(self, "_fuse", values.rng.randrange(3, 60) if fuse is None else fuse)
        object.__setattr__(self, "_depth", depth)
        object.__setattr__(self, "_attrs", attrs or {})

    def _use(self, what):
        fuse = object.__getattribute__(self, "_fuse") - 1
        object.__setattr__(self, "_fuse", fuse)
        if fuse < 0:
            raise Boom(f"burnt out ({what})")
        return object.__getattribute__(self, "_values")

    def _answer(self, what):
        values = self._use(what)
        r = values.rng.random()
        if r < 0.08:
            raise Boom(what)
        depth = object.__getattribute__(self, "_depth")
        if r < 0.3 and depth < 4:
            return Chameleon(values, depth + 1)
        return values.any(depth + 1)

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        attrs = object.__getattribute__(self, "_attrs")
        if name in attrs:
            self._use(name)
            value = attrs[name]
            return value() if callable(value) and getattr(value, "_make", False) else value
        values = self._use(name)
        if values.rng.random() < 0.1:
            raise AttributeError(name)
        return self._answer(name)

    def __setattr__(self, name, value):
        values = self._use("setattr")
        if values.rng.random() < 0.2:
            raise Boom(f"setattr {name}")
        object.__getattribute__(self, "_attrs")[name] = value

    def __call__(self, *args, **kwargs):
        return self._answer("call")

    def __iter__(self):
        values = self._use("iter")
        if values.rng.random() < 0.1:
            raise Boom("iter")
        return iter([self._answer("item") for _ in range(values.rng.randrange(4))])

    def __len__(self):
        values = self._use("len")
        return values.rng.choice((0, 1, 3, 8))

    def __contains__(self, item):
        return self._answer("contains")

    def __getitem__(self, key):
        return self._answer("getitem")

    def __setitem__(self, key, value):
        values = self._use("setitem")
        if values.rng.random() < 0.2:
            raise Boom("setitem")

    def __eq__(self, other):
        values = self._use("eq")
        r = values.rng.random()
        if r < 0.1:
            raise Boom("eq")
        if r < 0.2:
            return NotImplemented
        if r < 0.3:
            return RaisesOnBool()
        return r < 0.5

    def __ne__(self, other):
        return self._answer("ne")

    def __lt__(self, other):
        return self._answer("lt")

    __gt__ = __le__ = __ge__ = __lt__

    def __hash__(self):
        values = self._use("hash")
        if values.rng.random() < 0.05:
            raise Boom("hash")
        return values.rng.choice((0, 1, 7, hash("EPZ26")))

    def __bool__(self):
        values = self._use("bool")
        r = values.rng.random()
        if r < 0.1:
            raise Boom("bool")
        return r < 0.55

    def __index__(self):
        values = self._use("index")
        r = values.rng.random()
        if r < 0.15:
            raise Boom("index")
        return values.rng.choice((0, 1, 2, 5, -1, 2**63))

    __int__ = __index__

    def __float__(self):
        values = self._use("float")
        return values.rng.choice((0.0, 1.5, math.nan))

    def __neg__(self):
        return self._answer("neg")

    __abs__ = __neg__

    def __sub__(self, other):
        return self._answer("sub")

    __rsub__ = __add__ = __radd__ = __sub__

    def __str__(self):
        values = self._use("str")
        r = values.rng.random()
        if r < 0.15:
            raise Boom("str")
        return values.text() if r < 0.9 else TextSub("sub")

    def __repr__(self):
        return "<Chameleon>"

    def __format__(self, spec):
        return self.__str__()


def make(function):
    """Marks an attribute of a Chameleon as made anew at each read."""
    function._make = True
    return function
