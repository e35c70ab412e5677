#include "pyglue/pyglue.hpp"

#include "brokerwire.hpp"

namespace brokerwire {

pyglue::Function get_subscribe_bars_data_fn{"get_subscribe_bars_data", "BrokerWire.get_subscribe_bars_data(self, security)", {"self", "security"}, not_built};

}  // namespace brokerwire
