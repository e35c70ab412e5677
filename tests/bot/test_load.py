"""Loading the bot module: its names and classes, the routes, polling, the
configuration checks, and TelegramBot's own operations."""
import datetime
import decimal
import sys

import pytest
import telegram
import telegram.ext

from .conftest import CHAT, NAME, TOKEN, bot_threads

HELP = "\n".join([
    "",
    '    <Ostrel-Trader TelegramBot> Available commands:"',
    "    1. /stop",
    "    2. /balance",
    "    3. /positions",
    "    4. /orders",
    "    5. /deals",
    "    6. /cancel_order",
    "    7. /cancel_orders",
    "    8. /send_order",
    "    9. /close_positions",
    "    10. /help",
    "    ",
])

USAGE = {
    "orders": '/orders [parameters]: Fetch orders\n- filter:str (optional) if "-a", only return alive orders\n'
              "- n:int (optional) number of displayed records",
    "deals": "/deals [parameters]: fetch done deals\n- n:int (optional) number of displayed records",
    "cancel_order": "/cancel_order [parameters]: cancel an active order\n- order_id: str, the id of the order\n"
                    "- gateway_name: str, the name of the gateway",
    "send_order": "/send_order [parameters] send an order with string instruction:\n"
                  "- order_string: str, security_code, quantity, direction(l/s), offset(o/c),\n"
                  + " " * 16 + "order_type(m/l/s), gateway_name, price(None),\n" + " " * 16 + "stop_price(None)",
    "close_positions": "/close_positions [parameters]:\n- gateway_name: str, the name of the gateway",
    "stop": "/stop [no parameters]: Stop the engine",
    "balance": "/balance [no parameters]: Fetch balance",
    "positions": "/positions [no parameters]: Fetch positions of all gateways",
    "cancel_orders": "/cancel_orders [no parameters]: cancel all active orders",
    "echo": "Echo command",
}

class TextSub(str):
    pass


COMMANDS = ["stop", "balance", "positions", "orders", "deals", "cancel_order", "cancel_orders", "send_order",
            "close_positions"]

PROPERTIES = ["ostrel_trader_status", "get_balance", "get_positions", "get_orders", "num_orders_displayed",
              "active_orders", "get_deals", "num_deals_displayed", "cancel_order", "cancel_order_id",
              "gateway_name", "cancel_orders", "send_order", "order_string", "close_positions",
              "close_positions_gateway_name"]


def test_load_binds_its_names_and_starts_polling(module, api):
    names = [k for k in vars(module) if not k.startswith("__")]
    assert names == ["datetime", "Update", "Updater", "ExtBot", "CallbackContext", "CommandHandler",
                     "MessageHandler", "Filters", "TELEGRAM_TOKEN", "TELEGRAM_CHAT_ID", "CustomedExtBot", "echo",
                     "stop", "balance", "positions", "orders", "deals", "cancel_orders", "cancel_order",
                     "send_order", "close_positions", "TelegramBot", "bot"]
    assert module.datetime is datetime.datetime
    assert module.Update is telegram.Update
    assert module.Filters is telegram.ext.Filters and module.ExtBot is telegram.ext.ExtBot
    assert (module.TELEGRAM_TOKEN, module.TELEGRAM_CHAT_ID) == (TOKEN, CHAT)
    assert isinstance(module.bot, module.TelegramBot)
    # Polling runs on the library's threads; imported, the module sends nothing.
    assert api.calls[:2] == ["getMe", "deleteWebhook"]
    api.wait_call("getUpdates")
    assert bot_threads() and module.bot.updater.running
    assert api.sent == []


