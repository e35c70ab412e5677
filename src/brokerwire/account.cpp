#include "pyglue/pyglue.hpp"

#include "brokerwire.hpp"

namespace brokerwire {

pyglue::Function subscribe_account_and_positions_fn{"subscribe_account_and_positions", "BrokerWire.subscribe_account_and_positions(self, GWAccountID: int)", {"self", Int("GWAccountID")}, not_built};
pyglue::Function unsubscribe_account_and_positions_fn{"unsubscribe_account_and_positions", "BrokerWire.unsubscribe_account_and_positions(self, GWAccountID: int)", {"self", Int("GWAccountID")}, not_built};
pyglue::Function update_account_balance_fn{"update_account_balance", "BrokerWire.update_account_balance(self)", {"self"}, not_built};
pyglue::Function update_positions_fn{"update_positions", "BrokerWire.update_positions(self)", {"self"}, not_built};
pyglue::Function OnAccountChanged_fn{"OnAccountChanged", "BrokerWire.OnAccountChanged(self, change, cqgAccount, cqgPosition)", {"self", "change", "cqgAccount", "cqgPosition"}, not_built};

}  // namespace brokerwire
