#include "pyglue/pyglue.hpp"

#include "brokerwire.hpp"

namespace brokerwire {

pyglue::Function place_order_fn{"place_order", "BrokerWire.place_order(self, order: Order) -> str", {"self", "order"}, not_built};
pyglue::Function cancel_order_fn{"cancel_order", "BrokerWire.cancel_order(self, orderid: str)", {"self", Str("orderid")}, not_built};
pyglue::Function OnOrderChanged_fn{"OnOrderChanged", "BrokerWire.OnOrderChanged(self, changeType, cqgOrder, oldProperties, cqgFill, cqgError)", {"self", "changeType", "cqgOrder", "oldProperties", "cqgFill", "cqgError"}, not_built};

}  // namespace brokerwire
