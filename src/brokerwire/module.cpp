// The module body of brokerwire.
#include "pyglue/pyglue.hpp"

#include "brokerwire.hpp"

namespace brokerwire {
namespace {

namespace n {
const pyglue::Name timezone{"timezone"}, Lock{"Lock"}, win32com{"win32com"}, client{"client"},
    constants{"constants"}, threading{"threading"}, pytz{"pytz"}, safe_call{"safe_call"},
    CELSinkBase{"CELSinkBase"};
}

// The order of the steps matters, because later steps read module globals that earlier ones bind:
// win32com in step 3, pytz and threading in step 4, CELSinkBase and safe_call in step 5.
void body(pyglue::ModuleBody &m) {
    m.step(1);
    m.import("threading");
    m.import("time");
    m.import_from("datetime", "datetime");
    keep_datetime_api(m);
    m.import_from("dataclasses", "replace");
    m.import("pytz");
    // As with Python's import statement, the dotted import binds the top name win32com; client is
    // then reached as its attribute in step 3.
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
    m.import_from("ostrel_trader.core.utility", "safe_call");
    m.import_from("ostrel_trader.gateways", "BaseGateway");

    m.step(3);
    m.import_from("ostrel_trader.gateways.cqg.wrapper.ComHarbor", "CELSinkBase");
    m.import_from("ostrel_trader.gateways.cqg.wrapper.ComHarbor", "Trace");
    m.import_from("ostrel_trader.gateways.cqg.wrapper.ComHarbor", "AssertMessage");
    // CQGCEL's named constants, as this load finds them.
    Ref client = pyglue::getattr(m.global(n::win32com), n::client);
    // Kept in the slot kConstants, from which OnTicksAdded and OnOrderChanged fetch it with
    // m.kept. They go on using this table even if the module's win32com name is bound to something
    // else later.
    m.keep(kConstants, pyglue::getattr(client, n::constants));

    m.step(4);
    m.bind("TIMEOUT", pyglue::integer(10));
    m.bind("TIMEZONE", pyglue::call_method(m.global(n::pytz), n::timezone, pyglue::text("Asia/Hong_Kong")));
    // This is -2^31, the lowest signed 32-bit integer; the LL suffix makes the literal 64 bits
    // wide before the minus sign is applied.
    m.bind("INVALID_VALUE", pyglue::integer(-2147483648LL));
    // One lock is made per module load, not per BrokerWire object. A threading.Lock is not
    // reentrant, so a thread that takes it twice without releasing it blocks itself.
    m.bind("lock", pyglue::call_method(m.global(n::threading), n::Lock));

    m.step(5);
    // As a class statement does: the base is looked up before the members
    // are made, safe_call where unsubscribe_bar is made.
    Ref base = m.global(n::CELSinkBase);
    pyglue::ClassBuilder cls(m, "BrokerWire", "CQG Integrated Client API");
    cls.method(init_def).method(Init_def).method(Logon_def).method(Logoff_def);
    cls.method(get_instrument_from_cqg_symbol_def)
        .method(get_timedbars_from_cqg_symbol_def)
        .method(get_ticks_from_cqg_symbol_def)
        .method(get_account_from_gwaccountid_def);
    cls.method(subscribe_quote_def).method(unsubscribe_quote_def);
    cls.method(subscribe_orderbook_def).method(unsubscribe_orderbook_def);
    cls.method(subscribe_bar_def, {pyglue::text("1Min")});
    // The host's safe_call wraps unsubscribe_bar once, as the class is made.
    Ref safe_call = m.global(n::safe_call);
    // The plain function is made first, and what safe_call returns for it is stored under the
    // method's name. A lookup of unsubscribe_bar therefore finds the wrapped object, while
    // unsubscribe_quote and unsubscribe_orderbook are added directly as methods.
    Ref plain = cls.function(unsubscribe_bar_def);
    cls.attr(unsubscribe_bar_def.name, pyglue::call(safe_call, plain));
    cls.method(subscribe_account_and_positions_def)
        .method(unsubscribe_account_and_positions_def)
        .method(update_account_balance_def)
        .method(update_positions_def)
        .method(get_subscribe_bars_data_def);
    cls.method(OnDataError_def).method(OnInstrumentResolved_def).method(OnInstrumentChanged_def);
    cls.method(OnTicksResolved_def).method(OnTicksAdded_def).method(OnTicksRemoved_def);
    cls.method(OnTimedBarsResolved_def)
        .method(OnTimedBarsAdded_def)
        .method(OnTimedBarsUpdated_def)
        .method(OnTimedBarsRemoved_def)
        .method(dumpBar_def);
    cls.method(place_order_def)
        .method(cancel_order_def)
        .method(OnAccountChanged_def)
        .method(OnOrderChanged_def);
    cls.method(OnGWConnectionStatusChanged_def).method(OnDataConnectionStatusChanged_def);
    cls.build({base});

    m.step(6);
    // These can be bound after the class because its methods look them up when they run, not when
    // the class is made. OnTicksAdded reads TickType2String and OnOrderChanged reads
    // convert_orderstatus_cqg2zq from the module's globals, so a replacement bound there is picked
    // up by the next lookup.
    for (const pyglue::Def *def :
         {&QuoteType2String_def, &TickType2String_def, &convert_orderstatus_cqg2zq_def})
        m.bind(def->name, pyglue::make_function(m, *def));
}

}  // namespace
}  // namespace brokerwire

PYGLUE_MODULE(brokerwire, brokerwire::body)
