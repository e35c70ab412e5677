// The gateway account: selecting it, the balance and position snapshots, and
// the account callback.

#include "pyglue/pyglue.hpp"

#include "brokerwire.hpp"

namespace brokerwire {
namespace {

namespace n {
const pyglue::Name
    // CQGCEL
    AccountSubscriptionLevel{"AccountSubscriptionLevel"},
    aslNone{"aslNone"}, aslAccountUpdatesAndOrders{"aslAccountUpdatesAndOrders"},
    AutoSubscribeInstruments{"AutoSubscribeInstruments"},
    PositionSubcriptionLevel{"PositionSubcriptionLevel"}, pslSnapshotAndUpdates{"pslSnapshotAndUpdates"},
    pslNoPositions{"pslNoPositions"}, Summary{"Summary"}, Balance{"Balance"}, Collaterals{"Collaterals"},
    NLV{"NLV"}, MaintenanceMargin{"MaintenanceMargin"}, ProfitLoss{"ProfitLoss"}, UPL{"UPL"},
    Positions{"Positions"}, Count{"Count"}, ItemByIndex{"ItemByIndex"}, Quantity{"Quantity"},
    InstrumentName{"InstrumentName"}, Side{"Side"}, osdBuy{"osdBuy"}, osdSell{"osdSell"},
    AveragePrice{"AveragePrice"}, OTE{"OTE"}, GWAccountName{"GWAccountName"},
    actPositionAdded{"actPositionAdded"}, actPositionChanged{"actPositionChanged"},
    actAccountsReloaded{"actAccountsReloaded"},
    // module and host
    time{"time"}, sleep{"sleep"}, lock{"lock"}, acquire{"acquire"}, release{"release"},
    AssertMessage{"AssertMessage"}, AccountBalance{"AccountBalance"}, PositionData{"PositionData"},
    Direction{"Direction"}, LONG{"LONG"}, SHORT{"SHORT"},
    get_zq_security_from_cqg_symbol{"get_zq_security_from_cqg_symbol"},
    // BrokerWire
    GWAccountID{"GWAccountID"}, eventAccountIsReady{"eventAccountIsReady"}, set{"set"},
    get_account_from_gwaccountid{"get_account_from_gwaccountid"},
    update_account_balance{"update_account_balance"}, update_positions{"update_positions"},
    account_balance{"account_balance"}, positions{"positions"}, gateway{"gateway"}, append{"append"},
    split{"split"},
    // record fields
    cash{"cash"}, cash_by_currency{"cash_by_currency"}, available_cash{"available_cash"},
    max_power_short{"max_power_short"}, net_cash_power{"net_cash_power"},
    maintenance_margin{"maintenance_margin"}, realized_pnl{"realized_pnl"}, unrealized_pnl{"unrealized_pnl"},
    security{"security"}, direction{"direction"}, holding_price{"holding_price"}, quantity{"quantity"},
    update_time{"update_time"},
    // texts
    dot{"."}, colon{": "}, waiting{"Waiting for accounts coming..."}, timeout{"Accounts coming timeout!"},
    select{"Select account "}, select_end{", subscribe to open positions."},
    unsubscribe{"Unsubscribe account "}, full_stop{"."}, gw_account{"GWAccountID "},
    not_found{" can not be found!"}, bad_side{"Return CQG Position Side "}, bad_side_end{" is invalid!"},
    added{
        "OnAccountChanged - open position is added for {} account - instrument: {} average price: {} "
        "quantity: {} OTE: {} PL: {}"},
    changed{
        "OnAccountChanged - open position is changed for {} account - instrument: {} average price: {} "
        "quantity: {} OTE: {} PL: {}"},
    ready{"OnAccountChanged - Accounts are ready!"};
}

// PositionData(security=..., direction=..., holding_price=..., quantity=..., update_time=...)
const pyglue::Keywords position_keywords{&n::security, &n::direction, &n::holding_price, &n::quantity,
                                         &n::update_time};

// Holds the module's lock for one scope. The wait for it goes through the
// lock's own acquire, which lets go of the interpreter while it blocks; the
// release runs on every way out, an error in flight included.
class ModuleLock {
public:
    ModuleLock() : lock_(global(n::lock)) { pyglue::call_method(lock_, n::acquire); }
    ~ModuleLock() {
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        PyObject *r = PyObject_CallMethodNoArgs(lock_.ptr(), n::release.get());
        if (r)
            Py_DECREF(r);
        else
            PyErr_WriteUnraisable(lock_.ptr());
        PyErr_Restore(type, value, traceback);
    }
    ModuleLock(const ModuleLock &) = delete;
    ModuleLock &operator=(const ModuleLock &) = delete;

private:
    py::object lock_;
};

[[noreturn]] void raise_value_error(py::handle message) {
    PyErr_SetObject(PyExc_ValueError, message.ptr());
    throw py::error_already_set();
}

// "GWAccountID <id> can not be found!"
[[noreturn]] void raise_account_not_found(py::handle id) {
    raise_value_error(pyglue::join({n::gw_account, pyglue::format_value(id), n::not_found}));
}

void set_subscription_level(py::handle self, const pyglue::Name &level) {
    pyglue::setattr(cel(self), n::AccountSubscriptionLevel, constant(level));
}

// The account's Summary, read anew, then Summary.<member>(argument).
py::object summary_amount(py::handle account, const pyglue::Name &member, long argument) {
    py::object summary = pyglue::getattr(account, n::Summary);
    return pyglue::call_method(summary, member, py::int_(argument));
}

// The CQG symbol of a position: the last dot-separated part of its name.
py::object position_symbol(py::handle position) {
    py::object parts = pyglue::call_method(pyglue::getattr(position, n::InstrumentName), n::split, n::dot);
    return pyglue::steal(PySequence_GetItem(parts.ptr(), -1));
}

// One trace of an added or changed position.
void trace_position(const pyglue::Name &templ, py::handle cqgAccount, py::handle cqgPosition) {
    py::object account = dispatch(cqgAccount);
    py::object position = dispatch(cqgPosition);
    py::object name = pyglue::getattr(account, n::GWAccountName);
    py::object instrument = pyglue::getattr(position, n::InstrumentName);
    py::object price = pyglue::getattr(position, n::AveragePrice);
    py::object quantity = pyglue::getattr(position, n::Quantity);
    py::object ote = pyglue::getattr(position, n::OTE);
    py::object pl = pyglue::getattr(position, n::ProfitLoss);
    trace(pyglue::format(templ, {name, instrument, price, quantity, ote, pl}));
}

py::object subscribe_account_and_positions(Args a) {
    py::handle self = a[0], id = a[1];
    set_subscription_level(self, n::aslNone);
    pyglue::call_method(global(n::time), n::sleep, py::int_(2));
    set_subscription_level(self, n::aslAccountUpdatesAndOrders);
    trace(n::waiting);
    const bool ready = wait(pyglue::getattr(self, n::eventAccountIsReady));
    pyglue::call(global(n::AssertMessage), py::bool_(ready), n::timeout);
    trace(pyglue::join({n::select, pyglue::format_value(id), n::select_end}));
    // Selected before the lookup: the id stays selected when it is not found.
    pyglue::setattr(self, n::GWAccountID, id);
    py::object account = pyglue::call_method(self, n::get_account_from_gwaccountid, id);
    if (account.is_none()) raise_account_not_found(id);
    pyglue::setattr(account, n::AutoSubscribeInstruments, py::bool_(true));
    pyglue::setattr(account, n::PositionSubcriptionLevel, constant(n::pslSnapshotAndUpdates));
    pyglue::call_method(self, n::update_account_balance);
    pyglue::call_method(self, n::update_positions);
    return py::none();
}

py::object unsubscribe_account_and_positions(Args a) {
    py::handle self = a[0], id = a[1];
    set_subscription_level(self, n::aslNone);
    py::object account = pyglue::call_method(self, n::get_account_from_gwaccountid, id);
    if (account.is_none()) raise_account_not_found(id);
    pyglue::setattr(account, n::AutoSubscribeInstruments, py::bool_(false));
    pyglue::setattr(account, n::PositionSubcriptionLevel, constant(n::pslNoPositions));
    trace(pyglue::join({n::unsubscribe, pyglue::format_value(id), n::full_stop}));
    return py::none();
}

// The new record is filled completely before it replaces the old one, so a
// failed read leaves the previous balance for the host to read.
void refresh_balance(py::handle self) {
    py::object id = pyglue::getattr(self, n::GWAccountID);
    py::object account = pyglue::call_method(self, n::get_account_from_gwaccountid, id);
    py::object record = pyglue::call(global(n::AccountBalance));
    py::object balance = summary_amount(account, n::Balance, 0);
    py::object collaterals = summary_amount(account, n::Collaterals, 1);
    py::object available = pyglue::steal(PyNumber_Subtract(balance.ptr(), collaterals.ptr()));
    py::object nlv = summary_amount(account, n::NLV, 0);
    py::object margin = summary_amount(account, n::MaintenanceMargin, 1);
    py::object realized = summary_amount(account, n::ProfitLoss, 0);
    py::object unrealized = summary_amount(account, n::UPL, 0);
    pyglue::setattr(record, n::cash, balance);
    pyglue::setattr(record, n::cash_by_currency, py::none());
    pyglue::setattr(record, n::available_cash, available);
    pyglue::setattr(record, n::max_power_short, py::none());
    pyglue::setattr(record, n::net_cash_power, nlv);
    pyglue::setattr(record, n::maintenance_margin, margin);
    pyglue::setattr(record, n::realized_pnl, realized);
    pyglue::setattr(record, n::unrealized_pnl, unrealized);
    pyglue::setattr(self, n::account_balance, record);
}

py::object update_account_balance(Args a) {
    ModuleLock held;
    try {
        refresh_balance(a[0]);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_Exception)) throw;
        // "<local date-time>: <error>", and the error goes no further.
        print_line(pyglue::join({pyglue::str_of(now()), n::colon, pyglue::str_of(e.value())}));
    }
    return py::none();
}

