// The chat command handlers: each serves only the configured chat, writes
// its request into the fields of the bot object (details first, the request
// flag last) and acknowledges it in the chat.
#include "pyglue/pyglue.hpp"

#include <optional>

#include "bot.hpp"

namespace ostrel_bot {

namespace n {
const pyglue::Name effective_chat{"effective_chat"}, effective_message{"effective_message"},
    edited_message{"edited_message"}, datetime{"datetime"}, now{"now"}, split{"split"};
}

namespace txt {
const pyglue::Name comma{","}, filter{"-a"}, terminated{"Terminated"};
}

namespace {

// Each handler's documentation text is its usage text.
namespace usage_text {
constexpr const char echo[] = "Echo command";
constexpr const char stop[] = "/stop [no parameters]: Stop the engine";
constexpr const char balance[] = "/balance [no parameters]: Fetch balance";
constexpr const char positions[] = "/positions [no parameters]: Fetch positions of all gateways";
constexpr const char orders[] =
    "/orders [parameters]: Fetch orders\n"
    "- filter:str (optional) if \"-a\", only return alive orders\n"
    "- n:int (optional) number of displayed records";
constexpr const char deals[] =
    "/deals [parameters]: fetch done deals\n"
    "- n:int (optional) number of displayed records";
constexpr const char cancel_orders[] = "/cancel_orders [no parameters]: cancel all active orders";
constexpr const char cancel_order[] =
    "/cancel_order [parameters]: cancel an active order\n"
    "- order_id: str, the id of the order\n"
    "- gateway_name: str, the name of the gateway";
constexpr const char send_order[] =
    "/send_order [parameters] send an order with string instruction:\n"
    "- order_string: str, security_code, quantity, direction(l/s), offset(o/c),\n"
    "                order_type(m/l/s), gateway_name, price(None),\n"
    "                stop_price(None)";
constexpr const char close_positions[] =
    "/close_positions [parameters]:\n"
    "- gateway_name: str, the name of the gateway";
}  // namespace usage_text

// The chat id of the update when it is the chat this load serves; nothing
// when no chat is configured, the update has no chat, or it is another chat.
std::optional<Ref> served_chat(const Module &m, PyObject *update) {
    // Held by a reference of our own across the reads below.
    Ref configured = m.kept(kChatIdSlot);
    if (configured.is_none()) return std::nullopt;
    Ref chat = pyglue::getattr(update, n::effective_chat);
    if (chat.is_none()) return std::nullopt;
    Ref id = pyglue::getattr(chat, n::id);
    if (pyglue::not_equal(id, configured)) return std::nullopt;
    return id;
}

// What one handler call works with: the chat it answers and the bot object.
struct Request {
    Ref chat;
    Ref bot;

