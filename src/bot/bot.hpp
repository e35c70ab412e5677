// The Telegram plug-in: the library bot subclass that carries the request
// fields, the chat command handlers and TelegramBot, which owns the updater.
#pragma once

#include "pyglue/pyglue.hpp"

#include <cstddef>

namespace ostrel_bot {

using pyglue::Module;
using pyglue::Ref;

// What a load keeps for its functions.
enum Slot {
    // TELEGRAM_CHAT_ID as converted at load (None when none is configured):
    // the one chat the handlers serve.
    kChatIdSlot,
    // The masking of the load's token (absent when none was installed).
    kMaskingSlot,
};

// Names used by several files of the module.
namespace n {
extern const pyglue::Name updater, bot, send_message, chat_id, text, token, id, args, message, msg;
}

// (chat_id=..., text=...) of the library's send_message; (token=...).
extern const pyglue::Keywords<2> chat_and_text;
extern const pyglue::Keywords<1> by_token;

// The sixteen request fields, in the order the constructor sets them; their
// names and first values are in the field table.
enum class Field : size_t {
    ostrel_trader_status,
    get_balance,
    get_positions,
    get_orders,
    active_orders,
    num_orders_displayed,
    get_deals,
    num_deals_displayed,
    cancel_order,
    cancel_order_id,
    gateway_name,
    cancel_orders,
    send_order,
    order_string,
    close_positions,
    close_positions_gateway_name,
};
inline constexpr size_t kFieldCount = 16;

// The field's name, from the field table.
const pyglue::Name &name_of(Field field);

// The library's bot object of a TelegramBot: self.updater.bot, read anew.
Ref bot_object(PyObject *self);

// bot.send_message(chat_id=chat, text=message); the result is dropped.
void send_text(PyObject *bot, PyObject *chat, PyObject *message);

void build_handlers(pyglue::ModuleBody &body);
// Adds the sixteen request-field properties, in class order.
void add_field_properties(pyglue::ClassBuilder &cls);
// Sets the sixteen request fields on a new bot object to their first values.
void init_fields(PyObject *bot_object);
void build_telegram_bot(pyglue::ModuleBody &body);

// Masking of the load's token in the records of the library's loggers and
// in the errors that leave the module.
//
// Installs it for `token` (nothing when the token is not text, or empty).
void install_masking(const pyglue::ModuleBody &body, PyObject *token);
// Takes the load's masking out again (after a failed load).
void remove_masking(const pyglue::ModuleBody &body) noexcept;
// Masks the load's token in the message and arguments of the error `e`,
// and drops its cause and context from what is shown, as `raise e from
// None` does.
void mask_error(const Module &m, pyglue::Error &e);

}  // namespace ostrel_bot
