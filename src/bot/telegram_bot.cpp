// TelegramBot: owns the updater, whose bot object carries the request
// fields; registers the routes, starts polling, sends the host's texts.
#include "pyglue/pyglue.hpp"

#include "bot.hpp"

namespace ostrel_bot {
namespace {

namespace names {
const pyglue::Name CustomedExtBot{"CustomedExtBot"}, Updater{"Updater"}, CommandHandler{"CommandHandler"},
    MessageHandler{"MessageHandler"}, Filters{"Filters"}, echo{"echo"}, token{"token"},
    use_context{"use_context"}, dispatcher{"dispatcher"}, add_handler{"add_handler"},
    start_polling{"start_polling"}, stop{"stop"}, text{"text"}, command{"command"},
    get_updates{"get_updates"}, updates{"updates"}, message{"message"}, from_user{"from_user"}, id{"id"},
    print{"print"};
}

// The command routes, in the order they are created; each command is also
// the name of its handler.
const char *const kCommands[] = {"stop",         "balance",       "positions",  "orders",         "deals",
                                 "cancel_order", "cancel_orders", "send_order", "close_positions"};

py::object updater_of(py::handle self) { return pyglue::getattr(self, n::updater); }
py::object bot_of(py::handle self) { return pyglue::getattr(updater_of(self), n::bot); }

py::object first_of(py::handle sequence) { return pyglue::steal(PySequence_GetItem(sequence.ptr(), 0)); }

const pyglue::Keywords by_token{&names::token}, updater_keywords{&names::use_context, &n::bot},
    message_keywords{&n::chat_id, &n::text};

py::object init(pyglue::Args a) {
    py::handle self = a[0], token = a[1];
    py::object bot_object = pyglue::call_kw(global(names::CustomedExtBot), by_token, token);
    py::object updater = pyglue::call_kw(global(names::Updater), updater_keywords, Py_True, bot_object);
    pyglue::setattr(self, n::updater, updater);
    init_fields(pyglue::getattr(updater, n::bot));

    py::object dispatcher = pyglue::getattr(updater, names::dispatcher);
    py::object command_handler = global(names::CommandHandler);
    std::vector<py::object> routes;
    for (const char *command : kCommands) {
        py::object handler = pyglue::module_global(globals().ptr(), pyglue::text(command).ptr());
        routes.push_back(pyglue::call(command_handler, pyglue::text(command), handler));
    }
    // Text that is not a command.
    py::object filters = global(names::Filters);
    py::object not_command = pyglue::steal(PyNumber_Invert(pyglue::getattr(filters, names::command).ptr()));
    py::object text_only =
        pyglue::steal(PyNumber_And(pyglue::getattr(filters, names::text).ptr(), not_command.ptr()));
    py::object echo_route = pyglue::call(global(names::MessageHandler), text_only, global(names::echo));

    pyglue::call_method(dispatcher, names::add_handler, echo_route);
    for (const py::object &route : routes) pyglue::call_method(dispatcher, names::add_handler, route);
    pyglue::call_method(updater, names::start_polling);
    return py::none();
}

py::object close(pyglue::Args a) {
    pyglue::call_method(updater_of(a[0]), names::stop);
    return py::none();
}

py::object print_line(py::handle value) {
    PyObject *print = PyDict_GetItemWithError(PyEval_GetBuiltins(), names::print.get());
    if (!print) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_NameError, "name 'print' is not defined");
        throw py::error_already_set();
    }
    return pyglue::call(print, value);
}

py::object get_updates(pyglue::Args a) {
    py::handle self = a[0];
    py::object updates = pyglue::call_method(bot_of(self), names::get_updates);
    pyglue::setattr(self, names::updates, updates);
    print_line(first_of(updates));
    return py::none();
}

py::object get_chat_id(pyglue::Args a) {
    py::handle self = a[0];
    pyglue::call_method(self, names::get_updates);
    py::object first = first_of(pyglue::getattr(self, names::updates));
    py::object user = pyglue::getattr(pyglue::getattr(first, names::message), names::from_user);
    return pyglue::getattr(user, names::id);
}

py::object send_message(pyglue::Args a) {
    py::handle self = a[0], msg = a[1], chat_id = a[2];
    py::object send = pyglue::getattr(bot_of(self), n::send_message);
    pyglue::call_kw(send, message_keywords, chat_id, msg);
    return py::none();
}

pyglue::Function init_fn{"__init__", "__init__(self, token: str)", {"self", pyglue::Str("token")}, init};
pyglue::Function close_fn{"close", "close(self)", {"self"}, close};
pyglue::Function get_updates_fn{"get_updates", "get_updates(self)", {"self"}, get_updates};
pyglue::Function get_chat_id_fn{"get_chat_id", "get_chat_id(self)", {"self"}, get_chat_id};
pyglue::Function send_message_fn{"send_message",
                                 "send_message(self, msg: str, chat_id: int=TELEGRAM_CHAT_ID)",
                                 {"self", pyglue::Str("msg"), pyglue::Int("chat_id")},
                                 send_message};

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

void build_telegram_bot(pyglue::ModuleBody &body) {
    pyglue::ClassBuilder cls(body.module(), "TelegramBot", kHelp);
    cls.method(init_fn);
    add_field_properties(cls);
    cls.method(close_fn).method(get_updates_fn).method(get_chat_id_fn);
    // The default chat is the one configured at load, kept with the method.
    cls.method(send_message_fn, {configured_chat_id()});
    cls.build();
}

}  // namespace ostrel_bot
