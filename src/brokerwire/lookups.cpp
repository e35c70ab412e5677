#include "pyglue/pyglue.hpp"

#include "brokerwire.hpp"

namespace brokerwire {

pyglue::Function get_instrument_from_cqg_symbol_fn{"get_instrument_from_cqg_symbol", "BrokerWire.get_instrument_from_cqg_symbol(self, cqg_symbol: str)", {"self", Str("cqg_symbol")}, not_built};
pyglue::Function get_timedbars_from_cqg_symbol_fn{"get_timedbars_from_cqg_symbol", "BrokerWire.get_timedbars_from_cqg_symbol(self, cqg_symbol: str)", {"self", Str("cqg_symbol")}, not_built};
pyglue::Function get_ticks_from_cqg_symbol_fn{"get_ticks_from_cqg_symbol", "BrokerWire.get_ticks_from_cqg_symbol(self, cqg_symbol: str)", {"self", Str("cqg_symbol")}, not_built};
pyglue::Function get_account_from_gwaccountid_fn{"get_account_from_gwaccountid", "BrokerWire.get_account_from_gwaccountid(self, GWAccountID: int)", {"self", Int("GWAccountID")}, not_built};

}  // namespace brokerwire
