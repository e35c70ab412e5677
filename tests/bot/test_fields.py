"""The request fields: first values, and the properties that read and write
them on the updater's bot object."""
import pytest

FIRST_VALUES = {
    "ostrel_trader_status": "Running",
    "get_balance": False,
    "get_positions": False,
    "get_orders": False,
    "active_orders": False,
    "num_orders_displayed": 1,
    "get_deals": False,
    "num_deals_displayed": 1,
    "cancel_order": False,
    "cancel_order_id": None,
    "gateway_name": None,
    "cancel_orders": False,
    "send_order": False,
    "order_string": "",
    "close_positions": False,
    "close_positions_gateway_name": None,
}

FLAGS = ["get_balance", "get_positions", "get_orders", "active_orders", "get_deals", "cancel_order",
         "cancel_orders", "send_order", "close_positions"]
VALUES = ["num_orders_displayed", "num_deals_displayed", "cancel_order_id", "gateway_name", "order_string",
          "close_positions_gateway_name"]


class TextSub(str):
    pass


class Undecided:
    def __bool__(self):
        raise ArithmeticError("no truth here")


def test_fields_start_with_their_first_values(module):
    bot, bot_object = module.bot, module.bot.updater.bot
    for name, value in FIRST_VALUES.items():
        assert type(getattr(bot, name)) is type(value) and getattr(bot, name) == value, name
        assert getattr(bot_object, name) is getattr(bot, name)
    assert list(vars(bot_object))[-15:] == list(FIRST_VALUES)[1:]


TRUTH = [
    (True, True), (False, False), (None, False), (0, False), (0.0, False), ("", False), ([], False),
    (1, True), (-3, True), ("False", True), ("0", True), ([0], True), (object(), True),
]


def test_flag_setters_store_the_truth_value(module):
    for flag in FLAGS:
        for given, stored in TRUTH:
            setattr(module.bot, flag, not stored)
            setattr(module.bot, flag, given)
            assert getattr(module.bot, flag) is stored, (flag, given)
            assert getattr(module.bot.updater.bot, flag) is stored


def test_flag_setter_keeps_the_field_when_the_truth_test_raises(module):
    for flag in FLAGS:
        setattr(module.bot, flag, True)
        with pytest.raises(ArithmeticError, match="no truth here"):
            setattr(module.bot, flag, Undecided())
        assert getattr(module.bot, flag) is True


def test_status_setter_takes_exactly_text(module):
    bot = module.bot
    for bad, type_name in [(None, "NoneType"), (3, "int"), (TextSub("Running"), "TextSub"), (b"x", "bytes")]:
        with pytest.raises(TypeError) as err:
            bot.ostrel_trader_status = bad
        assert str(err.value) == f"Argument 'val' has incorrect type (expected str, got {type_name})"
        assert bot.ostrel_trader_status == "Running"
    bot.ostrel_trader_status = "Paused"
    assert bot.updater.bot.ostrel_trader_status == "Paused"
    type(bot).ostrel_trader_status.fset(bot, val="Running")
    assert bot.ostrel_trader_status == "Running"


def test_value_setters_store_as_given(module):
    bot = module.bot
    bot.num_orders_displayed = 10
    bot.cancel_order_id = None
    bot.order_string = ""
    assert (bot.num_orders_displayed, bot.cancel_order_id, bot.order_string) == (10, None, "")
    for name in VALUES:
        thing = object()
        setattr(bot, name, thing)
        assert getattr(bot, name) is thing and getattr(bot.updater.bot, name) is thing


def test_accessor_arguments(module):
    prop = type(module.bot).get_balance
    cases = [
        (lambda: prop.fget(module.bot, 1), "get_balance() takes exactly 1 positional argument (2 given)"),
        (lambda: prop.fset(module.bot), "get_balance() takes exactly 2 positional arguments (1 given)"),
        (lambda: prop.fset(module.bot, 1, value=1), "get_balance() got an unexpected keyword argument 'value'"),
        (lambda: prop.fset(module.bot, value=1), "get_balance() takes exactly 2 positional arguments (1 given)"),
    ]
    for call, message in cases:
        with pytest.raises(TypeError) as err:
            call()
        assert str(err.value) == message
    prop.fset(module.bot, val=1)
    assert module.bot.get_balance is True
