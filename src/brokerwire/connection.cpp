// BrokerWire: construction, binding to the host's gateway, log-on and
// log-off, and the callbacks that report connection states and data errors.

#include "pyglue/pyglue.hpp"

#include "brokerwire.hpp"

namespace brokerwire {
namespace {

namespace n {
const pyglue::Name threading{"threading"}, Event{"Event"}, AccountBalance{"AccountBalance"},
    AssertMessage{"AssertMessage"}, eventGatewayIsUp{"eventGatewayIsUp"},
    eventGatewayIsDown{"eventGatewayIsDown"}, eventAccountIsReady{"eventAccountIsReady"},
    eventOrderPlaced{"eventOrderPlaced"}, eventQuoteDone{"eventQuoteDone"},
    eventOrderbookDone{"eventOrderbookDone"}, eventBarDone{"eventBarDone"},
    subscribe_bars_data{"subscribe_bars_data"}, account_balance{"account_balance"}, positions{"positions"},
    order_id{"order_id"}, comHarbor{"comHarbor"}, gateway{"gateway"}, GWAccountID{"GWAccountID"},
    GWAccountName{"GWAccountName"}, get_account_from_gwaccountid{"get_account_from_gwaccountid"},
    GWLogon{"GWLogon"}, GWLogoff{"GWLogoff"}, set{"set"}, clear{"clear"}, Code{"Code"},
    Description{"Description"}, csConnectionUp{"csConnectionUp"}, csConnectionDown{"csConnectionDown"};
}

// The fixed texts of this file, made once.
namespace txt {
const pyglue::Name connecting{"Connecting to GW"}, waiting{"Waiting for GW connection..."},
    connect_timeout{"GW connection timeout!"}, logoff{"Logoff from GW"},
    disconnect_timeout{"GW disconnection timeout!"}, logged_off{"Successfully logoff account "},
    logged_off_id{"Successfully logoff account id "}, up{"GW connection is UP!"},
    down{"GW connection is DOWN!"}, data_status{"DataConnectionStatus="},
    data_error{"OnDataError: Code: {} Description: {}"};
}

// The completion events, in the order __init__ makes them.
const pyglue::Name *const kEvents[] = {&n::eventGatewayIsUp, &n::eventGatewayIsDown, &n::eventAccountIsReady,
                                       &n::eventOrderPlaced, &n::eventQuoteDone,     &n::eventOrderbookDone,
                                       &n::eventBarDone};

void call_event(py::handle self, const pyglue::Name &event, const pyglue::Name &action) {
    pyglue::call_method(pyglue::getattr(self, event), action);
}

// Waits for the event at most TIMEOUT seconds; AssertMessage with the result.
void wait_or_raise(py::handle self, const pyglue::Name &event, const pyglue::Name &message) {
    const bool done = wait(pyglue::getattr(self, event));
    pyglue::call(global(n::AssertMessage), py::bool_(done), message);
}

py::object init(Args a) {
    py::handle self = a[0];
    py::object Event = pyglue::getattr(global(n::threading), n::Event);
    for (const pyglue::Name *event : kEvents) pyglue::setattr(self, *event, pyglue::call(Event));
    pyglue::setattr(self, n::subscribe_bars_data, py::dict());
    pyglue::setattr(self, n::account_balance, pyglue::call(global(n::AccountBalance)));
    pyglue::setattr(self, n::positions, py::list());
    pyglue::setattr(self, n::order_id, py::none());
    return py::none();
}

py::object Init(Args a) {
    py::handle self = a[0], gateway = a[1];
    py::object comHarbor = pyglue::getattr(gateway, n::comHarbor);
    pyglue::setattr(self, n::comHarbor, comHarbor);
    pyglue::setattr(self, n::gateway, gateway);
    return py::none();
}

// Once the gateway has been reported up, a Logon returns as soon as GWLogon
// has; a down report clears eventGatewayIsUp, so that a Logon after it
// waits for the gateway to come up again.
py::object Logon(Args a) {
    py::handle self = a[0], user_name = a[1], password = a[2];
    trace(txt::connecting);
    pyglue::call_method(cel(self), n::GWLogon, user_name, password);
    trace(txt::waiting);
    wait_or_raise(self, n::eventGatewayIsUp, txt::connect_timeout);
    return py::none();
}

py::object Logoff(Args a) {
    py::handle self = a[0];
    trace(txt::logoff);
    py::object account_id = pyglue::getattr(self, n::GWAccountID);
    py::object account = selected_account(self);
    call_event(self, n::eventGatewayIsDown, n::clear);
    pyglue::call_method(cel(self), n::GWLogoff);
    wait_or_raise(self, n::eventGatewayIsDown, txt::disconnect_timeout);
    // An account that CQGCEL no longer lists is named by its id.
    if (account.is_none())
        trace(pyglue::join({txt::logged_off_id, pyglue::str_of(account_id)}));
    else
        trace(pyglue::join({txt::logged_off, pyglue::str_of(pyglue::getattr(account, n::GWAccountName))}));
    return py::none();
}

py::object OnDataError(Args a) {
    py::handle cqgError = a[1];
    if (cqgError.is_none()) return py::none();
    py::object dispatchedError = dispatch(cqgError);
    py::object code = pyglue::getattr(dispatchedError, n::Code);
    py::object description = pyglue::getattr(dispatchedError, n::Description);
    trace(pyglue::format(txt::data_error, {code, description}));
    return py::none();
}

py::object OnGWConnectionStatusChanged(Args a) {
    py::handle self = a[0], connectionStatus = a[1];
    if (pyglue::equal(connectionStatus, constant(n::csConnectionUp))) {
        trace(txt::up);
        call_event(self, n::eventGatewayIsUp, n::set);
    }
    if (pyglue::equal(connectionStatus, constant(n::csConnectionDown))) {
        trace(txt::down);
        call_event(self, n::eventGatewayIsUp, n::clear);
        call_event(self, n::eventGatewayIsDown, n::set);
    }
    return py::none();
}

py::object OnDataConnectionStatusChanged(Args a) {
    print_line(pyglue::join({txt::data_status, pyglue::str_of(a[1])}));
    return py::none();
}

#define CONNECTION_STATES                                         \
    "\n\n"                                                        \
    "CQGCEL's connection states:\n"                               \
    "csConnectionUp (0): Connection is up.\n"                     \
    "csConnectionDelayed (1): Connection is delayed.\n"           \
    "csConnectionDown (2): Connection is down.\n"                 \
    "csConnectionTrouble (3): Trouble with Gateway connection.\n" \
    "csConnectionNotLoggedOn (4): Connected but not logged on Gateway."

}  // namespace

pyglue::Function init_fn{"__init__", "BrokerWire.__init__(self)", {"self"}, init};
pyglue::Function Init_fn{"Init", "BrokerWire.Init(self, gateway: BaseGateway)", {"self", "gateway"}, Init};
pyglue::Function Logon_fn{"Logon",
                          "BrokerWire.Logon(self, user_name: str, password: str)",
                          {"self", Str("user_name"), Str("password")},
                          Logon};
pyglue::Function Logoff_fn{"Logoff", "BrokerWire.Logoff(self)", {"self"}, Logoff};
pyglue::Function OnDataError_fn{"OnDataError",
                                "BrokerWire.OnDataError(self, cqgError, errorDescription)",
                                {"self", "cqgError", "errorDescription"},
                                OnDataError};
pyglue::Function OnGWConnectionStatusChanged_fn{
    "OnGWConnectionStatusChanged",
    "BrokerWire.OnGWConnectionStatusChanged(self, connectionStatus)" CONNECTION_STATES,
    {"self", "connectionStatus"},
    OnGWConnectionStatusChanged};
pyglue::Function OnDataConnectionStatusChanged_fn{
    "OnDataConnectionStatusChanged",
    "BrokerWire.OnDataConnectionStatusChanged(self, newStatus)" CONNECTION_STATES,
    {"self", "newStatus"},
    OnDataConnectionStatusChanged};

#undef CONNECTION_STATES

}  // namespace brokerwire
