// The brokerwire module: BrokerWire, the CQGCEL event sink and request
// interface of the host's CQG gateway, and the conversion tables.
#pragma once

#include "pyglue/pyglue.hpp"

namespace brokerwire {

namespace py = pybind11;
using pyglue::Args;
using pyglue::Int;
using pyglue::Str;

// ---- shared by the member files (common.cpp) ----

// Called once by the module body, after the imports.
void set_globals(py::handle module_dict);

// The module's namespace, and a name bound in it now (NameError if none).
py::handle globals();
py::object global(const pyglue::Name &name);

// A CQGCEL named constant, read from win32com.client.constants now.
py::object constant(const pyglue::Name &name);

// win32com.client.Dispatch(obj): wrapped for late binding.
py::object dispatch(py::handle obj);

// self.comHarbor.cqgCEL, the CQGCEL proxy of the host's apartment.
py::object cel(py::handle self);

// Trace(text), through the module's Trace.
void trace(py::handle text);

// print(text): a plain line on standard output.
void print_line(py::handle text);

// event.wait(TIMEOUT), TIMEOUT read from the module now; true when set.
bool wait(py::handle event);

// datetime.now(): the local time, without zone.
py::object now();

// Sets the completion event unless it is set already.
void set_once(py::handle event);

// self.get_account_from_gwaccountid(GWAccountID=self.GWAccountID): the
// selected account, looked up by keyword.
py::object selected_account(py::handle self);

// A CQGCEL time stamp cut to the second: a new date-time of its year to
// second (by keyword), without fraction and without zone.
py::object to_the_second(py::handle stamp);

// ---- the members of BrokerWire, in the files that define them ----

// connection.cpp
extern pyglue::Function init_fn, Init_fn, Logon_fn, Logoff_fn, OnDataError_fn, OnGWConnectionStatusChanged_fn,
    OnDataConnectionStatusChanged_fn;
// lookups.cpp
extern pyglue::Function get_instrument_from_cqg_symbol_fn, get_timedbars_from_cqg_symbol_fn,
    get_ticks_from_cqg_symbol_fn, get_account_from_gwaccountid_fn;
// quotes.cpp
extern pyglue::Function subscribe_quote_fn, unsubscribe_quote_fn, OnInstrumentResolved_fn,
    OnInstrumentChanged_fn;
// orderbooks.cpp
extern pyglue::Function subscribe_orderbook_fn, unsubscribe_orderbook_fn, OnTicksResolved_fn, OnTicksAdded_fn,
    OnTicksRemoved_fn;
// bars.cpp
extern pyglue::Function subscribe_bar_fn, unsubscribe_bar_fn, OnTimedBarsResolved_fn, OnTimedBarsAdded_fn,
    OnTimedBarsUpdated_fn, OnTimedBarsRemoved_fn, dumpBar_fn;
// bar_repair.cpp
extern pyglue::Function get_subscribe_bars_data_fn;
// account.cpp
extern pyglue::Function subscribe_account_and_positions_fn, unsubscribe_account_and_positions_fn,
    update_account_balance_fn, update_positions_fn, OnAccountChanged_fn;
// orders.cpp
extern pyglue::Function place_order_fn, cancel_order_fn, OnOrderChanged_fn;

// conversion.cpp: module functions
extern pyglue::Function QuoteType2String_fn, TickType2String_fn, convert_orderstatus_cqg2zq_fn;

}  // namespace brokerwire
