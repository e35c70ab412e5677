"""The chat command handlers, driven through the real library and the Bot API
stand-in: the chat gate, the fields they write and their replies."""
import datetime
import re

import pytest
from telegram import Update

from .conftest import CHAT, Chat
from .test_fields import FIRST_VALUES
from .test_load import USAGE

STAMP = r"\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{6})?"
OTHER = 6262


def stamped(text):
    """A pattern for a stamped reply: "[", a stamp, then `text`."""
    return re.compile(STAMP + re.escape(text))


def assert_replies(replies, *expected):
    assert len(replies) == len(expected), replies
    for reply, want in zip(replies, expected):
        if isinstance(want, str):
            assert reply == want
        else:
            assert want.fullmatch(reply), (reply, want.pattern)


def fields(module):
    return {name: getattr(module.bot, name) for name in FIRST_VALUES}


@pytest.mark.parametrize("command,field,value,reply", [
    ("/stop", "ostrel_trader_status", "Terminated", "] Terminating Ostrel-Trader..."),
    ("/balance", "get_balance", True, "] Fetching balance..."),
    ("/positions", "get_positions", True, "] Fetching positions..."),
    ("/cancel_orders", "cancel_orders", True, "] Canceling all active orders..."),
])
def test_simple_commands_run_on_the_library_thread(module, chat, clock, command, field, value, reply):
    before = fields(module)
    assert_replies(chat.say(command), stamped(reply))
    assert clock.threads and all(name.startswith("Bot:") and "dispatcher" in name for name in clock.threads)
    assert fields(module) == dict(before, **{field: value})
    # Arguments are ignored; after the host resets the field, it is written again.
    setattr(module.bot, field, before[field])
    assert_replies(chat.say(command + " now please"), stamped(reply))
    assert getattr(module.bot, field) == value


def test_stamp_forms(module, chat, clock):
    clock.fixed = datetime.datetime(2024, 5, 6, 7, 8, 9)
    assert chat.say("/balance") == ["[2024-05-06 07:08:09] Fetching balance..."]
    clock.fixed = datetime.datetime(2024, 5, 6, 7, 8, 9, 120)
    assert chat.say("/close_positions") == ["[2024-05-06 07:08:09.000120] Closing positions..."]


def test_orders(module, chat):
    bot = module.bot
    fetching = "] Fetching orders (active_orders={}, num_orders_displayed={})..."
    # (command, acknowledged argument list, active_orders and count shown after it)
    accepted = [
        ("/orders", "[]", False, 1),
        ("/orders -a 5", "['-a', '5']", True, 5),
        ("reset", None, None, None),
        ("/orders 7 -a", "['7', '-a']", True, 7),
        ("/orders 3", "['3']", True, 3),        # the filter is kept from before
        ("/orders 0", "['0']", True, 0),
        ("/orders -12", "['-12']", True, -12),
        ("/orders +4", "['+4']", True, 4),
        ("/orders -a", "['-a']", True, 4),      # the count is kept
    ]
    for command, shown, active, count in accepted:
        if command == "reset":
            bot.active_orders = False
            continue
        bot.get_orders = False
        assert_replies(chat.say(command), stamped(f"] {shown}..."), stamped(fetching.format(active, count)))
        assert bot.get_orders is True and bot.active_orders is active
        assert bot.num_orders_displayed == count and type(bot.num_orders_displayed) is int

    bot.get_orders = False
    bot.active_orders = False
    before = fields(module)
    for command, shown in [
        ("/orders -a -a", "['-a', '-a']"), ("/orders 1 2", "['1', '2']"), ("/orders -a x", "['-a', 'x']"),
        ("/orders x -a", "['x', '-a']"), ("/orders -a 1 2", "['-a', '1', '2']"), ("/orders x", "['x']"),
        ("/orders -A", "['-A']"), ("/orders 1.5", "['1.5']"),
    ]:
        assert_replies(chat.say(command), stamped(f"] {shown}..."), USAGE["orders"])
        assert fields(module) == before, command


def test_deals(module, chat):
    bot = module.bot
    before = fields(module)
    for command in ["/deals 1 2", "/deals x", "/deals 1 2 3"]:
        assert chat.say(command) == [USAGE["deals"]]
        assert fields(module) == before
    assert_replies(chat.say("/deals"), stamped("] Fetching deals (num_deals_displayed=1)..."))
    assert bot.get_deals is True
    bot.get_deals = False
    assert_replies(chat.say("/deals 9"), stamped("] Fetching deals (num_deals_displayed=9)..."))
    assert (bot.get_deals, bot.num_deals_displayed) == (True, 9)
    assert_replies(chat.say("/deals"), stamped("] Fetching deals (num_deals_displayed=9)..."))


def test_cancel_order(module, chat):
    bot = module.bot
    before = fields(module)
    for command in ["/cancel_order", "/cancel_order A1", "/cancel_order A1 CQG extra"]:
        assert chat.say(command) == [USAGE["cancel_order"]]
        assert fields(module) == before
    assert_replies(chat.say("/cancel_order {A1-B2} CQG"),
                   stamped("] Canceling order: order_id={A1-B2},gateway_name=CQG..."))
    assert (bot.cancel_order_id, bot.gateway_name, bot.cancel_order) == ("{A1-B2}", "CQG", True)


