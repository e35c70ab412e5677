// The module body of bot: the library names, the configuration, the classes,
// the handlers and the module instance, whose constructor starts polling.
#include "pyglue/pyglue.hpp"

#include "bot.hpp"

namespace ostrel_bot {

namespace n {
const pyglue::Name updater{"updater"}, bot{"bot"}, send_message{"send_message"}, chat_id{"chat_id"},
    text{"text"}, token{"token"}, id{"id"}, args{"args"}, message{"message"}, msg{"msg"};
const pyglue::Name TELEGRAM_CHAT_ID{"TELEGRAM_CHAT_ID"}, TELEGRAM_TOKEN{"TELEGRAM_TOKEN"},
    TelegramBot{"TelegramBot"}, ExtBot{"ExtBot"}, close{"close"};
}  // namespace n

const pyglue::Keywords<2> chat_and_text{n::chat_id, n::text};
const pyglue::Keywords<1> by_token{n::token};

namespace {

const pyglue::Keywords chat_and_msg{n::chat_id, n::msg};

void run_as_main_program(pyglue::ModuleBody &m) {
    Ref chat_id = m.global(n::TELEGRAM_CHAT_ID);
    m.bind("chat_id", chat_id);
    Ref instance = m.global(n::bot);
    Ref where = pyglue::text("closing the bot after a failed send");
    try {
        Ref send = pyglue::getattr(instance, n::send_message);
        pyglue::call_kw(send, chat_and_msg, chat_id, pyglue::text("Yes I am here!"));
    } catch (pyglue::Error &) {
        // Polling runs on threads that would keep the process alive for
        // ever: stop it before the failure ends the program.
        try {
            pyglue::call_method(instance, n::close);
        } catch (pyglue::Error &close_error) {
            close_error.restore();
            PyErr_WriteUnraisable(where);
        }
        throw;
    }
    pyglue::call_method(instance, n::close);
    pyglue::print(pyglue::text("Closed."));
}

void body(pyglue::ModuleBody &m) {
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
        pyglue::ClassBuilder cls(m, "CustomedExtBot");
        cls.attr("__slots__", pyglue::steal(PyTuple_Pack(1, name_of(Field::ostrel_trader_status).get())));
        cls.build({m.global(n::ExtBot)});
    }

    m.step(6);
    build_handlers(m);

    m.step(7);
    {
        Ref configured = m.global(n::TELEGRAM_CHAT_ID);
        m.keep(kChatIdSlot, configured.is_none() ? configured.copy() : pyglue::to_int(configured));
    }
    build_telegram_bot(m);

    m.step(8);
    Ref token = m.global(n::TELEGRAM_TOKEN);
    try {
        // From here on the library may log or raise the token.
        install_masking(m, token);
        m.bind("bot", pyglue::call_kw(m.global(n::TelegramBot), by_token, token));

        m.step(9);
        if (pyglue::equal(m.name(), pyglue::text("__main__"))) run_as_main_program(m);
    } catch (pyglue::Error &e) {
        mask_error(m, e);
        remove_masking(m);
        throw;
    } catch (...) {
        remove_masking(m);
        throw;
    }
}

}  // namespace
}  // namespace ostrel_bot

PYGLUE_MODULE(bot, ostrel_bot::body)