py::object update_positions(Args a) {
    py::handle self = a[0];
    ModuleLock held;
    pyglue::setattr(self, n::positions, py::list());
    py::object account = selected_account(self);
    const Py_ssize_t count = PyNumber_AsSsize_t(
        pyglue::getattr(pyglue::getattr(account, n::Positions), n::Count).ptr(), PyExc_OverflowError);
    if (count == -1 && PyErr_Occurred()) throw py::error_already_set();
    for (Py_ssize_t i = 0; i < count; ++i) {
        py::object position =
            pyglue::call_method(pyglue::getattr(account, n::Positions), n::ItemByIndex, py::int_(i));
        if (!pyglue::truth(pyglue::getattr(position, n::Quantity))) continue;
        py::object security = pyglue::call_method(
            pyglue::getattr(self, n::gateway), n::get_zq_security_from_cqg_symbol, position_symbol(position));
        if (security.is_none()) continue;
        py::object side;
        if (pyglue::equal(pyglue::getattr(position, n::Side), constant(n::osdBuy)))
            side = pyglue::getattr(global(n::Direction), n::LONG);
        else if (pyglue::equal(pyglue::getattr(position, n::Side), constant(n::osdSell)))
            side = pyglue::getattr(global(n::Direction), n::SHORT);
        else
            raise_value_error(pyglue::join(
                {n::bad_side, pyglue::format_value(pyglue::getattr(position, n::Side)), n::bad_side_end}));
        py::object price = pyglue::getattr(position, n::AveragePrice);
        py::object quantity = pyglue::steal(PyNumber_Absolute(pyglue::getattr(position, n::Quantity).ptr()));
        py::object record = pyglue::call_kw(global(n::PositionData), position_keywords, security, side, price,
                                            quantity, now());
        pyglue::call_method(pyglue::getattr(self, n::positions), n::append, record);
    }
    return py::none();
}

