// The Telegram plug-in: the library bot subclass that carries the request
// fields, the chat command handlers and TelegramBot, which owns the updater.
#pragma once

#include "pyglue/pyglue.hpp"

namespace ostrel_bot {

namespace py = pybind11;

// The module's namespace, where the operations find the names they use
// (the library classes, `datetime`, the handlers).
py::handle globals();
py::object global(const pyglue::Name &name);

// The chat id taken at load (None when none is configured): the one chat
// the handlers serve and the default target of send_message.
py::handle configured_chat_id();

// Names shared by the files of the module.
namespace n {
extern const pyglue::Name updater, bot, send_message, chat_id, text;
}

void build_handlers(pyglue::ModuleBody &body);
// Adds the sixteen request-field properties, in class order.
void add_field_properties(pyglue::ClassBuilder &cls);
// Sets the sixteen request fields on a new bot object to their first values.
void init_fields(py::handle bot_object);
void build_telegram_bot(pyglue::ModuleBody &body);

}  // namespace ostrel_bot