def test_send_order(module, chat):
    bot = module.bot
    before = fields(module)
    for command in ["/send_order", "/send_order a,b,c,d,e,f,g", "/send_order a,b,c,d,e,f,g,h,i",
                    "/send_order ES,1,l,o,m, CQG,None,None", "/send_order a,b,c,d,e,f,g,h extra"]:
        assert chat.say(command) == [USAGE["send_order"]], command
        assert fields(module) == before
    order = "ESZ4,2,l,o,l,CQG,4500.25,None"
    assert_replies(chat.say(f"/send_order {order}"), stamped(f"] Send order (['{order}'])..."))
    assert (bot.order_string, bot.send_order) == (order, True)
    # Empty parts count; a quote in the word shows in the list's own form.
    assert_replies(chat.say("/send_order ,,,,,,,"), stamped("] Send order ([',,,,,,,'])..."))
    assert bot.order_string == ",,,,,,,"
    assert_replies(chat.say("/send_order it's,1,s,c,m,CQG,None,None"),
                   stamped("""] Send order (["it's,1,s,c,m,CQG,None,None"])..."""))


def test_close_positions_keeps_the_gateway_name(module, chat):
    bot = module.bot
    assert_replies(chat.say("/close_positions CQG"), stamped("] Closing positions..."))
    assert (bot.close_positions_gateway_name, bot.close_positions) == ("CQG", True)
    bot.close_positions = False
    assert_replies(chat.say("/close_positions"), stamped("] Closing positions..."))
    assert (bot.close_positions_gateway_name, bot.close_positions) == ("CQG", True)
    before = fields(module)
    assert chat.say("/close_positions A B") == [USAGE["close_positions"]]
    assert fields(module) == before


def test_echo_and_unrouted_commands(module, chat):
    before = fields(module)
    assert chat.say("hello there") == ["[ECHO] hello there"]
    assert chat.say("/help") == []
    assert chat.say("/unknown stuff") == []
    # Edited messages and channel posts of the configured chat carry no
    # `message`; echo answers from the message they do carry.
    assert chat.say("fixed text", kind="edited_message") == ["[ECHO] fixed text"]
    assert chat.say("news", kind="channel_post") == ["[ECHO] news"]
    assert chat.say("old news", kind="edited_channel_post") == ["[ECHO] old news"]
    assert fields(module) == before


# Each command with arguments it accepts (and /orders with ones it does not).
EDITABLE = ["/stop", "/balance", "/positions", "/orders -a 5", "/orders x", "/deals 3", "/cancel_order A1 CQG",
            "/cancel_orders", "/send_order a,b,c,d,e,f,g,h", "/close_positions CQG"]


def test_an_edited_command_runs_no_more(module, chat):
    # The library hands the edit of an old command to its route again: it
    # is no new request, so it is neither acknowledged nor recorded.
    before = fields(module)
    for command in EDITABLE:
        assert chat.say(command, kind="edited_message") == [], command
        assert fields(module) == before, command
    # The same words sent anew are served.
    assert_replies(chat.say("/balance"), stamped("] Fetching balance..."))
    assert module.bot.get_balance is True


# Usable commands, so that only the gate can stop them.
EVERY_COMMAND = ["hi", "/stop", "/balance", "/positions", "/orders -a 5", "/orders x", "/deals 3",
                 "/cancel_order A1 CQG", "/cancel_orders", "/send_order a,b,c,d,e,f,g,h", "/close_positions CQG"]
KINDS = ["message", "edited_message", "channel_post", "edited_channel_post"]


def test_other_chats_change_nothing_and_get_nothing(module, chat, api):
    before = fields(module)
    for kind in KINDS:
        for text in EVERY_COMMAND:
            assert chat.say(text, chat_id=OTHER, kind=kind) == [], (kind, text)
            # A group that the configured id's user writes in is still another chat.
            assert chat.say(text, chat_id=-OTHER, kind=kind, chat_type="group", user_id=CHAT) == []
    assert fields(module) == before and api.sent == []


def test_updates_without_a_chat_are_dropped(module, api):
    before = fields(module)
    for name in ["echo", "stop", "balance", "positions", "orders", "deals", "cancel_orders", "cancel_order",
                 "send_order", "close_positions"]:
        assert getattr(module, name)(Update(update_id=1), context=None) is None
    assert fields(module) == before and api.sent == []


def test_nothing_is_served_without_a_configured_chat(load, api):
    module = load(chat_id=None)
    chat = Chat(module, api, CHAT)
    before = fields(module)
    for text in EVERY_COMMAND:
        for chat_id in (CHAT, OTHER):
            assert chat.say(text, chat_id=chat_id) == []
    assert fields(module) == before and api.sent == []


def test_a_failed_reply_leaves_the_later_steps_undone(module, chat, api):
    api.unknown_chats.add(CHAT)
    chat.say("/balance")
    assert module.bot.get_balance is True       # written before the reply
    chat.say("/orders -a 5")
    assert (module.bot.get_orders, module.bot.active_orders, module.bot.num_orders_displayed) == (False, False, 1)
    api.unknown_chats.clear()
    assert_replies(chat.say("/positions"), stamped("] Fetching positions..."))