    void reply(PyObject *text) const { send_text(bot, chat, text); }
    void reply(const char *text) const { reply(pyglue::text(text)); }
    void set(Field field, PyObject *value) const { pyglue::setattr(bot, name_of(field), value); }
    Ref get(Field field) const { return pyglue::getattr(bot, name_of(field)); }
};

enum class Edits { Answered, Ignored };

// The request of a handler call, when the chat gate lets it through. A
// command ignores edited messages: the library hands the edit of an old
// command to its route again, and running it again would repeat the request
// (place an order once more).
std::optional<Request> accept(const Module &m, PyObject *update, PyObject *context, Edits edits) {
    std::optional<Ref> chat = served_chat(m, update);
    if (!chat) return std::nullopt;
    if (edits == Edits::Ignored && !pyglue::getattr(update, n::edited_message).is_none()) return std::nullopt;
    return Request{std::move(*chat), pyglue::getattr(context, n::bot)};
}

std::optional<Request> command(const Module &m, PyObject *update, PyObject *context) {
    return accept(m, update, context, Edits::Ignored);
}

// "[<local time now>" followed by the parts; the time is read through the
// module's `datetime` when the reply is composed.
template <class... A>
Ref stamped(const Module &m, const A &...parts) {
    Ref stamp = pyglue::str_of(pyglue::call_method(m.global(n::datetime), n::now));
    return pyglue::join(pyglue::text("["), stamp, parts...);
}

// The command's words, as a list of their own.
Ref arguments(PyObject *context) {
    Ref args = pyglue::getattr(context, n::args);
    return pyglue::steal(PySequence_List(args));
}

Py_ssize_t count_of_list(PyObject *list) { return PyList_GET_SIZE(list); }
// An item of that list, held by a reference of its own.
Ref item(PyObject *list, Py_ssize_t i) { return pyglue::borrow(PyList_GET_ITEM(list, i)); }

bool is_filter(PyObject *arg) { return pyglue::equal(arg, txt::filter); }

// int(arg); nothing when the conversion rejects it with a value error.
std::optional<Ref> count_of(PyObject *arg) {
    try {
        return pyglue::call(reinterpret_cast<PyObject *>(&PyLong_Type), arg);
    } catch (pyglue::Error &e) {
        if (!e.matches(PyExc_ValueError)) throw;
        return std::nullopt;
    }
}

Ref usage(const Request &r, const char *text) {
    r.reply(text);
    return pyglue::none();
}

Ref echo(const Module &m, PyObject *update, PyObject *context) {
    std::optional<Request> r = accept(m, update, context, Edits::Answered);
    if (!r) return pyglue::none();
    // An edited message or a channel post has no `message`: answer from the
    // message the update carries, whatever its kind.
    Ref message = pyglue::getattr(update, n::effective_message);
    r->reply(pyglue::join(pyglue::text("[ECHO] "), pyglue::getattr(message, n::text)));
    return pyglue::none();
}

// The four handlers that take no arguments: one field, one stamped reply.
Ref one_field(const Module &m, PyObject *update, PyObject *context, Field field, PyObject *value,
              const char *reply) {
    std::optional<Request> r = command(m, update, context);
    if (!r) return pyglue::none();
    r->set(field, value);
    r->reply(stamped(m, pyglue::text(reply)));
    return pyglue::none();
}

Ref stop(const Module &m, PyObject *update, PyObject *context) {
    return one_field(m, update, context, Field::ostrel_trader_status, txt::terminated,
                     "] Terminating Ostrel-Trader...");
}
Ref balance(const Module &m, PyObject *update, PyObject *context) {
    return one_field(m, update, context, Field::get_balance, Py_True, "] Fetching balance...");
}
Ref positions(const Module &m, PyObject *update, PyObject *context) {
    return one_field(m, update, context, Field::get_positions, Py_True, "] Fetching positions...");
}
Ref cancel_orders(const Module &m, PyObject *update, PyObject *context) {
    return one_field(m, update, context, Field::cancel_orders, Py_True, "] Canceling all active orders...");
}

Ref orders(const Module &m, PyObject *update, PyObject *context) {
    std::optional<Request> r = command(m, update, context);
    if (!r) return pyglue::none();
    Ref args = arguments(context);
    r->reply(stamped(m, pyglue::text("] "), pyglue::repr_of(args), pyglue::text("...")));

    const Py_ssize_t count = count_of_list(args);
    if (count > 2) return usage(*r, usage_text::orders);
    if (count == 2) {
        Ref a = item(args, 0), b = item(args, 1);
        const bool first = is_filter(a), second = is_filter(b);
        if (first == second) return usage(*r, usage_text::orders);
        std::optional<Ref> n = count_of(first ? b : a);
        if (!n) return usage(*r, usage_text::orders);
        r->set(Field::active_orders, Py_True);
        r->set(Field::num_orders_displayed, *n);
    } else if (count == 1) {
        Ref only = item(args, 0);
        if (is_filter(only)) {
            r->set(Field::active_orders, Py_True);
        } else {
            std::optional<Ref> n = count_of(only);
            if (!n) return usage(*r, usage_text::orders);
            r->set(Field::num_orders_displayed, *n);
        }
    }
    r->set(Field::get_orders, Py_True);
    Ref active = pyglue::format_value(r->get(Field::active_orders));
    Ref shown = pyglue::format_value(r->get(Field::num_orders_displayed));
    r->reply(stamped(m, pyglue::text("] Fetching orders (active_orders="), active,
                     pyglue::text(", num_orders_displayed="), shown, pyglue::text(")...")));
    return pyglue::none();
}

Ref deals(const Module &m, PyObject *update, PyObject *context) {
    std::optional<Request> r = command(m, update, context);
    if (!r) return pyglue::none();
    Ref args = arguments(context);
    const Py_ssize_t count = count_of_list(args);
    if (count >= 2) return usage(*r, usage_text::deals);
    if (count == 1) {
        std::optional<Ref> n = count_of(item(args, 0));
        if (!n) return usage(*r, usage_text::deals);
        r->set(Field::num_deals_displayed, *n);
    }
    r->set(Field::get_deals, Py_True);
    Ref shown = pyglue::format_value(r->get(Field::num_deals_displayed));
    r->reply(stamped(m, pyglue::text("] Fetching deals (num_deals_displayed="), shown, pyglue::text(")...")));
    return pyglue::none();
}

Ref cancel_order(const Module &m, PyObject *update, PyObject *context) {
    std::optional<Request> r = command(m, update, context);
    if (!r) return pyglue::none();
    Ref args = arguments(context);
    if (count_of_list(args) != 2) return usage(*r, usage_text::cancel_order);
    Ref order_id = item(args, 0), gateway_name = item(args, 1);
    r->set(Field::cancel_order_id, order_id);
    r->set(Field::gateway_name, gateway_name);
    r->set(Field::cancel_order, Py_True);
    r->reply(stamped(m, pyglue::text("] Canceling order: order_id="), pyglue::format_value(order_id),
                     pyglue::text(",gateway_name="), pyglue::format_value(gateway_name),
                     pyglue::text("...")));
    return pyglue::none();
}

Ref send_order(const Module &m, PyObject *update, PyObject *context) {
    std::optional<Request> r = command(m, update, context);
    if (!r) return pyglue::none();
    Ref args = arguments(context);
    if (count_of_list(args) != 1) return usage(*r, usage_text::send_order);
    Ref order_string = item(args, 0);
    Ref parts = pyglue::call_method(order_string, n::split, txt::comma);
    const Py_ssize_t part_count = PyObject_Length(parts);
    if (part_count < 0) pyglue::fail();
    if (part_count != 8) return usage(*r, usage_text::send_order);
    r->set(Field::order_string, order_string);
    r->set(Field::send_order, Py_True);
    r->reply(stamped(m, pyglue::text("] Send order ("), pyglue::repr_of(args), pyglue::text(")...")));
    return pyglue::none();
}

Ref close_positions(const Module &m, PyObject *update, PyObject *context) {
    std::optional<Request> r = command(m, update, context);
    if (!r) return pyglue::none();
    Ref args = arguments(context);
    const Py_ssize_t count = count_of_list(args);
    if (count >= 2) return usage(*r, usage_text::close_positions);
    if (count == 1) r->set(Field::close_positions_gateway_name, item(args, 0));
    r->set(Field::close_positions, Py_True);
    r->reply(stamped(m, pyglue::text("] Closing positions...")));
    return pyglue::none();
}

template <auto F>
constexpr pyglue::Def handler(const char *name, const char *usage) {
    return pyglue::def<F>(name, {"update", "context"}, usage);
}

// In the order the module defines them.
constexpr pyglue::Def kHandlers[] = {
    handler<echo>("echo", usage_text::echo),
    handler<stop>("stop", usage_text::stop),
    handler<balance>("balance", usage_text::balance),
    handler<positions>("positions", usage_text::positions),
    handler<orders>("orders", usage_text::orders),
    handler<deals>("deals", usage_text::deals),
    handler<cancel_orders>("cancel_orders", usage_text::cancel_orders),
    handler<cancel_order>("cancel_order", usage_text::cancel_order),
    handler<send_order>("send_order", usage_text::send_order),
    handler<close_positions>("close_positions", usage_text::close_positions),
};

}  // namespace

void send_text(PyObject *bot, PyObject *chat, PyObject *message) {
    Ref send = pyglue::getattr(bot, n::send_message);
    pyglue::call_kw(send, chat_and_text, chat, message);
}

void build_handlers(pyglue::ModuleBody &body) {
    for (const pyglue::Def &def : kHandlers) body.bind(def.name, pyglue::make_function(body, def));
}

}  // namespace ostrel_bot
