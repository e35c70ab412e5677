// The gateway account: selecting it, the balance and position snapshots, and
// the account callback.

#include "pyglue/pyglue.hpp"

#include "brokerwire.hpp"

#include <utility>

namespace brokerwire {
namespace {

namespace n {
// Selects a gateway account on CQGCEL and copies its balance and open positions onto the Python
// object self. Subscribing drops and raises the account subscription level, then waits for
// eventAccountIsReady, which OnAccountChanged sets when the accounts are reloaded. It then stores
// GWAccountID and calls the two snapshot methods, which look the account up again from that stored
// id, so the id must be set before they run. Both snapshots work under the module's lock. They
// publish differently: the balance replaces the old record in one assignment, while the position
// list is emptied first and then filled in place.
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
    update_time{"update_time"};
}

namespace txt {
// The templates added and changed each hold six placeholders, in the order account name,
// instrument, average price, quantity, OTE and profit/loss. trace_position passes its values in
// that order, so a change to one needs the same change in the other.
const pyglue::Name dot{"."}, colon{": "}, waiting{"Waiting for accounts coming..."},
    timeout{"Accounts coming timeout!"}, select{"Select account "},
    select_end{", subscribe to open positions."}, unsubscribe{"Unsubscribe account "}, full_stop{"."},
    gw_account{"GWAccountID "}, not_found{" can not be found!"}, bad_side{"Return CQG Position Side "},
    bad_side_end{" is invalid!"},
    added{
        "OnAccountChanged - open position is added for {} account - instrument: {} average price: {} "
        "quantity: {} OTE: {} PL: {}"},
    changed{
        "OnAccountChanged - open position is changed for {} account - instrument: {} average price: {} "
        "quantity: {} OTE: {} PL: {}"},
    ready{"OnAccountChanged - Accounts are ready!"};
}

// get_account_from_gwaccountid(GWAccountID=...)
const pyglue::Keywords by_id{n::GWAccountID};

// PositionData(security=..., direction=..., holding_price=..., quantity=..., update_time=...)
const pyglue::Keywords position_keywords{n::security, n::direction, n::holding_price, n::quantity,
                                         n::update_time};

// Holds the module's lock for one scope. The wait for it goes through the
// lock's own acquire, which lets go of the interpreter while it blocks; the
// release runs on every way out, an error in flight included (that error is
// held by the unwinding, not by the interpreter).
class ModuleLock {
public:
    // The lock object is kept in lock_, so the release goes to the very object that was acquired,
    // even if the module's global is rebound meanwhile. If acquire raises, the constructor has not
    // finished, the destructor does not run, and a lock that was not obtained is not released.
    explicit ModuleLock(const Module &m) : lock_(m.global(n::lock)) {
        pyglue::call_method(lock_, n::acquire);
    }
    // A destructor must not let an exception out, least of all while another one unwinds, since
    // that would end the process. A failed release is therefore reported and dropped here.
    ~ModuleLock() {
        try {
            pyglue::call_method(lock_, n::release);
        } catch (pyglue::Error &e) {
            // PyErr_WriteUnraisable reports the interpreter's current error, so the caught one has
            // to be put back there first; the call also clears it.
            e.restore();
            PyErr_WriteUnraisable(lock_);
        }
    }
    // A copy would release the same lock a second time.
    ModuleLock(const ModuleLock &) = delete;
    ModuleLock &operator=(const ModuleLock &) = delete;

private:
    Ref lock_;
};

// "GWAccountID <id> can not be found!"
[[noreturn]] void raise_account_not_found(PyObject *id) {
    pyglue::raise(PyExc_ValueError, pyglue::join(txt::gw_account, pyglue::format_value(id), txt::not_found));
}

// self.comHarbor.cqgCEL.AccountSubscriptionLevel = <level>: the value is
// read first, then the object it is set on.
void set_subscription_level(const Module &m, PyObject *self, const pyglue::Name &level) {
    Ref value = constant(m, level);
    pyglue::setattr(cel(self), n::AccountSubscriptionLevel, value);
}

// The account's Summary, read anew, then Summary.<member>(argument).
Ref summary_amount(PyObject *account, const pyglue::Name &member, long argument) {
    // Callers pass 1 for Collaterals and MaintenanceMargin and 0 for the other amounts; the
    // argument goes to the Summary member unchanged.
    Ref summary = pyglue::getattr(account, n::Summary);
    return pyglue::call_method(summary, member, pyglue::integer(argument));
}

// The CQG symbol of a position: the last dot-separated part of its name,
// position.InstrumentName.split(".")[-1].
Ref position_symbol(PyObject *position) {
    // For example "A.B.C" splits into three parts and yields "C". A name without a dot is its own
    // last part and comes back whole.
    Ref parts = pyglue::call_method(pyglue::getattr(position, n::InstrumentName), n::split, txt::dot);
    return pyglue::getitem(parts, pyglue::integer(-1));
}

// One trace of an added or changed position.
void trace_position(const Module &m, const pyglue::Name &templ, PyObject *cqgAccount, PyObject *cqgPosition) {
    // Both objects go through dispatch before a property is read from either. The values are
    // fetched one by one, so an error in one of them means no trace is written and the error
    // leaves OnAccountChanged.
    Ref account = dispatch(m, cqgAccount);
    Ref position = dispatch(m, cqgPosition);
    Ref name = pyglue::getattr(account, n::GWAccountName);
    Ref instrument = pyglue::getattr(position, n::InstrumentName);
    Ref price = pyglue::getattr(position, n::AveragePrice);
    Ref quantity = pyglue::getattr(position, n::Quantity);
    Ref ote = pyglue::getattr(position, n::OTE);
    Ref pl = pyglue::getattr(position, n::ProfitLoss);
    trace(m, pyglue::format(templ, name, instrument, price, quantity, ote, pl));
}

// The steps depend on their order: the level is dropped and raised, the accounts are awaited, and
// only then is the account looked up. The methods of self are called through Python attribute
// lookup, so an override in a subclass takes effect.
Ref subscribe_account_and_positions(const Module &m, PyObject *self, PyObject *GWAccountID) {
    set_subscription_level(m, self, n::aslNone);
    // Blocks the calling thread for two seconds between dropping the level and raising it again.
    pyglue::call_method(m.global(n::time), n::sleep, pyglue::integer(2));
    set_subscription_level(m, self, n::aslAccountUpdatesAndOrders);
    trace(m, txt::waiting);
    const bool ready = wait(m, pyglue::getattr(self, n::eventAccountIsReady));
    // Called on success as well as on timeout, with the outcome as its first argument. If it
    // returns after a timeout, the selection below still goes ahead.
    pyglue::call(m.global(n::AssertMessage), pyglue::boolean(ready), txt::timeout);
    trace(m, pyglue::join(txt::select, pyglue::format_value(GWAccountID), txt::select_end));
    // Selected before the lookup: the id stays selected when it is not found.
    pyglue::setattr(self, n::GWAccountID, GWAccountID);
    Ref account = pyglue::call_method(self, n::get_account_from_gwaccountid, GWAccountID);
    // Raising here skips the two snapshots, so self keeps the balance and positions it had, next
    // to the newly stored id.
    if (account.is_none()) raise_account_not_found(GWAccountID);
    pyglue::setattr(account, n::AutoSubscribeInstruments, Py_True);
    // Set before update_positions below reads the account's Positions.
    pyglue::setattr(account, n::PositionSubcriptionLevel, constant(m, n::pslSnapshotAndUpdates));
    // Each of the two calls takes the module's lock itself, so this function does not hold it
    // around them. They also differ on failure: update_account_balance prints ordinary errors and
    // returns, while an error in update_positions reaches the caller.
    pyglue::call_method(self, n::update_account_balance);
    pyglue::call_method(self, n::update_positions);
    return pyglue::none();
}

// The subscription level is lowered before the account is looked up, so it stays lowered when the
// id is not found and ValueError is raised. The selected id, the last balance and the last
// positions on self are left as they are.
Ref unsubscribe_account_and_positions(const Module &m, PyObject *self, PyObject *GWAccountID) {
    set_subscription_level(m, self, n::aslNone);
    Ref account = pyglue::call_method(self, n::get_account_from_gwaccountid, GWAccountID);
    if (account.is_none()) raise_account_not_found(GWAccountID);
    pyglue::setattr(account, n::AutoSubscribeInstruments, Py_False);
    pyglue::setattr(account, n::PositionSubcriptionLevel, constant(m, n::pslNoPositions));
    trace(m, pyglue::join(txt::unsubscribe, pyglue::format_value(GWAccountID), txt::full_stop));
    return pyglue::none();
}

// The new record is filled completely before it replaces the old one, so a
// failed read leaves the previous balance for the host to read.
void refresh_balance(const Module &m, PyObject *self) {
    // self.get_account_from_gwaccountid(self.GWAccountID)
    Ref lookup = pyglue::getattr(self, n::get_account_from_gwaccountid);
    // The id is handed over by position here, whereas selected_account passes it by keyword.
    Ref id = pyglue::getattr(self, n::GWAccountID);
    Ref account = pyglue::call(lookup, id);
    Ref record = pyglue::call(m.global(n::AccountBalance));
    Ref balance = summary_amount(account, n::Balance, 0);
    Ref collaterals = summary_amount(account, n::Collaterals, 1);
    // Available cash is the balance less the collaterals: 1000 and 200 give 800. The subtraction
    // is done on the Python objects, so their own number type decides the precision.
    Ref available = pyglue::steal(PyNumber_Subtract(balance, collaterals));
    Ref nlv = summary_amount(account, n::NLV, 0);
    Ref margin = summary_amount(account, n::MaintenanceMargin, 1);
    Ref realized = summary_amount(account, n::ProfitLoss, 0);
    Ref unrealized = summary_amount(account, n::UPL, 0);
    // Filling starts once all amounts have been read. cash_by_currency and max_power_short are set
    // to None because nothing read here supplies them, and net_cash_power takes the NLV amount.
    pyglue::setattr(record, n::cash, balance);
    pyglue::setattr(record, n::cash_by_currency, Py_None);
    pyglue::setattr(record, n::available_cash, available);
    pyglue::setattr(record, n::max_power_short, Py_None);
    pyglue::setattr(record, n::net_cash_power, nlv);
    pyglue::setattr(record, n::maintenance_margin, margin);
    pyglue::setattr(record, n::realized_pnl, realized);
    pyglue::setattr(record, n::unrealized_pnl, unrealized);
    pyglue::setattr(self, n::account_balance, record);
}

// The lock covers the reads, the swap of the record and the printing of an error. The result is
// None on success and on a handled failure alike, so a caller cannot tell from it whether the
// balance is new.
Ref update_account_balance(const Module &m, PyObject *self) {
    ModuleLock held(m);
    try {
        refresh_balance(m, self);
    } catch (pyglue::Error &e) {
        // KeyboardInterrupt and SystemExit do not derive from Exception, so they pass through to
        // the caller instead of being printed.
        if (!e.matches(PyExc_Exception)) throw;
        // "<local date-time>: <error>", and the error goes no further.
        Ref when = pyglue::str_of(now(m));
        Ref what = pyglue::str_of(e.value());
        print_line(pyglue::join(when, txt::colon, what));
    }
    return pyglue::none();
}

// Direction.LONG for the side osdBuy, Direction.SHORT for osdSell; each
// test reads the position's Side, then the constant.
Ref side_of(const Module &m, PyObject *position) {
    // Another side is supported by adding a pair here; the loop tries the pairs in order and the
    // first match wins.
    const std::pair<const pyglue::Name *, const pyglue::Name *> sides[] = {{&n::osdBuy, &n::LONG},
                                                                           {&n::osdSell, &n::SHORT}};
    for (const auto &[cqg_side, direction] : sides) {
        Ref side = pyglue::getattr(position, n::Side);
        if (pyglue::equal(side, constant(m, *cqg_side)))
            return pyglue::getattr(m.global(n::Direction), *direction);
    }
    // Reached when neither constant matched. Side is read once more, so the message shows its
    // value at this moment.
    Ref side = pyglue::getattr(position, n::Side);
    pyglue::raise(PyExc_ValueError,
                  pyglue::join(txt::bad_side, pyglue::format_value(side), txt::bad_side_end));
}

// Unlike the balance, the old positions are dropped before anything is read. An error part way
// leaves self.positions with the records appended so far, and code that reads the list without the
// module's lock can see it half filled.
Ref update_positions(const Module &m, PyObject *self) {
    ModuleLock held(m);
    pyglue::setattr(self, n::positions, pyglue::steal(PyList_New(0)));
    Ref account = selected_account(self);
    // The count is read once, while Positions is fetched again for each index. A count too large
    // for Py_ssize_t raises OverflowError instead of being clipped.
    const Py_ssize_t count = PyNumber_AsSsize_t(
        pyglue::getattr(pyglue::getattr(account, n::Positions), n::Count), PyExc_OverflowError);
    // -1 can be a real value or the sign of a failed conversion; the pending error tells them
    // apart. A real negative count just makes the loop run zero times.
    if (count == -1 && PyErr_Occurred()) pyglue::fail();
    for (Py_ssize_t i = 0; i < count; ++i) {
        Ref position =
            pyglue::call_method(pyglue::getattr(account, n::Positions), n::ItemByIndex, pyglue::integer(i));
        // A position with quantity zero is skipped before its symbol or side is looked at.
        if (!pyglue::truth(pyglue::getattr(position, n::Quantity))) continue;
        Ref get_security =
            pyglue::getattr(pyglue::getattr(self, n::gateway), n::get_zq_security_from_cqg_symbol);
        Ref security = pyglue::call(get_security, position_symbol(position));
        // A symbol the gateway does not map to a security is left out silently. This comes before
        // side_of, so an invalid side on such a position raises nothing.
        if (security.is_none()) continue;
        // An unknown side raises ValueError and ends the whole pass, not just this position.
        Ref side = side_of(m, position);
        // AveragePrice, Quantity (again), the local time, then the record.
        Ref price = pyglue::getattr(position, n::AveragePrice);
        // The record's direction carries the side, so the quantity is stored without sign: -3 on
        // the side osdSell becomes SHORT with quantity 3.
        Ref quantity = pyglue::steal(PyNumber_Absolute(pyglue::getattr(position, n::Quantity)));
        Ref time = now(m);
        Ref record = pyglue::call_kw(m.global(n::PositionData), position_keywords, security, side, price,
                                     quantity, time);
        pyglue::call_method(pyglue::getattr(self, n::positions), n::append, record);
    }
    return pyglue::none();
}

// The three tests are independent, and a change that matches none is ignored. Position changes are
// only traced; self.positions is not refreshed from here. The account and position arguments are
// used by the traces alone, so a reload does not touch them.
Ref OnAccountChanged(const Module &m, PyObject *self, PyObject *change, PyObject *cqgAccount,
                     PyObject *cqgPosition) {
    if (pyglue::equal(change, constant(m, n::actPositionAdded)))
        trace_position(m, txt::added, cqgAccount, cqgPosition);
    if (pyglue::equal(change, constant(m, n::actPositionChanged)))
        trace_position(m, txt::changed, cqgAccount, cqgPosition);
    if (pyglue::equal(change, constant(m, n::actAccountsReloaded))) {
        trace(m, txt::ready);
        // Wakes subscribe_account_and_positions, which waits on this event before it looks the
        // account up.
        pyglue::call_method(pyglue::getattr(self, n::eventAccountIsReady), n::set);
    }
    return pyglue::none();
}

}  // namespace

// Defined outside the unnamed namespace, so other source files can link to it. It returns what the
// lookup answers, None included, so a caller that needs an account has to test for that. The
// keyword call requires the Python method to name its parameter GWAccountID.
Ref selected_account(PyObject *self) {
    Ref lookup = pyglue::getattr(self, n::get_account_from_gwaccountid);
    Ref id = pyglue::getattr(self, n::GWAccountID);
    return pyglue::call_kw(lookup, by_id, id);
}

// The names listed follow the order of the C++ parameters after the Module, so the two must change
// together. constinit makes the compiler reject a definition that would need code at start-up, so
// the table is ready before dynamic initialisation begins.
constinit const pyglue::Def subscribe_account_and_positions_def =
    pyglue::def<subscribe_account_and_positions>("subscribe_account_and_positions",
                                                 {"self", pyglue::Int("GWAccountID")});
constinit const pyglue::Def unsubscribe_account_and_positions_def =
    pyglue::def<unsubscribe_account_and_positions>("unsubscribe_account_and_positions",
                                                   {"self", pyglue::Int("GWAccountID")});
constinit const pyglue::Def update_account_balance_def =
    pyglue::def<update_account_balance>("update_account_balance", {"self"});
constinit const pyglue::Def update_positions_def =
    pyglue::def<update_positions>("update_positions", {"self"});
constinit const pyglue::Def OnAccountChanged_def =
    pyglue::def<OnAccountChanged>("OnAccountChanged", {"self", "change", "cqgAccount", "cqgPosition"});

}  // namespace brokerwire
