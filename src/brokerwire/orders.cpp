// Orders: placing and cancelling them, and the order callback with the
// placement hand-over, the order updates and the fill reports.

#include "pyglue/pyglue.hpp"

#include "brokerwire.hpp"

#include <initializer_list>
#include <utility>

namespace brokerwire {
namespace {

namespace n {
// Case matters here: Price and Quantity are read from CQG's fill, price and quantity from the
// host's order. Merging such a pair would break one of the two reads.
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
    Direction{"Direction"}, LONG{"LONG"}, SHORT{"SHORT"},
    convert_orderstatus_cqg2zq{"convert_orderstatus_cqg2zq"},
    get_cqg_symbol_from_zq_security{"get_cqg_symbol_from_zq_security"}, process_order{"process_order"},
    process_deal{"process_deal"},
    // BrokerWire and the host's order
    gateway{"gateway"}, eventOrderPlaced{"eventOrderPlaced"}, order_id{"order_id"},
    get_instrument_from_cqg_symbol{"get_instrument_from_cqg_symbol"}, clear{"clear"}, set{"set"},
    is_set{"is_set"}, security{"security"}, order_type{"order_type"}, direction{"direction"},
    quantity{"quantity"}, price{"price"}, stop_price{"stop_price"},
    // mapping keys
    deal_id{"deal_id"}, updated_time{"updated_time"}, filled_avg_price{"filled_avg_price"},
    filled_quantity{"filled_quantity"}, status{"status"};
}

namespace txt {
const pyglue::Name cqg_symbol{"cqg_symbol "}, not_subscribed{" has not been subscribed."},
    bad_type{"Unsupported order type "}, bad_side{"Unsupported order side "},
    placing_timeout{"Order placing timeout!\n"}, blank{" "}, no_id{"Order id can not be obtained!\n"},
    orderid{"orderid "}, not_by_algo{" is not placed by algo"};
}

// True when order.<field> == <Enum>.<member>: the field read anew, then the
// module's enumeration and its member.
bool field_is(const Module &m, PyObject *order, const pyglue::Name &field, const pyglue::Name &enumeration,
              const pyglue::Name &member) {
    // Each object is held in its own Ref until the comparison is over, since equality can run
    // Python code. The reads go field, enumeration, member, and the first one that fails decides
    // which error the caller sees.
    Ref value = pyglue::getattr(order, field);
    Ref members = m.global(enumeration);
    Ref wanted = pyglue::getattr(members, member);
    return pyglue::equal(value, wanted);
}

// The CQGCEL constant of the first host member that order.<field> equals
// (the field read anew for each test), else ValueError "<unsupported> <field>".
Ref map_field(const Module &m, PyObject *order, const pyglue::Name &field, const pyglue::Name &enumeration,
              std::initializer_list<std::pair<const pyglue::Name *, const pyglue::Name *>> table,
              const pyglue::Name &unsupported) {
    // Pairs are tried in table order and the CQGCEL constant is read only for the one that
    // matches. For a SHORT order, LONG is tested and fails, SHORT matches, and osdSell is
    // returned.
    for (const auto &[member, cqg] : table)
        if (field_is(m, order, field, enumeration, *member)) return constant(m, *cqg);
    // Reached only when no pair matched. The field is read once more for the message, so the text
    // shows its value at this moment.
    pyglue::raise(PyExc_ValueError,
                  pyglue::join(unsupported, pyglue::format_value(pyglue::getattr(order, field))));
}

// A new dict of interned keys and values, in the order given.
Ref mapping(std::initializer_list<std::pair<const pyglue::Name *, PyObject *>> items) {
    // The value pointers are borrowed from the caller, whose Refs must live until this returns;
    // PyDict_SetItem then takes references of its own for the dict.
    Ref result = pyglue::steal(PyDict_New());
    for (const auto &[key, value] : items) pyglue::check(PyDict_SetItem(result, *key, value));
    return result;
}

// Turns the asynchronous CQG placement into a blocking call that returns the order's GUID. It
// prepares the order, clears eventOrderPlaced, places the order and waits until OnOrderChanged has
// written self.order_id and set the event. The event and the slot belong to the object, not to one
// order, so the hand-over serves one placement at a time.
Ref place_order(const Module &m, PyObject *self, PyObject *order) {
    Ref gateway = pyglue::getattr(self, n::gateway);
    Ref security = pyglue::getattr(order, n::security);
    Ref cqg_symbol = pyglue::call_method(gateway, n::get_cqg_symbol_from_zq_security, security);
    // Called through self by name, so an override in a subclass is used. None means that no
    // instrument held by CQGCEL carries the symbol, and the call ends before any order is created.
    Ref instrument = pyglue::call_method(self, n::get_instrument_from_cqg_symbol, cqg_symbol);
    if (instrument.is_none())
        pyglue::raise(PyExc_ValueError,
                      pyglue::join(txt::cqg_symbol, pyglue::format_value(cqg_symbol), txt::not_subscribed));

    // Type and side are both mapped before CreateOrder, so an unsupported value raises ValueError
    // while nothing has yet been created at CQG.
    Ref cqg_type = map_field(m, order, n::order_type, n::OrderType,
                             {{&n::LIMIT, &n::otLimit}, {&n::MARKET, &n::otMarket}, {&n::STOP, &n::otStop}},
                             txt::bad_type);
    Ref cqg_side = map_field(m, order, n::direction, n::Direction,
                             {{&n::LONG, &n::osdBuy}, {&n::SHORT, &n::osdSell}}, txt::bad_side);

    Ref account = selected_account(self);

    // Market orders take five arguments, limit orders the price as well,
    // stop orders the price and then the stop price; the fields are read
    // before CQGCEL is.
    Ref created;
    // A LIMIT buy of 2 at 100 fails this test, passes the next one and becomes
    // CreateOrder(otLimit, instrument, account, 2, osdBuy, 100).
    if (field_is(m, order, n::order_type, n::OrderType, n::MARKET)) {
        Ref quantity = pyglue::getattr(order, n::quantity);
        Ref cqgCEL = cel(self);
        created =
            pyglue::call_method(cqgCEL, n::CreateOrder, cqg_type, instrument, account, quantity, cqg_side);
    } else if (field_is(m, order, n::order_type, n::OrderType, n::LIMIT)) {
        Ref quantity = pyglue::getattr(order, n::quantity);
        Ref price = pyglue::getattr(order, n::price);
        Ref cqgCEL = cel(self);
        created = pyglue::call_method(cqgCEL, n::CreateOrder, cqg_type, instrument, account, quantity,
                                      cqg_side, price);
    } else if (field_is(m, order, n::order_type, n::OrderType, n::STOP)) {
        Ref quantity = pyglue::getattr(order, n::quantity);
        Ref price = pyglue::getattr(order, n::price);
        Ref stop_price = pyglue::getattr(order, n::stop_price);
        Ref cqgCEL = cel(self);
        created = pyglue::call_method(cqgCEL, n::CreateOrder, cqg_type, instrument, account, quantity,
                                      cqg_side, price, stop_price);
    } else {
        // An order type that stopped matching since it was mapped.
        pyglue::raise(
            PyExc_ValueError,
            pyglue::join(txt::bad_type, pyglue::format_value(pyglue::getattr(order, n::order_type))));
    }
    // Manual and Place are used on the dispatched object, not on the raw result of CreateOrder,
    // and Manual is set before the order goes out.
    Ref dispatchedOrder = dispatch(m, created);
    pyglue::setattr(dispatchedOrder, n::Manual, pyglue::integer(0));

    Ref placed = pyglue::getattr(self, n::eventOrderPlaced);
    // The clear must come before Place. An event still set from the previous placement would end
    // the wait at once and make OnOrderChanged treat the new order as a foreign one; a clear after
    // Place could wipe out an answer that had already arrived.
    pyglue::call_method(placed, n::clear);
    pyglue::call_method(dispatchedOrder, n::Place);
    const bool done = wait(m, placed);
    {
        // AssertMessage(done, message): the callee, then the message.
        Ref assert_message = m.global(n::AssertMessage);
        // The message is built on every placement, successful or not, because it is an argument of
        // AssertMessage; formatting the order must therefore work in the normal case too.
        Ref message = pyglue::join(txt::placing_timeout, pyglue::format_value(order), txt::blank);
        pyglue::call(assert_message, pyglue::boolean(done), message);
    }

    // The slot is read and emptied in one go, before the test, so that a later placement cannot
    // return this order's id. If it is still None, whether or not AssertMessage let a timeout
    // pass, the caller gets a ValueError instead of an id.
    Ref taken = pyglue::getattr(self, n::order_id);
    pyglue::setattr(self, n::order_id, Py_None);
    if (taken.is_none())
        pyglue::raise(PyExc_ValueError, pyglue::join(txt::no_id, pyglue::format_value(order)));
    return pyglue::expect_str(taken);
}

// Takes the GUID that place_order returned. It returns once Cancel has been called and does not
// wait for the result; the order's changed status reaches the host through OnOrderChanged.
Ref cancel_order(const Module &, PyObject *self, PyObject *orderid) {
    Ref found = pyglue::call_method(pyglue::getattr(cel(self), n::Orders), n::ItemByGuid, orderid);
    pyglue::call_method(found, n::Cancel);
    return pyglue::none();
}

// Handles one order event in two independent parts: the change type decides between the placement
// hand-over and an order update, then a fill, if there is one, is reported as a deal. One event
// can thus lead to process_order followed by process_deal.
Ref OnOrderChanged(const Module &m, PyObject *self, PyObject *changeType, PyObject *cqgOrder, PyObject *,
                   PyObject *cqgFill, PyObject *cqgError) {
    // An event that carries an error is dropped before anything is read from it: it neither
    // completes a placement nor reaches the gateway.
    if (cqgError != Py_None) return pyglue::none();

    Ref constants = m.kept(kConstants);
    // properties(<constant>): the constant read, then the call.
    const auto property = [&](PyObject *properties, const pyglue::Name &name) {
        // The properties object is itself called with the constant and returns a property object;
        // the actual data is in that object's Value, which is read separately.
        Ref key = pyglue::getattr(constants, name);
        return pyglue::call(properties, key);
    };
    Ref dispatchedOrder = dispatch(m, cqgOrder);
    Ref properties = dispatch(m, pyglue::getattr(dispatchedOrder, n::Properties));
    // These properties are read for every change type, although the ctAdded branch uses only the
    // GUID. An exception in any of the reads or conversions leaves the callback before the
    // hand-over or the update.
    Ref gwStatus = property(properties, n::opGWStatus);
    Ref guid = property(properties, n::opGUID);
    Ref server_time = pyglue::getattr(property(properties, n::opEventServerTimestamp), n::Value);
    Ref updated_time = to_the_second(m, server_time);
    Ref filled_avg_price = pyglue::getattr(property(properties, n::opAverageFillPrice), n::Value);
    Ref filled_quantity = pyglue::getattr(property(properties, n::opFilledQuantity), n::Value);
    // convert_orderstatus_cqg2zq(gwStatus.Value): the callee first.
    Ref convert = m.global(n::convert_orderstatus_cqg2zq);
    Ref gw_status_value = pyglue::getattr(gwStatus, n::Value);
    Ref status = call_convert_orderstatus_cqg2zq(m, convert, constants, gw_status_value);
    Ref order_id = pyglue::getattr(guid, n::Value);

    const auto change_is = [&](const pyglue::Name &name) {
        Ref kind = pyglue::getattr(constants, name);
        return pyglue::equal(changeType, kind);
    };
    if (change_is(n::ctAdded)) {
        // The placement hand-over: the first order added while no placement
        // has been answered is the placed one; the slot is written before the
        // event is set.
        Ref placed = pyglue::getattr(self, n::eventOrderPlaced);
        // A set event means that no placement is waiting. After place_order clears it, added order
        // A fills the slot and sets the event; if B is added next, it finds the event set and is
        // only printed. The return also skips the fill part below.
        if (pyglue::truth(pyglue::call_method(placed, n::is_set))) {
            Ref print = builtin_print();
            print_line(print, pyglue::join(txt::orderid, pyglue::format_value(order_id), txt::not_by_algo));
            return pyglue::none();
        }
        pyglue::setattr(self, n::order_id, order_id);
        pyglue::call_method(placed, n::set);
    } else if (change_is(n::ctChanged) || change_is(n::ctRemoved)) {
        Ref gateway = pyglue::getattr(self, n::gateway);
        // The update carries the order's current values as read above, not the difference from the
        // old properties. Its order_id is the GUID that place_order returned, which lets the host
        // find the order.
        Ref update = mapping({{&n::order_id, order_id},
                              {&n::updated_time, updated_time},
                              {&n::filled_avg_price, filled_avg_price},
                              {&n::filled_quantity, filled_quantity},
                              {&n::status, status}});
        pyglue::call_method(gateway, n::process_order, update);
    }

    // Tested for every change type that gets this far, not only for ctChanged; None is false in
    // Python, so an event without a fill ends here.
    if (pyglue::truth(cqgFill)) {
        Ref dispatchedFill = dispatch(m, cqgFill);
        Ref fill_status = pyglue::getattr(dispatchedFill, n::Status);
        Ref normal = pyglue::getattr(constants, n::fsNormal);
        // Fills with any status other than fsNormal are passed over without a report.
        if (pyglue::equal(fill_status, normal)) {
            Ref fill_time = to_the_second(m, pyglue::getattr(dispatchedFill, n::Timestamp));
            Ref price = pyglue::getattr(dispatchedFill, n::Price);
            Ref quantity = pyglue::getattr(dispatchedFill, n::Quantity);
            Ref fill_order = pyglue::getattr(pyglue::getattr(dispatchedFill, n::Order), n::GUID);
            Ref deal_id = pyglue::getattr(dispatchedFill, n::Id);
            Ref gateway = pyglue::getattr(self, n::gateway);
            // The keys resemble those of the order update, but the values belong to this single
            // fill: a fill of 2 at 100 gives filled_quantity 2 and filled_avg_price 100, whatever
            // the order has filled before. The order_id comes from the fill's own Order, and the
            // status key is left out.
            Ref deal = mapping({{&n::deal_id, deal_id},
                                {&n::order_id, fill_order},
                                {&n::updated_time, fill_time},
                                {&n::filled_avg_price, price},
                                {&n::filled_quantity, quantity}});
            pyglue::call_method(gateway, n::process_deal, deal);
        }
    }
    return pyglue::none();
}

}  // namespace

// The signature text promises a str, which place_order backs by passing the id through expect_str.
constinit const pyglue::Def place_order_def = pyglue::def<place_order>(
    "place_order", {"self", "order"}, "BrokerWire.place_order(self, order: Order) -> str");
constinit const pyglue::Def cancel_order_def =
    pyglue::def<cancel_order>("cancel_order", {"self", pyglue::Str("orderid", true)});
// The handler ignores oldProperties, but the parameter must keep its place, or cqgFill and
// cqgError would receive the wrong positional arguments.
constinit const pyglue::Def OnOrderChanged_def = pyglue::def<OnOrderChanged>(
    "OnOrderChanged", {"self", "changeType", "cqgOrder", "oldProperties", "cqgFill", "cqgError"});

}  // namespace brokerwire