def test_customed_ext_bot_is_the_updater_bot_with_one_slot(module):
    cls = module.CustomedExtBot
    assert cls.__bases__ == (telegram.ext.ExtBot,)
    assert cls.__slots__ == ("ostrel_trader_status",)
    assert cls.__doc__ is None
    assert (cls.__module__, cls.__qualname__) == (NAME, "CustomedExtBot")
    assert set(vars(cls)) == {"__module__", "__slots__", "__doc__", "ostrel_trader_status"}
    bot_object = module.bot.updater.bot
    assert type(bot_object) is cls
    assert module.bot.updater.dispatcher.bot is bot_object
    # The run state sits in the slot, the other fifteen fields beside it.
    assert "ostrel_trader_status" not in vars(bot_object)
    assert set(PROPERTIES[1:]) <= set(vars(bot_object))


def test_telegram_bot_class(module):
    cls = module.TelegramBot
    assert cls.__bases__ == (object,)
    assert cls.__doc__ == HELP and len(HELP.split("\n")) == 13
    members = [k for k in vars(cls) if k not in ("__module__", "__doc__", "__dict__", "__weakref__")]
    assert members == ["__init__", *PROPERTIES, "close", "get_updates", "get_chat_id", "send_message"]
    assert all(isinstance(vars(cls)[p], property) for p in PROPERTIES)
    assert vars(module.bot).keys() == {"updater"}
    assert isinstance(module.bot.updater, telegram.ext.Updater)


def test_routes_in_their_orders(module):
    handlers = module.bot.updater.dispatcher.handlers
    assert list(handlers) == [0]
    echo_route, *command_routes = handlers[0]
    assert type(echo_route) is telegram.ext.MessageHandler and echo_route.callback is module.echo
    assert [type(r) for r in command_routes] == [telegram.ext.CommandHandler] * 9
    assert [r.command for r in command_routes] == [[c] for c in COMMANDS]
    assert [r.callback for r in command_routes] == [getattr(module, c) for c in COMMANDS]


def test_handlers_are_functions_with_their_usage_texts(module):
    for name, usage in USAGE.items():
        handler = getattr(module, name)
        assert handler.__doc__ == usage and handler.__module__ == NAME
    with pytest.raises(TypeError) as err:
        module.orders(None)
    assert str(err.value) == "orders() takes exactly 2 positional arguments (1 given)"
    with pytest.raises(TypeError) as err:
        module.echo(None, None, ctx=None)
    assert str(err.value) == "echo() got an unexpected keyword argument 'ctx'"
    # A missing argument is named before an unknown keyword.
    with pytest.raises(TypeError) as err:
        module.echo(update=None, ctx=None)
    assert str(err.value) == "echo() takes exactly 2 positional arguments (1 given)"


@pytest.mark.parametrize("chat_id,token,message", [
    ("5151", TOKEN, "Expected int, got str"),
    ([5151], TOKEN, "Expected int, got list"),
    (CHAT, None, "Argument 'token' has incorrect type (expected str, got NoneType)"),
    (CHAT, 123456, "Argument 'token' has incorrect type (expected str, got int)"),
    # Nothing more for a subclass of text either.
    (CHAT, TextSub(TOKEN), "Argument 'token' has incorrect type (expected str, got TextSub)"),
])
def test_bad_configuration_fails_the_load_before_polling(load, api, chat_id, token, message):
    with pytest.raises(TypeError) as err:
        load(chat_id=chat_id, token=token)
    assert str(err.value) == message
    assert api.calls == [] and bot_threads() == []
    assert NAME not in sys.modules


def test_library_refuses_a_malformed_token(load, api):
    with pytest.raises(telegram.error.InvalidToken):
        load(token="no token")
    assert api.calls == [] and bot_threads() == []


@pytest.mark.parametrize("configured,expected", [
    (12.9, 12), (True, 1), (decimal.Decimal("-100.7"), -100), (2 ** 40, 2 ** 40),
])
def test_default_chat_id_is_converted_once_at_load(load, api, monkeypatch, configured, expected):
    import ostrel_trader_config as config
    module = load(chat_id=configured)
    monkeypatch.setattr(config, "TELEGRAM_CHAT_ID", 999)
    monkeypatch.setattr(module, "TELEGRAM_CHAT_ID", 999)
    assert module.bot.send_message("first") is None
    module.bot.send_message(msg="second")
    assert api.sent == [(expected, "first"), (expected, "second")]


