// Quotes: the instrument subscription and the quote feed into the host's
// Quote records (cqg_quotes, process_quote).

#include "pyglue/pyglue.hpp"

#include "brokerwire.hpp"

namespace brokerwire {
namespace {

namespace n {
const pyglue::Name eventQuoteDone{"eventQuoteDone"}, clear{"clear"}, set{"set"}, is_set{"is_set"},
    NewInstrument{"NewInstrument"}, RemoveInstrument{"RemoveInstrument"},
    get_instrument_from_cqg_symbol{"get_instrument_from_cqg_symbol"},
    DataSubscriptionLevel{"DataSubscriptionLevel"}, dsQuotesAndBBA{"dsQuotesAndBBA"}, gateway{"gateway"},
    get_zq_security_from_cqg_symbol{"get_zq_security_from_cqg_symbol"}, cqg_quotes{"cqg_quotes"},
    process_quote{"process_quote"}, IsValid{"IsValid"}, FullName{"FullName"}, Type{"Type"}, price{"price"},
    Quote{"Quote"}, replace{"replace"}, QuoteType2String{"QuoteType2String"}, security{"security"},
    exchange{"exchange"}, datetime{"datetime"}, last_price{"last_price"}, bid_price{"bid_price"},
    ask_price{"ask_price"}, open_price{"open_price"}, high_price{"high_price"}, low_price{"low_price"},
    prev_close_price{"prev_close_price"};
// Texts of the traces and of the quote types.
const pyglue::Name waiting_head{"Waiting for eventQuoteDone in subscribe_quote("}, waiting_tail{")..."},
    done{"eventQuoteDone is done."}, unsubscribed{"Successfully unsubscribe quote for "},
    last_trade{"Last trade price"}, best_bid{"Best bid"}, best_ask{"Best ask"}, day_open{"Day open price"},
    day_high{"Current day high price"}, day_low{"Current day low price"},
    yesterday_settlement{"Yesterday's settlement price"};
}  // namespace n

// The quote types that move a price, in the order they are tested, with the
// field each sets (together with datetime).
struct QuoteField {
    const pyglue::Name &text;
    pyglue::Keywords changes;  // (field, datetime)
};

const QuoteField quote_fields[] = {
    {n::last_trade, {&n::last_price, &n::datetime}},
    {n::best_bid, {&n::bid_price, &n::datetime}},
    {n::best_ask, {&n::ask_price, &n::datetime}},
    {n::day_open, {&n::open_price, &n::datetime}},
    {n::day_high, {&n::high_price, &n::datetime}},
    {n::day_low, {&n::low_price, &n::datetime}},
    {n::yesterday_settlement, {&n::prev_close_price, &n::datetime}},
};

// Quote(security=..., exchange=..., datetime=...), and the same for OrderBook.
const pyglue::Keywords new_record{&n::security, &n::exchange, &n::datetime};

py::handle zero() {
    static PyObject *value = PyLong_FromLong(0);
    return value;
}

// The CQG symbol of a full name: the part after its last ".".
py::object symbol_of(py::handle full_name) {
    if (!PyUnicode_Check(full_name.ptr())) pyglue::expect_str(full_name);  // raises
    const Py_ssize_t length = PyUnicode_GET_LENGTH(full_name.ptr());
    const Py_ssize_t dot = PyUnicode_FindChar(full_name.ptr(), '.', 0, length, -1);
    if (dot == -2) throw py::error_already_set();
    if (dot < 0) return pyglue::borrow(full_name.ptr());
    return pyglue::steal(PyUnicode_Substring(full_name.ptr(), dot + 1, length));
}

// The record of `security` in `records`; a new one (not stored) when the
// map holds none.
py::object current_record(py::handle records, py::handle security, const pyglue::Name &record_type) {
    py::object held = pyglue::steal(PyObject_GetItem(records.ptr(), security.ptr()));
    if (held.is_none())
        return pyglue::call_kw(global(record_type), new_record, security,
                               pyglue::getattr(security, n::exchange), now());
    return pyglue::steal(PyObject_GetItem(records.ptr(), security.ptr()));
}

// Folds one valid quote into the security's record, stores it and hands
// it on when it carries a trade price or both sides of the book.
void apply_quote(py::handle gateway, py::handle instrument, py::handle quote) {
    py::object symbol = symbol_of(pyglue::getattr(instrument, n::FullName));
    py::object security = pyglue::call_method(gateway, n::get_zq_security_from_cqg_symbol, symbol);
    if (security.is_none()) return;

    py::object records = pyglue::getattr(gateway, n::cqg_quotes);
    py::object record = current_record(records, security, n::Quote);

    for (const QuoteField &entry : quote_fields) {
        py::object text = pyglue::call(global(n::QuoteType2String), pyglue::getattr(quote, n::Type));
        if (!pyglue::equal(text, entry.text)) continue;
        py::object price = pyglue::getattr(quote, n::price);
        py::object time = now();
        record = pyglue::call_kw(global(n::replace), entry.changes, record, price, time);
        break;
    }

    if (PyObject_SetItem(records.ptr(), security.ptr(), record.ptr()) < 0) throw py::error_already_set();

    if (pyglue::not_equal(pyglue::getattr(record, n::last_price), zero()) ||
        (pyglue::not_equal(pyglue::getattr(record, n::bid_price), zero()) &&
         pyglue::not_equal(pyglue::getattr(record, n::ask_price), zero())))
        pyglue::call_method(gateway, n::process_quote, record);
}

py::object subscribe_quote(Args a) {
    py::handle self = a[0], cqg_symbol = a[1];
    py::object done = pyglue::getattr(self, n::eventQuoteDone);
    pyglue::call_method(done, n::clear);
    pyglue::call_method(cel(self), n::NewInstrument, cqg_symbol);
    trace(pyglue::join({n::waiting_head, cqg_symbol, n::waiting_tail}));
    wait(done);  // a time-out is no error: the quotes simply never come
    trace(n::done);
    return py::none();
}

py::object unsubscribe_quote(Args a) {
    py::handle self = a[0], cqg_symbol = a[1];
    py::object instrument = pyglue::call_method(self, n::get_instrument_from_cqg_symbol, cqg_symbol);
    if (instrument.is_none()) return py::none();
    pyglue::call_method(cel(self), n::RemoveInstrument, instrument);
    pyglue::call_method(pyglue::getattr(self, n::eventQuoteDone), n::clear);
    trace(pyglue::join({n::unsubscribed, cqg_symbol}));
    return py::none();
}

py::object OnInstrumentResolved(Args a) {
    py::handle self = a[0], cqgInstrument = a[2], cqgError = a[3];
    if (cqgError.is_none())
        pyglue::setattr(dispatch(cqgInstrument), n::DataSubscriptionLevel, constant(n::dsQuotesAndBBA));
    set_once(pyglue::getattr(self, n::eventQuoteDone));
    return py::none();
}

py::object OnInstrumentChanged(Args a) {
    py::object instrument = dispatch(a[1]);
    py::object quotes = dispatch(a[2]);
    py::object gateway = pyglue::getattr(a[0], n::gateway);
    py::object iterator = pyglue::steal(PyObject_GetIter(quotes.ptr()));
    while (PyObject *next = PyIter_Next(iterator.ptr())) {
        py::object quote = pyglue::steal(next);
        if (pyglue::truth(pyglue::getattr(quote, n::IsValid))) apply_quote(gateway, instrument, quote);
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::none();
}

}  // namespace

pyglue::Function subscribe_quote_fn{"subscribe_quote",
                                    "BrokerWire.subscribe_quote(self, cqg_symbol: str)",
                                    {"self", Str("cqg_symbol")},
                                    subscribe_quote};
pyglue::Function unsubscribe_quote_fn{"unsubscribe_quote",
                                      "BrokerWire.unsubscribe_quote(self, cqg_symbol: str)",
                                      {"self", Str("cqg_symbol")},
                                      unsubscribe_quote};
pyglue::Function OnInstrumentResolved_fn{
    "OnInstrumentResolved",
    "BrokerWire.OnInstrumentResolved(self, symbol, cqgInstrument, cqgError)",
    {"self", "symbol", "cqgInstrument", "cqgError"},
    OnInstrumentResolved};
pyglue::Function OnInstrumentChanged_fn{
    "OnInstrumentChanged",
    "BrokerWire.OnInstrumentChanged(self, cqgInstrument, cqgQuotes, cqgInstrumentProperties)",
    {"self", "cqgInstrument", "cqgQuotes", "cqgInstrumentProperties"},
    OnInstrumentChanged};

}  // namespace brokerwire
