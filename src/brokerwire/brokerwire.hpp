// The brokerwire module: BrokerWire, the CQGCEL event sink and request
// interface of the host's CQG gateway, and the conversion tables.
#pragma once

#include "pyglue/pyglue.hpp"

namespace brokerwire {

using pyglue::Module;
using pyglue::Ref;

// What a load keeps besides its namespace (Module::keep).
enum Slot : int {
    kConstants,    // win32com.client.constants, as the load found it
    kDateTimeAPI,  // the date-time C API of this load's interpreter (a capsule)
};

// ---- shared by the member files (common.cpp) ----

// A CQGCEL named constant, read now from the constants the load kept.
Ref constant(const Module &m, const pyglue::Name &name);

// win32com.client.Dispatch, read now.
Ref dispatcher(const Module &m);
// win32com.client.Dispatch(obj): wrapped for late binding.
Ref dispatch(const Module &m, PyObject *obj);

// self.comHarbor.cqgCEL, the CQGCEL proxy of the host's apartment.
Ref cel(PyObject *self);

// Trace(text), through the module's Trace.
void trace(const Module &m, PyObject *text);

// A plain line on standard output: the text and its line end in one write.
void print_line(PyObject *text);

// event.wait(TIMEOUT), TIMEOUT read from the module now; true when set.
bool wait(const Module &m, PyObject *event);

// datetime.now(): the local time, without zone.
Ref now(const Module &m);

// Sets the completion event unless it is set already.
void set_once(PyObject *event);

// print(text, end="") with the builtin print read beforehand, as a call
// reads its callee before it evaluates the arguments.
Ref builtin_print();
void print_line(PyObject *print, PyObject *text);

// A CQGCEL time stamp cut to the second: the module's datetime read, then
// the stamp's year, month, day, hour, minute and second, and a new
// date-time of them (as by keyword), without fraction and without zone.
Ref to_the_second(const Module &m, PyObject *stamp);
// Keeps the date-time C API of the interpreter this load runs in (the
// capsule of its datetime module), so that nothing of it is shared between loads.
void keep_datetime_api(pyglue::ModuleBody &m);

// The integer 0 that the forwarding tests compare with (the interpreter's
// own small integer, the same for every load).
inline Ref zero() { return pyglue::integer(0); }

// The record that the gateway's map `records` holds for `security`; when
// the map answers None, a new `record_type` (not stored) made of the
// security, its exchange and the local time.
Ref current_record(const Module &m, PyObject *records, PyObject *security, const pyglue::Name &record_type);

// The tail of the market-data subscriptions: clears self.<event>, sends
// cqgCEL.<request>(argument) (cqgCEL null: self.comHarbor.cqgCEL, read after
// the clear), traces "Waiting for <event> in <subscription>(<cqg_symbol>)...",
// waits at most TIMEOUT (a time-out is no error: the data simply never
// comes) and traces "<event> is done.".
void request_and_wait(const Module &m, PyObject *self, const pyglue::Name &event, PyObject *cqgCEL,
                      const pyglue::Name &request, PyObject *argument, const char *subscription,
                      PyObject *cqg_symbol);

// The unsubscription of quotes and of order books: self.<lookup>(cqg_symbol);
// when found, cqgCEL.<remove>(it), self.<event>.clear() and the trace
// `unsubscribed` + cqg_symbol.
void remove_subscription(const Module &m, PyObject *self, const pyglue::Name &lookup,
                         const pyglue::Name &remove, const pyglue::Name &event, PyObject *unsubscribed,
                         PyObject *cqg_symbol);

// ---- account.cpp ----

// self.get_account_from_gwaccountid(GWAccountID=self.GWAccountID): the
// selected account, looked up by keyword.
Ref selected_account(PyObject *self);

// ---- the members of BrokerWire, in the files that declare them ----

// connection.cpp
extern const pyglue::Def init_def, Init_def, Logon_def, Logoff_def, OnDataError_def,
    OnGWConnectionStatusChanged_def, OnDataConnectionStatusChanged_def;
// lookups.cpp
extern const pyglue::Def get_instrument_from_cqg_symbol_def, get_timedbars_from_cqg_symbol_def,
    get_ticks_from_cqg_symbol_def, get_account_from_gwaccountid_def;
// quotes.cpp
extern const pyglue::Def subscribe_quote_def, unsubscribe_quote_def, OnInstrumentResolved_def,
    OnInstrumentChanged_def;
// orderbooks.cpp
extern const pyglue::Def subscribe_orderbook_def, unsubscribe_orderbook_def, OnTicksResolved_def,
    OnTicksAdded_def, OnTicksRemoved_def;
// bars.cpp
extern const pyglue::Def subscribe_bar_def, unsubscribe_bar_def, OnTimedBarsResolved_def,
    OnTimedBarsAdded_def, OnTimedBarsUpdated_def, OnTimedBarsRemoved_def, dumpBar_def;
// bar_repair.cpp
extern const pyglue::Def get_subscribe_bars_data_def;
// account.cpp
extern const pyglue::Def subscribe_account_and_positions_def, unsubscribe_account_and_positions_def,
    update_account_balance_def, update_positions_def, OnAccountChanged_def;
// orders.cpp
extern const pyglue::Def place_order_def, cancel_order_def, OnOrderChanged_def;

// conversion.cpp: module functions
extern const pyglue::Def QuoteType2String_def, TickType2String_def, convert_orderstatus_cqg2zq_def;

// The callbacks' calls of the conversion functions: `function` is the module
// global as read before the argument was. When it is still the function
// this load made, its body runs here with the constants table the callback
// holds (`constants`, the load's kept table); any other callable is called.
Ref call_QuoteType2String(const Module &m, PyObject *function, PyObject *constants, PyObject *quoteType);
Ref call_TickType2String(const Module &m, PyObject *function, PyObject *constants, PyObject *tickType);
Ref call_convert_orderstatus_cqg2zq(const Module &m, PyObject *function, PyObject *constants,
                                    PyObject *status);

}  // namespace brokerwire
