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
    GWAccountName{"GWAccountName"}, GWLogon{"GWLogon"}, GWLogoff{"GWLogoff"}, set{"set"}, clear{"clear"},
    Code{"Code"}, Description{"Description"}, csConnectionUp{"csConnectionUp"},
    csConnectionDown{"csConnectionDown"};
}

namespace txt {
// The texts that end in a space or an equals sign are joined directly to a value, so that last
// character is the only separator in the output. data_error is a template whose two {} take the
// code and then the description.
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

// The event is read from self on every call, so the action reaches whichever object the attribute
// holds at that moment.
void call_event(PyObject *self, const pyglue::Name &event, const pyglue::Name &action) {
    pyglue::call_method(pyglue::getattr(self, event), action);
}

// Waits for the event at most TIMEOUT seconds; AssertMessage with the result.
void wait_or_raise(const Module &m, PyObject *self, const pyglue::Name &event, const pyglue::Name &message) {
    const bool done = wait(m, pyglue::getattr(self, event));
    // AssertMessage is called on success too, with True, and is looked up only after the wait.
    // Whatever it raises leaves Logon or Logoff at this point, so their remaining steps run only
    // when it returns.
    pyglue::call(m.global(n::AssertMessage), pyglue::boolean(done), message);
}

Ref init(const Module &m, PyObject *self) {
    for (const pyglue::Name *event : kEvents) {
        // Each pass makes a separate Event, which starts out cleared, so a first Logon waits until
        // an up report has arrived.
        Ref Event = pyglue::getattr(m.global(n::threading), n::Event);
        pyglue::setattr(self, *event, pyglue::call(Event));
    }
    pyglue::setattr(self, n::subscribe_bars_data, pyglue::steal(PyDict_New()));
    pyglue::setattr(self, n::account_balance, pyglue::call(m.global(n::AccountBalance)));
    pyglue::setattr(self, n::positions, pyglue::steal(PyList_New(0)));
    pyglue::setattr(self, n::order_id, Py_None);
    return pyglue::none();
}

// Must run before Logon or Logoff, because cel() follows self.comHarbor, which __init__ does not
// set. comHarbor is read before anything is stored, so a gateway lacking it leaves self unchanged.
// The object taken here is kept: a comHarbor assigned to the gateway later is not picked up until
// Init runs again.
Ref Init(const Module &, PyObject *self, PyObject *gateway) {
    Ref comHarbor = pyglue::getattr(gateway, n::comHarbor);
    pyglue::setattr(self, n::comHarbor, comHarbor);
    pyglue::setattr(self, n::gateway, gateway);
    return pyglue::none();
}

// Once the gateway has been reported up, a Logon returns as soon as GWLogon
// has; a down report clears eventGatewayIsUp, so that a Logon after it
// waits for the gateway to come up again.
Ref Logon(const Module &m, PyObject *self, PyObject *user_name, PyObject *password) {
    trace(m, txt::connecting);
    pyglue::call_method(cel(self), n::GWLogon, user_name, password);
    trace(m, txt::waiting);
    // The wait ends early once OnGWConnectionStatusChanged has set the event; otherwise TIMEOUT
    // runs out and AssertMessage gets False with the time-out text.
    wait_or_raise(m, self, n::eventGatewayIsUp, txt::connect_timeout);
    return pyglue::none();
}

Ref Logoff(const Module &m, PyObject *self) {
    trace(m, txt::logoff);
    // Looked up before the log-off and held across it, so that the account's name can still be
    // traced at the end. The lookup reads self.GWAccountID, which must be present by now; __init__
    // and Init do not set it.
    Ref account = selected_account(self);
    // Cleared before the request: an event still set by an earlier down report would end the wait
    // at once, while clearing after GWLogoff could wipe out the very report being waited for.
    call_event(self, n::eventGatewayIsDown, n::clear);
    pyglue::call_method(cel(self), n::GWLogoff);
    wait_or_raise(m, self, n::eventGatewayIsDown, txt::disconnect_timeout);
    // An account that CQGCEL no longer lists is named by the selected id.
    if (account.is_none())
        trace(m, pyglue::join(txt::logged_off_id, pyglue::str_of(pyglue::getattr(self, n::GWAccountID))));
    else
        trace(m, pyglue::join(txt::logged_off, pyglue::str_of(pyglue::getattr(account, n::GWAccountName))));
    return pyglue::none();
}

Ref OnDataError(const Module &m, PyObject *, PyObject *cqgError, PyObject *) {
    // None in place of an error object is accepted and leaves no trace.
    if (cqgError == Py_None) return pyglue::none();
    Ref dispatchedError = dispatch(m, cqgError);
    Ref code = pyglue::getattr(dispatchedError, n::Code);
    Ref description = pyglue::getattr(dispatchedError, n::Description);
    // The text comes from the error object's own Description; the errorDescription argument is not
    // used. Code 5 with Description "No data" gives "OnDataError: Code: 5 Description: No data".
    trace(m, pyglue::format(txt::data_error, code, description));
    return pyglue::none();
}

// Only the up and down states touch the events; delayed, trouble and not logged on leave them as
// they were. An up report does not clear eventGatewayIsDown, which is why Logoff clears it itself.
Ref OnGWConnectionStatusChanged(const Module &m, PyObject *self, PyObject *connectionStatus) {
    if (pyglue::equal(connectionStatus, constant(m, n::csConnectionUp))) {
        trace(m, txt::up);
        call_event(self, n::eventGatewayIsUp, n::set);
    }
    if (pyglue::equal(connectionStatus, constant(m, n::csConnectionDown))) {
        trace(m, txt::down);
        // Up is cleared before down is set, so a thread that wakes in Logoff and logs on again
        // does not find the old up state still set.
        call_event(self, n::eventGatewayIsUp, n::clear);
        call_event(self, n::eventGatewayIsDown, n::set);
    }
    return pyglue::none();
}

Ref OnDataConnectionStatusChanged(const Module &, PyObject *, PyObject *newStatus) {
    // Goes to standard output rather than through Trace, and sets no event, so no log-on or
    // log-off waits on the data connection. A status of 0 prints "DataConnectionStatus=0".
    print_line(pyglue::join(txt::data_status, pyglue::str_of(newStatus)));
    return pyglue::none();
}

// A macro because adjacent string literals are merged at compile time, which lets both docstrings
// below end in the same list. The numbers serve as documentation only: the callback compares with
// the constants read from CQGCEL.
#define CONNECTION_STATES                                         \
    "\n\n"                                                        \
    "CQGCEL's connection states:\n"                               \
    "csConnectionUp (0): Connection is up.\n"                     \
    "csConnectionDelayed (1): Connection is delayed.\n"           \
    "csConnectionDown (2): Connection is down.\n"                 \
    "csConnectionTrouble (3): Trouble with Gateway connection.\n" \
    "csConnectionNotLoggedOn (4): Connected but not logged on Gateway."

}  // namespace

