// The module body of bot: the library names, the configuration, the classes,
// the handlers and the module instance, whose constructor starts polling.
#include "pyglue/pyglue.hpp"

#include "bot.hpp"

namespace ostrel_bot {

namespace n {
const pyglue::Name updater{"updater"}, bot{"bot"}, send_message{"send_message"}, chat_id{"chat_id"},
    text{"text"};
}

namespace {
PyObject *module_dict = nullptr;      // of the latest load, kept for the process
PyObject *chat_id_at_load = nullptr;  // the converted TELEGRAM_CHAT_ID of that load

namespace names {
const pyglue::Name TELEGRAM_CHAT_ID{"TELEGRAM_CHAT_ID"}, TELEGRAM_TOKEN{"TELEGRAM_TOKEN"},
    TelegramBot{"TelegramBot"}, ExtBot{"ExtBot"}, token{"token"}, msg{"msg"}, close{"close"}, print{"print"};
}

void replace(PyObject *&slot, PyObject *value) {
    Py_XINCREF(value);
    Py_XSETREF(slot, value);
}

const pyglue::Keywords send_keywords{&n::chat_id, &names::msg}, by_token{&names::token};

void run_as_main_program(pyglue::ModuleBody &m) {
    py::object chat_id = global(names::TELEGRAM_CHAT_ID);
    m.bind("chat_id", chat_id);
    py::object instance = global(n::bot);
    try {
        py::object send = pyglue::getattr(instance, n::send_message);
        pyglue::call_kw(send, send_keywords, chat_id, pyglue::text("Yes I am here!"));
    } catch (py::error_already_set &e) {
        // Polling runs on threads that would keep the process alive for
        // ever: stop it before the failure ends the program.
        try {
            pyglue::call_method(instance, names::close);
        } catch (py::error_already_set &close_error) {
            close_error.discard_as_unraisable("closing the bot after a failed send");
        }
        throw;
    }
    pyglue::call_method(instance, names::close);
    py::object print = pyglue::borrow(PyDict_GetItemWithError(PyEval_GetBuiltins(), names::print.get()));
    if (!print) throw py::error_already_set();
    pyglue::call(print, pyglue::text("Closed."));
}

void body(pyglue::ModuleBody &m) {
    replace(module_dict, PyModule_GetDict(m.module().ptr()));

    m.step(1);
    m.import_from("datetime", "datetime");
    m.step(2);
    m.import_from("telegram", "Update");
    m.step(3);
    for (const char *name :
         {"Updater", "ExtBot", "CallbackContext", "CommandHandler", "MessageHandler", "Filters"})
        m.import_from("telegram.ext", name);
    m.step(4);
    m.import_from("ostrel_trader_config", "TELEGRAM_TOKEN");
    m.import_from("ostrel_trader_config", "TELEGRAM_CHAT_ID");

    m.step(5);
    {
        // The library's bot, with one slot for the engine's run state; the
        // other request fields live in its attribute dictionary.
        pyglue::ClassBuilder cls(m.module(), "CustomedExtBot");
        py::tuple slots(1);
        PyTuple_SET_ITEM(slots.ptr(), 0, pyglue::text("ostrel_trader_status").release().ptr());
        cls.attr("__slots__", slots);
        cls.build({global(names::ExtBot)});
    }

    m.step(6);
    build_handlers(m);

    m.step(7);
    {
        py::object configured = global(names::TELEGRAM_CHAT_ID);
        py::object chat_id = configured.is_none() ? configured : pyglue::to_int_or_raise(configured);
        replace(chat_id_at_load, chat_id.ptr());
    }
    build_telegram_bot(m);

    m.step(8);
    py::object instance =
        pyglue::call_kw(global(names::TelegramBot), by_token, global(names::TELEGRAM_TOKEN));
    m.bind("bot", instance);

    m.step(9);
    if (pyglue::equal(m.name(), pyglue::text("__main__"))) run_as_main_program(m);
}

}  // namespace

py::handle globals() { return module_dict; }

py::object global(const pyglue::Name &name) { return pyglue::module_global(module_dict, name.get()); }

py::handle configured_chat_id() { return chat_id_at_load; }

}  // namespace ostrel_bot

PYGLUE_MODULE(bot, ostrel_bot::body)
