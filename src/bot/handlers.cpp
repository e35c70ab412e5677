// The chat command handlers: each serves only the configured chat, writes
// its request into the fields of the bot object (details first, the request
// flag last) and acknowledges it in the chat.
#include "pyglue/pyglue.hpp"

#include <optional>

#include "bot.hpp"

namespace ostrel_bot {
namespace {

namespace f {
const pyglue::Name ostrel_trader_status{"ostrel_trader_status"}, get_balance{"get_balance"},
    get_positions{"get_positions"}, get_orders{"get_orders"}, active_orders{"active_orders"},
    num_orders_displayed{"num_orders_displayed"}, get_deals{"get_deals"},
    num_deals_displayed{"num_deals_displayed"}, cancel_order{"cancel_order"},
    cancel_order_id{"cancel_order_id"}, gateway_name{"gateway_name"}, cancel_orders{"cancel_orders"},
    send_order{"send_order"}, order_string{"order_string"}, close_positions{"close_positions"},
    close_positions_gateway_name{"close_positions_gateway_name"};
}

namespace names {
const pyglue::Name effective_chat{"effective_chat"}, effective_message{"effective_message"}, id{"id"},
    args{"args"}, datetime{"datetime"}, now{"now"}, split{"split"}, comma{","}, filter{"-a"},
    terminated{"Terminated"};
}

// The chat id of the update when it is the configured chat; nothing when no
// chat is configured, the update has no chat, or it is another chat.
std::optional<py::object> served_chat(py::handle update) {
    py::handle configured = configured_chat_id();
    if (!configured || configured.is_none()) return std::nullopt;
    py::object chat = pyglue::getattr(update, names::effective_chat);
    if (chat.is_none()) return std::nullopt;
    py::object id = pyglue::getattr(chat, names::id);
    if (pyglue::not_equal(id, configured)) return std::nullopt;
    return id;
}

const pyglue::Keywords message_keywords{&n::chat_id, &n::text};

// What one handler call works with: the chat it answers and the bot object.
struct Request {
    py::object chat;
    py::object bot;