constinit const pyglue::Def init_def = pyglue::def<init>("__init__", {"self"});
constinit const pyglue::Def Init_def =
    pyglue::def<Init>("Init", {"self", "gateway"}, "BrokerWire.Init(self, gateway: BaseGateway)");
constinit const pyglue::Def Logon_def =
    pyglue::def<Logon>("Logon", {"self", pyglue::Str("user_name", true), pyglue::Str("password", true)});
constinit const pyglue::Def Logoff_def = pyglue::def<Logoff>("Logoff", {"self"});
// Both arguments stay in the signature although the second is ignored, so that a call passing the
// two of them is accepted.
constinit const pyglue::Def OnDataError_def =
    pyglue::def<OnDataError>("OnDataError", {"self", "cqgError", "errorDescription"});
constinit const pyglue::Def OnGWConnectionStatusChanged_def = pyglue::def<OnGWConnectionStatusChanged>(
    "OnGWConnectionStatusChanged", {"self", "connectionStatus"},
    "BrokerWire.OnGWConnectionStatusChanged(self, connectionStatus)" CONNECTION_STATES);
constinit const pyglue::Def OnDataConnectionStatusChanged_def = pyglue::def<OnDataConnectionStatusChanged>(
    "OnDataConnectionStatusChanged", {"self", "newStatus"},
    "BrokerWire.OnDataConnectionStatusChanged(self, newStatus)" CONNECTION_STATES);

#undef CONNECTION_STATES

}  // namespace brokerwire
