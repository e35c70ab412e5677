// TelegramBot: owns the updater, whose bot object carries the request
// fields; registers the routes, starts polling, sends the host's texts.
#include "pyglue/pyglue.hpp"

#include <vector>

#include "bot.hpp"

namespace ostrel_bot {

namespace n {
// Builds the Python class TelegramBot and the route setup behind it. Constructing an instance
// creates the library's bot and updater, fills the request fields and only then starts polling.
// From there, incoming commands run the module's handlers, which write their requests on the same
// bot object that the class's properties read through self.updater. Sending and fetching go
// through that object too, with the token masked in errors that leave those calls.
const pyglue::Name CustomedExtBot{"CustomedExtBot"}, Updater{"Updater"}, CommandHandler{"CommandHandler"},
    MessageHandler{"MessageHandler"}, Filters{"Filters"}, echo{"echo"}, use_context{"use_context"},
    dispatcher{"dispatcher"}, add_handler{"add_handler"}, start_polling{"start_polling"}, stop{"stop"},
    command{"command"}, get_updates{"get_updates"}, updates{"updates"}, from_user{"from_user"};
}

namespace {

// The command routes, in the order they are created; each command is also
// the name of its handler in the module.
const pyglue::Name kCommands[] = {
    pyglue::Name{"stop"},          pyglue::Name{"balance"},    pyglue::Name{"positions"},
    pyglue::Name{"orders"},        pyglue::Name{"deals"},      pyglue::Name{"cancel_order"},
    pyglue::Name{"cancel_orders"}, pyglue::Name{"send_order"}, pyglue::Name{"close_positions"},
};

// Names the two values of the Updater call by position, so their order must match the arguments
// passed there.
const pyglue::Keywords updater_keywords{n::use_context, n::bot};

Ref init(const Module &m, PyObject *self, PyObject *token) {
    Ref bot = pyglue::call_kw(m.global(n::CustomedExtBot), by_token, token);
    // With use_context on, the library calls handlers as (update, context), the signature the
    // module's handlers declare.
    Ref updater = pyglue::call_kw(m.global(n::Updater), updater_keywords, Py_True, bot);
    pyglue::setattr(self, n::updater, updater);
    // Must come before polling starts: a handler such as orders reads fields back, and a plain
    // /orders relies on their first values.
    init_fields(pyglue::getattr(updater, n::bot));

    Ref dispatcher = pyglue::getattr(updater, n::dispatcher);
    Ref command_handler = m.global(n::CommandHandler);
    std::vector<Ref> routes;
    // Each handler is looked up by its command's name in the module, so the handlers must be bound
    // before an instance is constructed.
    for (const pyglue::Name &command : kCommands)
        routes.push_back(pyglue::call(command_handler, command, m.global(command)));
    // Text that is not a command: Filters.text & ~Filters.command.
    Ref filters = m.global(n::Filters);
    Ref text = pyglue::getattr(filters, n::text);
    Ref not_command = pyglue::steal(PyNumber_Invert(pyglue::getattr(filters, n::command)));
    // "hello" passes this filter and is echoed, while "/orders 5" is left to its command route.
    Ref text_only = pyglue::steal(PyNumber_And(text, not_command));
    Ref echo_route = pyglue::call(m.global(n::MessageHandler), text_only, m.global(n::echo));

    pyglue::call_method(dispatcher, n::add_handler, echo_route);
    for (const Ref &route : routes) pyglue::call_method(dispatcher, n::add_handler, route);
    // Comes last because updates can be dispatched from the library's threads as soon as this
    // runs.
    pyglue::call_method(updater, n::start_polling);
    return pyglue::none();
}

Ref close(const Module &, PyObject *self) {
    pyglue::call_method(pyglue::getattr(self, n::updater), n::stop);
    return pyglue::none();
}

Ref get_updates(const Module &m, PyObject *self) {
    Ref updates;
    try {
        updates = pyglue::call_method(bot_object(self), n::get_updates);
    } catch (pyglue::Error &e) {
        mask_error(m, e);
        throw;
    }
    // Stored before the first item is read, so an empty result still replaces the old updates and
    // then raises an index error.
    pyglue::setattr(self, n::updates, updates);
    pyglue::print(pyglue::steal(PySequence_GetItem(updates, 0)));
    return pyglue::none();
}

// Fetches afresh through get_updates, which also prints the first update, then returns the id of
// the user who sent that update's message. With no pending updates the error from get_updates
// passes through.
Ref get_chat_id(const Module &, PyObject *self) {
    pyglue::call_method(self, n::get_updates);
    Ref first = pyglue::steal(PySequence_GetItem(pyglue::getattr(self, n::updates), 0));
    Ref user = pyglue::getattr(pyglue::getattr(first, n::message), n::from_user);
    return pyglue::getattr(user, n::id);
}

Ref send_message(const Module &m, PyObject *self, PyObject *msg, PyObject *chat_id) {
    try {
        send_text(bot_object(self), chat_id, msg);
    } catch (pyglue::Error &e) {
        // Changes the exception in place, so the rethrow below carries the masked text.
        mask_error(m, e);
        throw;
    }
    return pyglue::none();
}

constexpr pyglue::Def init_def = pyglue::def<init>("__init__", {"self", pyglue::Str("token")});
constexpr pyglue::Def close_def = pyglue::def<close>("close", {"self"});
constexpr pyglue::Def get_updates_def = pyglue::def<get_updates>("get_updates", {"self"});
constexpr pyglue::Def get_chat_id_def = pyglue::def<get_chat_id>("get_chat_id", {"self"});
constexpr pyglue::Def send_message_def =
    pyglue::def<send_message>("send_message", {"self", pyglue::Str("msg"), pyglue::Int("chat_id")},
                              "send_message(self, msg: str, chat_id: int=TELEGRAM_CHAT_ID)");

const char kHelp[] =
    "\n"
    "    <Ostrel-Trader TelegramBot> Available commands:\"\n"
    "    1. /stop\n"
    "    2. /balance\n"
    "    3. /positions\n"
    "    4. /orders\n"
    "    5. /deals\n"
    "    6. /cancel_order\n"
    "    7. /cancel_orders\n"
    "    8. /send_order\n"
    "    9. /close_positions\n"
    "    10. /help\n"
    "    ";

}  // namespace

// The chat id slot must be filled before this runs, since the default of send_message is taken
// from it here.
void build_telegram_bot(pyglue::ModuleBody &body) {
    // The members' documentation texts carry no class name.
    pyglue::ClassBuilder cls(body, "TelegramBot", kHelp, false);
    cls.method(init_def);
    add_field_properties(cls);
    cls.method(close_def).method(get_updates_def).method(get_chat_id_def);
    // The default chat is the one this load took from the configuration,
    // held by the function itself.
    cls.method(send_message_def, {body.kept(kChatIdSlot)});
    cls.build();
}

}  // namespace ostrel_bot
