"""The argument binder: typed text and integer parameters, defaults."""
import decimal
import fractions

import pytest

import _binder_probe as probe


class TextSub(str):
    pass


class IntSub(int):
    pass


class Indexable:
    def __index__(self):
        return 7


class IntConvertible:
    def __int__(self):
        return 8


class FailingInt:
    def __int__(self):
        raise ArithmeticError("cannot convert")


def typed(*args, **kwargs):
    return probe.Probe().typed(*args, **kwargs)[1:]


@pytest.mark.parametrize("value,expected", [
    (5, 5), (-(2 ** 80), -(2 ** 80)), (2.7, 2), (-2.7, -2), (True, 1), (False, 0),
    (IntSub(4), 4), (Indexable(), 7), (IntConvertible(), 8),
    (decimal.Decimal("9.9"), 9), (fractions.Fraction(7, 2), 3),
])
def test_integer_parameter_converts_numbers(value, expected):
    result = typed("t", value, 0)[1]
    assert result == expected and type(result) is int


def test_exact_integer_is_passed_unchanged():
    big = 2 ** 70
    assert typed("t", big, 0)[1] is big


@pytest.mark.parametrize("value,type_name", [
    ("5", "str"), (None, "NoneType"), (b"5", "bytes"), ([5], "list"), (3j, "complex"), (object(), "object"),
])
def test_integer_parameter_rejects_non_numbers(value, type_name):
    with pytest.raises(TypeError) as err:
        typed("t", value, 0)
    assert str(err.value) == f"Argument 'number' has incorrect type (expected int, got {type_name})"


@pytest.mark.parametrize("value,error", [
    (FailingInt(), ArithmeticError), (float("nan"), ValueError), (float("inf"), OverflowError),
])
def test_integer_conversion_errors_come_as_they_are(value, error):
    with pytest.raises(error):
        typed("t", value, 0)


@pytest.mark.parametrize("value,type_name", [(None, "NoneType"), (5, "int"), (b"x", "bytes")])
def test_text_parameter_must_be_exactly_text(value, type_name):
    with pytest.raises(TypeError) as err:
        typed(value, 1, 2)
    assert str(err.value) == f"Argument 'text' has incorrect type (expected str, got {type_name})"


def test_text_subclass_is_rejected_with_a_note():
    with pytest.raises(TypeError) as err:
        typed(TextSub("x"), 1, 2)
    message = str(err.value)
    assert message.startswith("Argument 'text' has incorrect type (expected str, got TextSub)")
    assert "ubclasses" in message


def test_the_note_on_subclasses_belongs_to_the_declaration():
    with pytest.raises(TypeError) as err:
        probe.labelled(1, TextSub("x"))
    assert str(err.value) == "Argument 'label' has incorrect type (expected str, got TextSub)"


def test_integers_are_converted_before_texts_are_tested():
    # Both wrong: the integer parameter is reported even though text comes first.
    with pytest.raises(TypeError, match="'number'"):
        typed(None, "x", 0)
    with pytest.raises(TypeError, match="'number'"):
        typed(None, "x", "y")
    with pytest.raises(TypeError, match="'other'"):
        typed(None, 1, "y")


def test_keywords_bind_typed_parameters():
    assert typed(other=3.5, text="t", number=True) == ("t", 1, 3)


def test_defaults_are_checked_like_given_values():
    with pytest.raises(TypeError, match="Argument 'c' has incorrect type \\(expected int, got NoneType\\)"):
        probe.with_default(1)
    assert probe.with_default(1, c=2.5) == (1, "x", 2)
    assert probe.with_default(a=1, b="y", c=3) == (1, "y", 3)


@pytest.mark.parametrize("call,message", [
    (lambda: probe.with_default(), "with_default() takes at least 1 positional argument (0 given)"),
    (lambda: probe.with_default(1, "b", 2, 3), "with_default() takes at most 3 positional arguments (4 given)"),
    (lambda: probe.with_default(b="b"), "with_default() takes at least 1 positional argument (0 given)"),
    (lambda: probe.Probe().typed("t", number=1), "typed() takes exactly 4 positional arguments (3 given)"),
    (lambda: probe.with_default(1, a=2), "with_default() got multiple values for keyword argument 'a'"),
    (lambda: probe.with_default(1, d=2), "with_default() got an unexpected keyword argument 'd'"),
])
def test_count_and_keyword_errors(call, message):
    with pytest.raises(TypeError) as err:
        call()
    assert str(err.value) == message


# Two mistakes in one call: reported in the order of compiled Python functions.
@pytest.mark.parametrize("call,message", [
    # too many positional arguments, whatever the keywords
    (lambda: typed("t", 1, 2, 3, bogus=1), "typed() takes exactly 4 positional arguments (5 given)"),
    # a missing parameter before a keyword given twice or unknown
    (lambda: typed("t", text="u"), "typed() takes exactly 4 positional arguments (2 given)"),
    (lambda: typed("t", number=1, bogus=2), "typed() takes exactly 4 positional arguments (3 given)"),
    (lambda: probe.with_default(b="b", d=1), "with_default() takes at least 1 positional argument (0 given)"),
    # with every required parameter given, the first misplaced keyword decides
    (lambda: typed("t", 1, 2, text="u"), "typed() got multiple values for keyword argument 'text'"),
    (lambda: probe.with_default(1, d=2, a=3), "with_default() got an unexpected keyword argument 'd'"),
    (lambda: probe.with_default(1, a=3, d=2), "with_default() got multiple values for keyword argument 'a'"),
    # keyword mistakes before type errors
    (lambda: typed(None, "x", 2, bogus=1), "typed() got an unexpected keyword argument 'bogus'"),
])
def test_order_of_the_checks(call, message):
    with pytest.raises(TypeError) as err:
        call()
    assert str(err.value) == message


def test_derived_documentation_writes_defaults_by_their_repr():
    label = probe.labelled(0)[1]
    assert probe.labelled.__doc__ == f"labelled(number: int, label: str = {label!r})"
    assert probe.to_int.__doc__ == "to_int(value)"


def test_docs_and_binding():
    assert probe.with_default.__doc__ == "with_default(a, b: str, c: int=None)"
    assert probe.Probe.typed.__doc__ == "typed(self, text: str, number: int, other: int)"
    p = probe.Probe()
    assert p.typed("t", 1, 2)[0] is p
    assert probe.Probe.typed(p, "t", 1, 2)[0] is p


@pytest.mark.parametrize("value,expected", [(12.9, 12), (True, 1), (7, 7), (IntSub(3), 3)])
def test_to_int_converts_numbers(value, expected):
    assert probe.to_int(value) == expected


@pytest.mark.parametrize("value,type_name", [("12", "str"), (None, "NoneType")])
def test_to_int_rejects_others(value, type_name):
    with pytest.raises(TypeError) as err:
        probe.to_int(value)
    assert str(err.value) == f"Expected int, got {type_name}"
