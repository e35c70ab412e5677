#include "pyglue/pyglue.hpp"

#include "brokerwire.hpp"

namespace brokerwire {

pyglue::Function subscribe_quote_fn{"subscribe_quote", "BrokerWire.subscribe_quote(self, cqg_symbol: str)", {"self", Str("cqg_symbol")}, not_built};
pyglue::Function unsubscribe_quote_fn{"unsubscribe_quote", "BrokerWire.unsubscribe_quote(self, cqg_symbol: str)", {"self", Str("cqg_symbol")}, not_built};
pyglue::Function OnInstrumentResolved_fn{"OnInstrumentResolved", "BrokerWire.OnInstrumentResolved(self, symbol, cqgInstrument, cqgError)", {"self", "symbol", "cqgInstrument", "cqgError"}, not_built};
pyglue::Function OnInstrumentChanged_fn{"OnInstrumentChanged", "BrokerWire.OnInstrumentChanged(self, cqgInstrument, cqgQuotes, cqgInstrumentProperties)", {"self", "cqgInstrument", "cqgQuotes", "cqgInstrumentProperties"}, not_built};

}  // namespace brokerwire
