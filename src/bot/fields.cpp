// The sixteen request fields: their names and first values on the bot
// object, and the properties of TelegramBot that read and write them there.
#include "pyglue/pyglue.hpp"

#include <array>
#include <utility>

#include "bot.hpp"

namespace ostrel_bot {
namespace {

enum class Kind {
    Status,  // run-state text: exactly text
    Flag,    // stored as True or False
    Value,   // stored as given
};

// A field's value at construction.
struct First {
    enum Type { Text, False, Count, Nothing } type;
    const char *text = nullptr;
    long long count = 0;

    Ref make() const {
        switch (type) {
            case Text:
                return pyglue::text(text);
            case False:
                return pyglue::boolean(false);
            case Count:
                return pyglue::integer(count);
            case Nothing:
                break;
        }
        return pyglue::none();
    }
};

constexpr First text(const char *value) { return {First::Text, value}; }
constexpr First count(long long value) { return {First::Count, nullptr, value}; }
constexpr First kFalse{First::False};
constexpr First kNone{First::Nothing};

struct FieldInfo {
    pyglue::Name name;
    Kind kind;
    First first;
};

// In the order of Field, which is the order the constructor sets them.
constinit const FieldInfo kFields[] = {
    {pyglue::Name{"ostrel_trader_status"}, Kind::Status, text("Running")},
    {pyglue::Name{"get_balance"}, Kind::Flag, kFalse},
    {pyglue::Name{"get_positions"}, Kind::Flag, kFalse},
    {pyglue::Name{"get_orders"}, Kind::Flag, kFalse},
    {pyglue::Name{"active_orders"}, Kind::Flag, kFalse},
    {pyglue::Name{"num_orders_displayed"}, Kind::Value, count(1)},
    {pyglue::Name{"get_deals"}, Kind::Flag, kFalse},
    {pyglue::Name{"num_deals_displayed"}, Kind::Value, count(1)},
    {pyglue::Name{"cancel_order"}, Kind::Flag, kFalse},
    {pyglue::Name{"cancel_order_id"}, Kind::Value, kNone},
    {pyglue::Name{"gateway_name"}, Kind::Value, kNone},
    {pyglue::Name{"cancel_orders"}, Kind::Flag, kFalse},
    {pyglue::Name{"send_order"}, Kind::Flag, kFalse},
    {pyglue::Name{"order_string"}, Kind::Value, text("")},
    {pyglue::Name{"close_positions"}, Kind::Flag, kFalse},
    {pyglue::Name{"close_positions_gateway_name"}, Kind::Value, kNone},
};
static_assert(sizeof(kFields) / sizeof(kFields[0]) == kFieldCount, "one entry per field");

// The class shows the properties in this order: num_orders_displayed before
// active_orders.
constexpr size_t kPropertyOrder[kFieldCount] = {0, 1, 2, 3, 5, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

template <size_t I>
Ref get_field(const Module &, PyObject *self) {
    return pyglue::getattr(bot_object(self), kFields[I].name);
}

template <size_t I>
Ref set_field(const Module &, PyObject *self, PyObject *val) {
    PyObject *value = val;
    if (kFields[I].kind == Kind::Flag) value = pyglue::truth(val) ? Py_True : Py_False;
    pyglue::setattr(bot_object(self), kFields[I].name, value);
    return pyglue::none();
}

// "ostrel_trader_status(self)", and "ostrel_trader_status(self, val: str)"
// or "get_balance(self, val)" for the setters.
template <size_t... I>
std::array<pyglue::Def, kFieldCount> getter_defs(std::index_sequence<I...>) {
    return {pyglue::def<get_field<I>>(kFields[I].name.text(), {"self"})...};
}
template <size_t... I>
std::array<pyglue::Def, kFieldCount> setter_defs(std::index_sequence<I...>) {
    return {pyglue::def<set_field<I>>(
        kFields[I].name.text(),
        {"self", kFields[I].kind == Kind::Status ? pyglue::Str("val") : pyglue::Param("val")})...};
}
const std::array<pyglue::Def, kFieldCount> kGetters = getter_defs(std::make_index_sequence<kFieldCount>{});
const std::array<pyglue::Def, kFieldCount> kSetters = setter_defs(std::make_index_sequence<kFieldCount>{});

}  // namespace

const pyglue::Name &name_of(Field field) { return kFields[static_cast<size_t>(field)].name; }

Ref bot_object(PyObject *self) { return pyglue::getattr(pyglue::getattr(self, n::updater), n::bot); }

void add_field_properties(pyglue::ClassBuilder &cls) {
    for (size_t i : kPropertyOrder) cls.property(kFields[i].name.text(), kGetters[i], kSetters[i]);
}

void init_fields(PyObject *bot_object) {
    for (const FieldInfo &field : kFields) pyglue::setattr(bot_object, field.name, field.first.make());
}

}  // namespace ostrel_bot
