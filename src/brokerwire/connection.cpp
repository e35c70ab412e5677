#include "pyglue/pyglue.hpp"

#include "brokerwire.hpp"

namespace brokerwire {

pyglue::Function init_fn{"__init__", "BrokerWire.__init__(self)", {"self"}, not_built};
pyglue::Function Init_fn{"Init", "BrokerWire.Init(self, gateway: BaseGateway)", {"self", "gateway"}, not_built};
pyglue::Function Logon_fn{"Logon", "BrokerWire.Logon(self, user_name: str, password: str)", {"self", Str("user_name"), Str("password")}, not_built};
pyglue::Function Logoff_fn{"Logoff", "BrokerWire.Logoff(self)", {"self"}, not_built};
pyglue::Function OnDataError_fn{"OnDataError", "BrokerWire.OnDataError(self, cqgError, errorDescription)", {"self", "cqgError", "errorDescription"}, not_built};
pyglue::Function OnGWConnectionStatusChanged_fn{"OnGWConnectionStatusChanged", "BrokerWire.OnGWConnectionStatusChanged(self, connectionStatus)", {"self", "connectionStatus"}, not_built};
pyglue::Function OnDataConnectionStatusChanged_fn{"OnDataConnectionStatusChanged", "BrokerWire.OnDataConnectionStatusChanged(self, newStatus)", {"self", "newStatus"}, not_built};

}  // namespace brokerwire
