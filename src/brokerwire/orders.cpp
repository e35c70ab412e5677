// Orders: placing and cancelling them, and the order callback with the
// placement hand-over, the order updates and the fill reports.

#include "pyglue/pyglue.hpp"

#include "brokerwire.hpp"

#include <utility>

namespace brokerwire {
namespace {

namespace n {
const pyglue::Name
    // CQGCEL
    CreateOrder{"CreateOrder"},
    Manual{"Manual"}, Place{"Place"}, Orders{"Orders"}, ItemByGuid{"ItemByGuid"}, Cancel{"Cancel"},
    Properties{"Properties"}, Value{"Value"}, Status{"Status"}, Timestamp{"Timestamp"}, Price{"Price"},
    Quantity{"Quantity"}, Order{"Order"}, GUID{"GUID"}, Id{"Id"}, otLimit{"otLimit"}, otMarket{"otMarket"},
    otStop{"otStop"}, osdBuy{"osdBuy"}, osdSell{"osdSell"}, ctAdded{"ctAdded"}, ctChanged{"ctChanged"},
    ctRemoved{"ctRemoved"}, fsNormal{"fsNormal"}, opGWStatus{"opGWStatus"}, opGUID{"opGUID"},
    opEventServerTimestamp{"opEventServerTimestamp"}, opAverageFillPrice{"opAverageFillPrice"},
    opFilledQuantity{"opFilledQuantity"},
    // module and host
    AssertMessage{"AssertMessage"}, OrderType{"OrderType"}, LIMIT{"LIMIT"}, MARKET{"MARKET"}, STOP{"STOP"},
    Direction{"Direction"}, LONG{"LONG"}, SHORT{"SHORT"}, datetime{"datetime"},
    convert_orderstatus_cqg2zq{"convert_orderstatus_cqg2zq"},
    get_cqg_symbol_from_zq_security{"get_cqg_symbol_from_zq_security"}, process_order{"process_order"},
    process_deal{"process_deal"},
    // BrokerWire and the host's order
    gateway{"gateway"}, GWAccountID{"GWAccountID"}, eventOrderPlaced{"eventOrderPlaced"},
    order_id{"order_id"}, get_instrument_from_cqg_symbol{"get_instrument_from_cqg_symbol"},
    get_account_from_gwaccountid{"get_account_from_gwaccountid"}, clear{"clear"}, set{"set"},
    is_set{"is_set"}, security{"security"}, order_type{"order_type"}, direction{"direction"},
    quantity{"quantity"}, price{"price"}, stop_price{"stop_price"},
    // time stamp parts
    year{"year"}, month{"month"}, day{"day"}, hour{"hour"}, minute{"minute"}, second{"second"},
    // mapping keys
    deal_id{"deal_id"}, updated_time{"updated_time"}, filled_avg_price{"filled_avg_price"},
    filled_quantity{"filled_quantity"}, status{"status"},
    // texts
    cqg_symbol{"cqg_symbol "}, not_subscribed{" has not been subscribed."},
    bad_type{"Unsupported order type "}, bad_side{"Unsupported order side "},
    placing_timeout{"Order placing timeout!\n"}, blank{" "}, no_id{"Order id can not be obtained!\n"},
    orderid{"orderid "}, not_by_algo{" is not placed by algo"};
}

[[noreturn]] void raise_value_error(py::handle message) {
    PyErr_SetObject(PyExc_ValueError, message.ptr());
    throw py::error_already_set();
}

// True when order.<field> == <Enum>.<member>, the field read anew.
bool field_is(py::handle order, const pyglue::Name &field, py::handle enumeration,
              const pyglue::Name &member) {
    return pyglue::equal(pyglue::getattr(order, field), pyglue::getattr(enumeration, member));
}

// The CQGCEL constant of the first host member that order.<field> equals
// (the field read anew for each test), else ValueError "<unsupported> <field>".
py::object map_field(py::handle order, const pyglue::Name &field, const pyglue::Name &enumeration,
                     std::initializer_list<std::pair<const pyglue::Name *, const pyglue::Name *>> table,
                     const pyglue::Name &unsupported) {
    py::object members = global(enumeration);
    for (const auto &[member, cqg] : table)
        if (field_is(order, field, members, *member)) return constant(*cqg);
    raise_value_error(pyglue::join({unsupported, pyglue::format_value(pyglue::getattr(order, field))}));
}

// A new dict of interned keys and values, in the order given.
py::object mapping(std::initializer_list<std::pair<const pyglue::Name *, py::handle>> items) {
    py::object result = pyglue::steal(PyDict_New());
    for (const auto &item : items)
        if (PyDict_SetItem(result.ptr(), item.first->get(), item.second.ptr()) < 0)
            throw py::error_already_set();
    return result;
}

py::object place_order(Args a) {
    py::handle self = a[0], order = a[1];
    py::object gateway = pyglue::getattr(self, n::gateway);
    py::object cqg_symbol =
        pyglue::call_method(gateway, n::get_cqg_symbol_from_zq_security, pyglue::getattr(order, n::security));
    py::object instrument = pyglue::call_method(self, n::get_instrument_from_cqg_symbol, cqg_symbol);
    if (instrument.is_none())
        raise_value_error(pyglue::join({n::cqg_symbol, pyglue::format_value(cqg_symbol), n::not_subscribed}));

    py::object cqg_type = map_field(
        order, n::order_type, n::OrderType,
        {{&n::LIMIT, &n::otLimit}, {&n::MARKET, &n::otMarket}, {&n::STOP, &n::otStop}}, n::bad_type);
    py::object cqg_side = map_field(order, n::direction, n::Direction,
                                    {{&n::LONG, &n::osdBuy}, {&n::SHORT, &n::osdSell}}, n::bad_side);

    py::object account = selected_account(self);

    // Market orders take five arguments, limit orders the price as well,
    // stop orders the price and then the stop price.
    py::object order_types = global(n::OrderType);
    py::object cqgCEL = cel(self);
    py::object created;
    if (field_is(order, n::order_type, order_types, n::MARKET)) {
        py::object quantity = pyglue::getattr(order, n::quantity);
        created =
            pyglue::call_method(cqgCEL, n::CreateOrder, cqg_type, instrument, account, quantity, cqg_side);
    } else if (field_is(order, n::order_type, order_types, n::LIMIT)) {
        py::object quantity = pyglue::getattr(order, n::quantity);
        py::object price = pyglue::getattr(order, n::price);
        created = pyglue::call_method(cqgCEL, n::CreateOrder, cqg_type, instrument, account, quantity,
                                      cqg_side, price);
    } else if (field_is(order, n::order_type, order_types, n::STOP)) {
        py::object quantity = pyglue::getattr(order, n::quantity);
        py::object price = pyglue::getattr(order, n::price);
        py::object stop_price = pyglue::getattr(order, n::stop_price);
        created = pyglue::call_method(cqgCEL, n::CreateOrder, cqg_type, instrument, account, quantity,
                                      cqg_side, price, stop_price);
    } else {
        // An order type that stopped matching since it was mapped.
        raise_value_error(
            pyglue::join({n::bad_type, pyglue::format_value(pyglue::getattr(order, n::order_type))}));
    }
    py::object dispatchedOrder = dispatch(created);
    pyglue::setattr(dispatchedOrder, n::Manual, py::int_(0));

    py::object placed = pyglue::getattr(self, n::eventOrderPlaced);
    pyglue::call_method(placed, n::clear);
    pyglue::call_method(dispatchedOrder, n::Place);
    const bool done = wait(placed);
    pyglue::call(global(n::AssertMessage), py::bool_(done),
                 pyglue::join({n::placing_timeout, pyglue::format_value(order), n::blank}));

    py::object taken = pyglue::getattr(self, n::order_id);
    pyglue::setattr(self, n::order_id, py::none());
    if (taken.is_none()) raise_value_error(pyglue::join({n::no_id, pyglue::format_value(order)}));
    return pyglue::expect_str(taken);
}

py::object cancel_order(Args a) {
    py::handle self = a[0], orderid = a[1];
    py::object found = pyglue::call_method(pyglue::getattr(cel(self), n::Orders), n::ItemByGuid, orderid);
    pyglue::call_method(found, n::Cancel);
    return py::none();
}

py::object OnOrderChanged(Args a) {
    py::handle self = a[0], changeType = a[1], cqgOrder = a[2], cqgFill = a[4], cqgError = a[5];
    if (!cqgError.is_none()) return py::none();

    py::object dispatchedOrder = dispatch(cqgOrder);
    py::object properties = dispatch(pyglue::getattr(dispatchedOrder, n::Properties));
    py::object gwStatus = pyglue::call(properties, constant(n::opGWStatus));
    py::object guid = pyglue::call(properties, constant(n::opGUID));
    py::object server_time =
        pyglue::getattr(pyglue::call(properties, constant(n::opEventServerTimestamp)), n::Value);
    py::object updated_time = to_the_second(server_time);
    py::object filled_avg_price =
        pyglue::getattr(pyglue::call(properties, constant(n::opAverageFillPrice)), n::Value);
    py::object filled_quantity =
        pyglue::getattr(pyglue::call(properties, constant(n::opFilledQuantity)), n::Value);
    py::object status =
        pyglue::call(global(n::convert_orderstatus_cqg2zq), pyglue::getattr(gwStatus, n::Value));
    py::object order_id = pyglue::getattr(guid, n::Value);

    if (pyglue::equal(changeType, constant(n::ctAdded))) {
        // The placement hand-over: the first order added while no placement
        // has been answered is the placed one; the slot is written before the
        // event is set.
        py::object placed = pyglue::getattr(self, n::eventOrderPlaced);
        if (pyglue::truth(pyglue::call_method(placed, n::is_set))) {
            print_line(pyglue::join({n::orderid, pyglue::format_value(order_id), n::not_by_algo}));
            return py::none();
        }
        pyglue::setattr(self, n::order_id, order_id);
        pyglue::call_method(placed, n::set);
    } else if (pyglue::equal(changeType, constant(n::ctChanged)) ||
               pyglue::equal(changeType, constant(n::ctRemoved))) {
        py::object update = mapping({{&n::order_id, order_id},
                                     {&n::updated_time, updated_time},
                                     {&n::filled_avg_price, filled_avg_price},
                                     {&n::filled_quantity, filled_quantity},
                                     {&n::status, status}});
        pyglue::call_method(pyglue::getattr(self, n::gateway), n::process_order, update);
    }

    if (pyglue::truth(cqgFill)) {
        py::object dispatchedFill = dispatch(cqgFill);
        if (pyglue::equal(pyglue::getattr(dispatchedFill, n::Status), constant(n::fsNormal))) {
            py::object fill_time = to_the_second(pyglue::getattr(dispatchedFill, n::Timestamp));
            py::object price = pyglue::getattr(dispatchedFill, n::Price);
            py::object quantity = pyglue::getattr(dispatchedFill, n::Quantity);
            py::object fill_order = pyglue::getattr(pyglue::getattr(dispatchedFill, n::Order), n::GUID);
            py::object deal_id = pyglue::getattr(dispatchedFill, n::Id);
            py::object deal = mapping({{&n::deal_id, deal_id},
                                       {&n::order_id, fill_order},
                                       {&n::updated_time, fill_time},
                                       {&n::filled_avg_price, price},
                                       {&n::filled_quantity, quantity}});
            pyglue::call_method(pyglue::getattr(self, n::gateway), n::process_deal, deal);
        }
    }
    return py::none();
}

}  // namespace

pyglue::Function place_order_fn{
    "place_order", "BrokerWire.place_order(self, order: Order) -> str", {"self", "order"}, place_order};
pyglue::Function cancel_order_fn{
    "cancel_order", "BrokerWire.cancel_order(self, orderid: str)", {"self", Str("orderid")}, cancel_order};
pyglue::Function OnOrderChanged_fn{
    "OnOrderChanged",
    "BrokerWire.OnOrderChanged(self, changeType, cqgOrder, oldProperties, cqgFill, cqgError)",
    {"self", "changeType", "cqgOrder", "oldProperties", "cqgFill", "cqgError"},
    OnOrderChanged};

}  // namespace brokerwire
