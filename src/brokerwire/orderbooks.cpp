#include "pyglue/pyglue.hpp"

#include "brokerwire.hpp"

namespace brokerwire {

pyglue::Function subscribe_orderbook_fn{"subscribe_orderbook", "BrokerWire.subscribe_orderbook(self, cqg_symbol: str)", {"self", Str("cqg_symbol")}, not_built};
pyglue::Function unsubscribe_orderbook_fn{"unsubscribe_orderbook", "BrokerWire.unsubscribe_orderbook(self, cqg_symbol: str)", {"self", Str("cqg_symbol")}, not_built};
pyglue::Function OnTicksResolved_fn{"OnTicksResolved", "BrokerWire.OnTicksResolved(self, cqgTicks, cqgError)", {"self", "cqgTicks", "cqgError"}, not_built};
pyglue::Function OnTicksAdded_fn{"OnTicksAdded", "BrokerWire.OnTicksAdded(self, cqgTicks, addedTicksCount)", {"self", "cqgTicks", "addedTicksCount"}, not_built};
pyglue::Function OnTicksRemoved_fn{"OnTicksRemoved", "BrokerWire.OnTicksRemoved(self, cqgTicks, removedTickIndex)", {"self", "cqgTicks", "removedTickIndex"}, not_built};

}  // namespace brokerwire