py::object OnAccountChanged(Args a) {
    py::handle self = a[0], change = a[1], cqgAccount = a[2], cqgPosition = a[3];
    if (pyglue::equal(change, constant(n::actPositionAdded)))
        trace_position(n::added, cqgAccount, cqgPosition);
    if (pyglue::equal(change, constant(n::actPositionChanged)))
        trace_position(n::changed, cqgAccount, cqgPosition);
    if (pyglue::equal(change, constant(n::actAccountsReloaded))) {
        trace(n::ready);
        pyglue::call_method(pyglue::getattr(self, n::eventAccountIsReady), n::set);
    }
    return py::none();
}

}  // namespace

pyglue::Function subscribe_account_and_positions_fn{
    "subscribe_account_and_positions",
    "BrokerWire.subscribe_account_and_positions(self, GWAccountID: int)",
    {"self", Int("GWAccountID")},
    subscribe_account_and_positions};
pyglue::Function unsubscribe_account_and_positions_fn{
    "unsubscribe_account_and_positions",
    "BrokerWire.unsubscribe_account_and_positions(self, GWAccountID: int)",
    {"self", Int("GWAccountID")},
    unsubscribe_account_and_positions};
pyglue::Function update_account_balance_fn{
    "update_account_balance", "BrokerWire.update_account_balance(self)", {"self"}, update_account_balance};
pyglue::Function update_positions_fn{
    "update_positions", "BrokerWire.update_positions(self)", {"self"}, update_positions};
pyglue::Function OnAccountChanged_fn{"OnAccountChanged",
                                     "BrokerWire.OnAccountChanged(self, change, cqgAccount, cqgPosition)",
                                     {"self", "change", "cqgAccount", "cqgPosition"},
                                     OnAccountChanged};

}  // namespace brokerwire
