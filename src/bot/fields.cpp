// The sixteen request fields: their first values on the bot object and the
// properties of TelegramBot that read and write them there.
#include "pyglue/pyglue.hpp"

#include <array>
#include <utility>
#include <vector>

#include "bot.hpp"

namespace ostrel_bot {
namespace {

enum class Kind {
    Status,  // run-state text: exactly text
    Flag,    // stored as True or False
    Value,   // stored as given
};

struct Field {
    pyglue::Name name;
    Kind kind;
};

// In the order the constructor sets them.
const Field kFields[] = {
    {pyglue::Name{"ostrel_trader_status"}, Kind::Status},
    {pyglue::Name{"get_balance"}, Kind::Flag},
    {pyglue::Name{"get_positions"}, Kind::Flag},
    {pyglue::Name{"get_orders"}, Kind::Flag},
    {pyglue::Name{"active_orders"}, Kind::Flag},
    {pyglue::Name{"num_orders_displayed"}, Kind::Value},
    {pyglue::Name{"get_deals"}, Kind::Flag},
    {pyglue::Name{"num_deals_displayed"}, Kind::Value},
    {pyglue::Name{"cancel_order"}, Kind::Flag},
    {pyglue::Name{"cancel_order_id"}, Kind::Value},
    {pyglue::Name{"gateway_name"}, Kind::Value},
    {pyglue::Name{"cancel_orders"}, Kind::Flag},
    {pyglue::Name{"send_order"}, Kind::Flag},
    {pyglue::Name{"order_string"}, Kind::Value},
    {pyglue::Name{"close_positions"}, Kind::Flag},
    {pyglue::Name{"close_positions_gateway_name"}, Kind::Value},
};
constexpr size_t kCount = sizeof(kFields) / sizeof(kFields[0]);

// The class shows the properties in this order: num_orders_displayed before
// active_orders.
constexpr size_t kPropertyOrder[kCount] = {0, 1, 2, 3, 5, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

py::object first_value(size_t i) {
    switch (i) {
        case 0:
            return pyglue::text("Running");
        case 5:
        case 7:
            return py::int_(1);
        case 9:
        case 10:
        case 15:
            return py::none();
        case 13:
            return pyglue::text("");
        default:
            return py::bool_(false);
    }
}

// The bot object, reached through the instance's updater on every access.
py::object bot_object(py::handle self) { return pyglue::getattr(pyglue::getattr(self, n::updater), n::bot); }

template <size_t I>
py::object get_field(pyglue::Args a) {
    return pyglue::getattr(bot_object(a[0]), kFields[I].name);
}

template <size_t I>
py::object set_field(pyglue::Args a) {
    py::handle val = a[1];
    if (kFields[I].kind == Kind::Flag) val = pyglue::truth(val) ? Py_True : Py_False;
    pyglue::setattr(bot_object(a[0]), kFields[I].name, val);
    return py::none();
}

template <size_t... I>
constexpr std::array<pyglue::Body, kCount> getters(std::index_sequence<I...>) {
    return {&get_field<I>...};
}
template <size_t... I>
constexpr std::array<pyglue::Body, kCount> setters(std::index_sequence<I...>) {
    return {&set_field<I>...};
}
constexpr auto kGetters = getters(std::make_index_sequence<kCount>{});
constexpr auto kSetters = setters(std::make_index_sequence<kCount>{});

// The getter and setter functions, made once and shared by every load.
struct Accessors {
    std::vector<pyglue::Function> getters, setters;
};

Accessors &accessors() {
    static Accessors *made = [] {
        auto *acc = new Accessors;
        acc->getters.reserve(kCount);
        acc->setters.reserve(kCount);
        for (size_t i = 0; i < kCount; ++i) {
            const char *name = kFields[i].name.text();
            const bool text = kFields[i].kind == Kind::Status;
            acc->getters.emplace_back(name, std::string(name) + "(self)",
                                      std::initializer_list<pyglue::Param>{"self"}, kGetters[i]);
            acc->setters.emplace_back(name, std::string(name) + (text ? "(self, val: str)" : "(self, val)"),
                                      std::initializer_list<pyglue::Param>{
                                          "self", text ? pyglue::Str("val") : pyglue::Param("val")},
                                      kSetters[i]);
        }
        return acc;
    }();
    return *made;
}

}  // namespace

void add_field_properties(pyglue::ClassBuilder &cls) {
    Accessors &acc = accessors();
    for (size_t i : kPropertyOrder) cls.property(kFields[i].name.text(), acc.getters[i], acc.setters[i]);
}

void init_fields(py::handle bot_object) {
    for (size_t i = 0; i < kCount; ++i) pyglue::setattr(bot_object, kFields[i].name, first_value(i));
}

}  // namespace ostrel_bot