    void reply(py::handle text) const {
        py::object send = pyglue::getattr(bot, n::send_message);
        pyglue::call_kw(send, message_keywords, chat, text);
    }
    void set(const pyglue::Name &field, py::handle value) const { pyglue::setattr(bot, field, value); }
    py::object get(const pyglue::Name &field) const { return pyglue::getattr(bot, field); }
};

std::optional<Request> accept(pyglue::Args a) {
    std::optional<py::object> chat = served_chat(a[0]);
    if (!chat) return std::nullopt;
    return Request{std::move(*chat), pyglue::getattr(a[1], n::bot)};
}

// The local time now, in its default text form, read through the module's
// `datetime` when the reply is composed.
py::object stamp() { return pyglue::str_of(pyglue::call_method(global(names::datetime), names::now)); }

py::object stamped(std::initializer_list<py::handle> parts) {
    py::object text = pyglue::join({pyglue::text("["), stamp()});
    for (py::handle part : parts) text = pyglue::join({text, part});
    return text;
}

// The command's words.
py::list arguments(pyglue::Args a) {
    py::object args = pyglue::getattr(a[1], names::args);
    return py::reinterpret_steal<py::list>(pyglue::steal(PySequence_List(args.ptr())).release());
}

py::object repr_of(py::handle value) { return pyglue::steal(PyObject_Repr(value.ptr())); }

bool is_filter(py::handle arg) { return pyglue::equal(arg, names::filter); }

// int(arg); nothing when the conversion rejects it with a value error.
std::optional<py::object> count_of(py::handle arg) {
    PyObject *r = PyObject_CallOneArg(reinterpret_cast<PyObject *>(&PyLong_Type), arg.ptr());
    if (r) return pyglue::steal(r);
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw py::error_already_set();
    PyErr_Clear();
    return std::nullopt;
}

extern pyglue::Function echo_fn, stop_fn, balance_fn, positions_fn, orders_fn, deals_fn, cancel_orders_fn,
    cancel_order_fn, send_order_fn, close_positions_fn;

py::object usage(const Request &r, const pyglue::Function &fn) {
    r.reply(pyglue::text(fn.doc.c_str()));
    return py::none();
}

py::object echo(pyglue::Args a) {
    std::optional<Request> r = accept(a);
    if (!r) return py::none();
    // An edited message or a channel post has no `message`: answer from the
    // message the update carries, whatever its kind.
    py::object message = pyglue::getattr(a[0], names::effective_message);
    r->reply(pyglue::join({pyglue::text("[ECHO] "), pyglue::getattr(message, n::text)}));
    return py::none();
}

// The four handlers that take no arguments: one field, one stamped reply.
py::object one_field(pyglue::Args a, const pyglue::Name &field, py::handle value, const char *reply) {
    std::optional<Request> r = accept(a);
    if (!r) return py::none();
    r->set(field, value);
    r->reply(stamped({pyglue::text(reply)}));
    return py::none();
}

py::object stop(pyglue::Args a) {
    return one_field(a, f::ostrel_trader_status, names::terminated, "] Terminating Ostrel-Trader...");
}
py::object balance(pyglue::Args a) { return one_field(a, f::get_balance, Py_True, "] Fetching balance..."); }
py::object positions(pyglue::Args a) {
    return one_field(a, f::get_positions, Py_True, "] Fetching positions...");
}
py::object cancel_orders(pyglue::Args a) {
    return one_field(a, f::cancel_orders, Py_True, "] Canceling all active orders...");
}

py::object orders(pyglue::Args a) {
    std::optional<Request> r = accept(a);
    if (!r) return py::none();
    py::list args = arguments(a);
    r->reply(stamped({pyglue::text("] "), repr_of(args), pyglue::text("...")}));

    const size_t count = args.size();
    if (count > 2) return usage(*r, orders_fn);
    if (count == 2) {
        const bool first = is_filter(args[0]), second = is_filter(args[1]);
        if (first == second) return usage(*r, orders_fn);
        std::optional<py::object> n = count_of(first ? args[1] : args[0]);
        if (!n) return usage(*r, orders_fn);
        r->set(f::active_orders, Py_True);
        r->set(f::num_orders_displayed, *n);
    } else if (count == 1) {
        if (is_filter(args[0])) {
            r->set(f::active_orders, Py_True);
        } else {
            std::optional<py::object> n = count_of(args[0]);
            if (!n) return usage(*r, orders_fn);
            r->set(f::num_orders_displayed, *n);
        }
    }
    r->set(f::get_orders, Py_True);
    r->reply(stamped({pyglue::text("] Fetching orders (active_orders="),
                      pyglue::format_value(r->get(f::active_orders)), pyglue::text(", num_orders_displayed="),
                      pyglue::format_value(r->get(f::num_orders_displayed)), pyglue::text(")...")}));
    return py::none();
}

py::object deals(pyglue::Args a) {
    std::optional<Request> r = accept(a);
    if (!r) return py::none();
    py::list args = arguments(a);
    if (args.size() >= 2) return usage(*r, deals_fn);
    if (args.size() == 1) {
        std::optional<py::object> n = count_of(args[0]);
        if (!n) return usage(*r, deals_fn);
        r->set(f::num_deals_displayed, *n);
    }
    r->set(f::get_deals, Py_True);
    r->reply(stamped({pyglue::text("] Fetching deals (num_deals_displayed="),
                      pyglue::format_value(r->get(f::num_deals_displayed)), pyglue::text(")...")}));
    return py::none();
}

py::object cancel_order(pyglue::Args a) {
    std::optional<Request> r = accept(a);
    if (!r) return py::none();
    py::list args = arguments(a);
    if (args.size() != 2) return usage(*r, cancel_order_fn);
    py::object order_id = args[0], gateway_name = args[1];
    r->set(f::cancel_order_id, order_id);
    r->set(f::gateway_name, gateway_name);
    r->set(f::cancel_order, Py_True);
    r->reply(
        stamped({pyglue::text("] Canceling order: order_id="), pyglue::format_value(order_id),
                 pyglue::text(",gateway_name="), pyglue::format_value(gateway_name), pyglue::text("...")}));
    return py::none();
}

py::object send_order(pyglue::Args a) {
    std::optional<Request> r = accept(a);
    if (!r) return py::none();
    py::list args = arguments(a);
    if (args.size() != 1) return usage(*r, send_order_fn);
    py::object order_string = args[0];
    py::object parts = pyglue::call_method(order_string, names::split, names::comma);
    const Py_ssize_t count = PyObject_Length(parts.ptr());
    if (count < 0) throw py::error_already_set();
    if (count != 8) return usage(*r, send_order_fn);
    r->set(f::order_string, order_string);
    r->set(f::send_order, Py_True);
    r->reply(stamped({pyglue::text("] Send order ("), repr_of(args), pyglue::text(")...")}));
    return py::none();
}

py::object close_positions(pyglue::Args a) {
    std::optional<Request> r = accept(a);
    if (!r) return py::none();
    py::list args = arguments(a);
    if (args.size() >= 2) return usage(*r, close_positions_fn);
    if (args.size() == 1) r->set(f::close_positions_gateway_name, args[0]);
    r->set(f::close_positions, Py_True);
    r->reply(stamped({pyglue::text("] Closing positions...")}));
    return py::none();
}

// Each handler's documentation text is its usage text.
const std::initializer_list<pyglue::Param> kHandlerParams = {"update", "context"};

pyglue::Function echo_fn{"echo", "Echo command", kHandlerParams, echo};
pyglue::Function stop_fn{"stop", "/stop [no parameters]: Stop the engine", kHandlerParams, stop};
pyglue::Function balance_fn{"balance", "/balance [no parameters]: Fetch balance", kHandlerParams, balance};
pyglue::Function positions_fn{"positions", "/positions [no parameters]: Fetch positions of all gateways",
                              kHandlerParams, positions};
pyglue::Function orders_fn{"orders",
                           "/orders [parameters]: Fetch orders\n"
                           "- filter:str (optional) if \"-a\", only return alive orders\n"
                           "- n:int (optional) number of displayed records",
                           kHandlerParams, orders};
pyglue::Function deals_fn{"deals",
                          "/deals [parameters]: fetch done deals\n"
                          "- n:int (optional) number of displayed records",
                          kHandlerParams, deals};
pyglue::Function cancel_orders_fn{"cancel_orders", "/cancel_orders [no parameters]: cancel all active orders",
                                  kHandlerParams, cancel_orders};
pyglue::Function cancel_order_fn{"cancel_order",
                                 "/cancel_order [parameters]: cancel an active order\n"
                                 "- order_id: str, the id of the order\n"
                                 "- gateway_name: str, the name of the gateway",
                                 kHandlerParams, cancel_order};
pyglue::Function send_order_fn{"send_order",
                               "/send_order [parameters] send an order with string instruction:\n"
                               "- order_string: str, security_code, quantity, direction(l/s), offset(o/c),\n"
                               "                order_type(m/l/s), gateway_name, price(None),\n"
                               "                stop_price(None)",
                               kHandlerParams, send_order};
pyglue::Function close_positions_fn{"close_positions",
                                    "/close_positions [parameters]:\n"
                                    "- gateway_name: str, the name of the gateway",
                                    kHandlerParams, close_positions};

}  // namespace

void build_handlers(pyglue::ModuleBody &body) {
    for (pyglue::Function *fn : {&echo_fn, &stop_fn, &balance_fn, &positions_fn, &orders_fn, &deals_fn,
                                 &cancel_orders_fn, &cancel_order_fn, &send_order_fn, &close_positions_fn})
        body.bind(fn->name, pyglue::make_function(*fn, body.name()));
}

}  // namespace ostrel_bot
