// The module body of brokerwire.
#include "pyglue/pyglue.hpp"

#include "brokerwire.hpp"

namespace brokerwire {
namespace {

namespace n {
const pyglue::Name timezone{"timezone"}, Lock{"Lock"};
}

void body(pyglue::ModuleBody &m) {
    m.step(1);
    py::object threading = m.import("threading");
    m.import("time");
    m.import_from("datetime", "datetime");
    m.import_from("dataclasses", "replace");
    py::object pytz = m.import("pytz");
    m.import("win32com.client");

    m.step(2);
    m.import_from("ostrel_trader.core.order", "Order");
    m.import_from("ostrel_trader.core.constants", "Direction");
    m.import_from("ostrel_trader.core.constants", "OrderType");
    m.import_from("ostrel_trader.core.constants", "OrderStatus");
    m.import_from("ostrel_trader.core.position", "PositionData");
    m.import_from("ostrel_trader.core.balance", "AccountBalance");
    m.import_from("ostrel_trader.core.data", "Quote");
    m.import_from("ostrel_trader.core.data", "OrderBook");
    m.import_from("ostrel_trader.core.data", "Bar");
    py::object safe_call = m.import_from("ostrel_trader.core.utility", "safe_call");
    m.import_from("ostrel_trader.gateways", "BaseGateway");

    m.step(3);
    py::object sink_base = m.import_from("ostrel_trader.gateways.cqg.wrapper.ComHarbor", "CELSinkBase");
    m.import_from("ostrel_trader.gateways.cqg.wrapper.ComHarbor", "Trace");
    m.import_from("ostrel_trader.gateways.cqg.wrapper.ComHarbor", "AssertMessage");
    set_globals(PyModule_GetDict(m.module().ptr()));

    m.step(4);
    m.bind("TIMEOUT", py::int_(10));
    m.bind("TIMEZONE", pyglue::call_method(pytz, n::timezone, pyglue::text("Asia/Hong_Kong")));
    m.bind("INVALID_VALUE", py::int_(-2147483648LL));
    m.bind("lock", pyglue::call_method(threading, n::Lock));

    m.step(5);
    pyglue::ClassBuilder cls(m.module(), "BrokerWire", "CQG Integrated Client API");
    cls.method(init_fn).method(Init_fn).method(Logon_fn).method(Logoff_fn);
    cls.method(get_instrument_from_cqg_symbol_fn)
        .method(get_timedbars_from_cqg_symbol_fn)
        .method(get_ticks_from_cqg_symbol_fn)
        .method(get_account_from_gwaccountid_fn);
    cls.method(subscribe_quote_fn).method(unsubscribe_quote_fn);
    cls.method(subscribe_orderbook_fn).method(unsubscribe_orderbook_fn);
    cls.method(subscribe_bar_fn, {pyglue::text("1Min")});
    // The host's safe_call wraps unsubscribe_bar once, as the class is made.
    cls.attr(unsubscribe_bar_fn.name,
             pyglue::call(safe_call, pyglue::make_function(unsubscribe_bar_fn, cls.module_name())));
    cls.method(subscribe_account_and_positions_fn)
        .method(unsubscribe_account_and_positions_fn)
        .method(update_account_balance_fn)
        .method(update_positions_fn)
        .method(get_subscribe_bars_data_fn);
    cls.method(OnDataError_fn).method(OnInstrumentResolved_fn).method(OnInstrumentChanged_fn);
    cls.method(OnTicksResolved_fn).method(OnTicksAdded_fn).method(OnTicksRemoved_fn);
    cls.method(OnTimedBarsResolved_fn)
        .method(OnTimedBarsAdded_fn)
        .method(OnTimedBarsUpdated_fn)
        .method(OnTimedBarsRemoved_fn)
        .method(dumpBar_fn);
    cls.method(place_order_fn).method(cancel_order_fn).method(OnAccountChanged_fn).method(OnOrderChanged_fn);
    cls.method(OnGWConnectionStatusChanged_fn).method(OnDataConnectionStatusChanged_fn);
    cls.build({sink_base});

    m.step(6);
    for (pyglue::Function *fn : {&QuoteType2String_fn, &TickType2String_fn, &convert_orderstatus_cqg2zq_fn})
        m.bind(fn->name, pyglue::make_function(*fn, m.name()));
}

}  // namespace
}  // namespace brokerwire

PYGLUE_MODULE(brokerwire, brokerwire::body)
