#include "pyglue/pyglue.hpp"

#include "brokerwire.hpp"

namespace brokerwire {

pyglue::Function QuoteType2String_fn{"QuoteType2String", "QuoteType2String(quoteType)", {"quoteType"}, not_built};
pyglue::Function TickType2String_fn{"TickType2String", "TickType2String(tickType)", {"tickType"}, not_built};
pyglue::Function convert_orderstatus_cqg2zq_fn{"convert_orderstatus_cqg2zq", "convert_orderstatus_cqg2zq(status: win32com.client.constants) -> OrderStatus", {"status"}, not_built};

}  // namespace brokerwire
