#include "pyglue/pyglue.hpp"

#include "brokerwire.hpp"

namespace brokerwire {

pyglue::Function subscribe_bar_fn{"subscribe_bar", "BrokerWire.subscribe_bar(self, cqg_symbol: str, lookback_period: int, freq: str = '1Min')", {"self", Str("cqg_symbol"), Int("lookback_period"), Str("freq")}, not_built};
pyglue::Function unsubscribe_bar_fn{"unsubscribe_bar", "BrokerWire.unsubscribe_bar(self, cqg_symbol: str)", {"self", Str("cqg_symbol")}, not_built};
pyglue::Function OnTimedBarsResolved_fn{"OnTimedBarsResolved", "BrokerWire.OnTimedBarsResolved(self, cqgTimedBars, cqgError)", {"self", "cqgTimedBars", "cqgError"}, not_built};
pyglue::Function OnTimedBarsAdded_fn{"OnTimedBarsAdded", "BrokerWire.OnTimedBarsAdded(self, cqgTimedBars)", {"self", "cqgTimedBars"}, not_built};
pyglue::Function OnTimedBarsUpdated_fn{"OnTimedBarsUpdated", "BrokerWire.OnTimedBarsUpdated(self, cqgTimedBars, index)", {"self", "cqgTimedBars", "index"}, not_built};
pyglue::Function OnTimedBarsRemoved_fn{"OnTimedBarsRemoved", "BrokerWire.OnTimedBarsRemoved(self, cqgTimedBars, index)", {"self", "cqgTimedBars", "index"}, not_built};
pyglue::Function dumpBar_fn{"dumpBar", "BrokerWire.dumpBar(self, bar, index)", {"self", "bar", "index"}, not_built};

}  // namespace brokerwire