def test_send_message_checks_chat_id_before_msg(module, api):
    bot = module.bot
    bot.send_message("to seven", 7.5)
    bot.send_message(chat_id=8, msg="to eight")
    cases = [
        (("x", "7"), "Argument 'chat_id' has incorrect type (expected int, got str)"),
        ((b"x",), "Argument 'msg' has incorrect type (expected str, got bytes)"),
        ((TextSub("x"),), "Argument 'msg' has incorrect type (expected str, got TextSub)"),
        ((b"x", "7"), "Argument 'chat_id' has incorrect type (expected int, got str)"),
        ((None, None), "Argument 'chat_id' has incorrect type (expected int, got NoneType)"),
        ((), "send_message() takes at least 2 positional arguments (1 given)"),
        (("x", 1, 2), "send_message() takes at most 3 positional arguments (4 given)"),
    ]
    for args, message in cases:
        with pytest.raises(TypeError) as err:
            bot.send_message(*args)
        assert str(err.value) == message
    assert api.sent == [(7, "to seven"), (8, "to eight")]


def test_send_message_without_a_configured_chat(load, api):
    module = load(chat_id=None)
    with pytest.raises(TypeError) as err:
        module.bot.send_message("lost")
    assert str(err.value) == "Argument 'chat_id' has incorrect type (expected int, got NoneType)"
    module.bot.send_message("found", 31)
    assert api.sent == [(31, "found")]


def test_library_send_errors_reach_the_caller(module, api):
    api.unknown_chats.add(404)
    with pytest.raises(telegram.error.BadRequest, match="Chat not found"):
        module.bot.send_message("nobody", 404)


def test_get_updates_and_get_chat_id_read_pending_updates(module, api, capsys):
    bot = module.bot
    assert bot.close() is None
    assert bot_threads() == []
    capsys.readouterr()
    with pytest.raises(IndexError, match="list index out of range"):
        bot.get_updates()
    assert bot.updates == [] and capsys.readouterr().out == ""

    api.push(CHAT, "hello", user_id=4242)
    api.push(CHAT, "again", user_id=1)
    assert bot.get_updates() is None
    assert [u.message.text for u in bot.updates] == ["hello", "again"]
    out = capsys.readouterr().out
    assert out == str(bot.updates[0]) + "\n" and "'text': 'hello'" in out
    assert TOKEN not in out
    assert bot.get_chat_id() == 4242
    assert capsys.readouterr().out == out
    # After close the bot object still sends.
    bot.send_message("still here")
    assert api.sent == [(CHAT, "still here")]


def test_get_chat_id_of_an_update_without_message(module, api, capsys):
    module.bot.close()
    api.push(-100777, "news", kind="channel_post")
    with pytest.raises(AttributeError):
        module.bot.get_chat_id()
    assert len(module.bot.updates) == 1


def test_method_arguments(module):
    cases = [
        (lambda: module.bot.close(1), "close() takes exactly 1 positional argument (2 given)"),
        (lambda: module.TelegramBot(), "__init__() takes exactly 2 positional arguments (1 given)"),
        (lambda: module.TelegramBot(token=TextSub(TOKEN)),
         "Argument 'token' has incorrect type (expected str, got TextSub)"),
        (lambda: module.TelegramBot(TOKEN, tok=1), "__init__() got an unexpected keyword argument 'tok'"),
        (lambda: module.TelegramBot(tok=TOKEN), "__init__() takes exactly 2 positional arguments (1 given)"),
        (lambda: module.bot.get_chat_id(chat=1), "get_chat_id() got an unexpected keyword argument 'chat'"),
    ]
    for call, message in cases:
        with pytest.raises(TypeError) as err:
            call()
        assert str(err.value) == message
