// Quotes: the instrument subscription and the quote feed into the host's
// Quote records (cqg_quotes, process_quote).

#include "pyglue/pyglue.hpp"

#include "brokerwire.hpp"

namespace brokerwire {
namespace {

namespace n {
const pyglue::Name eventQuoteDone{"eventQuoteDone"}, NewInstrument{"NewInstrument"},
    RemoveInstrument{"RemoveInstrument"}, get_instrument_from_cqg_symbol{"get_instrument_from_cqg_symbol"},
    DataSubscriptionLevel{"DataSubscriptionLevel"}, dsQuotesAndBBA{"dsQuotesAndBBA"}, gateway{"gateway"},
    get_zq_security_from_cqg_symbol{"get_zq_security_from_cqg_symbol"}, cqg_quotes{"cqg_quotes"},
    process_quote{"process_quote"}, IsValid{"IsValid"}, FullName{"FullName"}, Type{"Type"}, price{"price"},
    Quote{"Quote"}, replace{"replace"}, QuoteType2String{"QuoteType2String"}, datetime{"datetime"},
    last_price{"last_price"}, bid_price{"bid_price"}, ask_price{"ask_price"}, open_price{"open_price"},
    high_price{"high_price"}, low_price{"low_price"}, prev_close_price{"prev_close_price"};
}

// Texts of the traces and of the quote types.
namespace txt {
const pyglue::Name unsubscribed{"Successfully unsubscribe quote for "}, last_trade{"Last trade price"},
    best_bid{"Best bid"}, best_ask{"Best ask"}, day_open{"Day open price"},
    day_high{"Current day high price"}, day_low{"Current day low price"},
    yesterday_settlement{"Yesterday's settlement price"};
}

// The quote types that move a price, in the order they are tested, with the
// field each sets (together with datetime).
struct QuoteField {
    const pyglue::Name &text;
    pyglue::Keywords<2> changes;  // (field, datetime)
};

const QuoteField quote_fields[] = {
    {txt::last_trade, pyglue::Keywords<2>{n::last_price, n::datetime}},
    {txt::best_bid, pyglue::Keywords<2>{n::bid_price, n::datetime}},
    {txt::best_ask, pyglue::Keywords<2>{n::ask_price, n::datetime}},
    {txt::day_open, pyglue::Keywords<2>{n::open_price, n::datetime}},
    {txt::day_high, pyglue::Keywords<2>{n::high_price, n::datetime}},
    {txt::day_low, pyglue::Keywords<2>{n::low_price, n::datetime}},
    {txt::yesterday_settlement, pyglue::Keywords<2>{n::prev_close_price, n::datetime}},
};

// The CQG symbol of a full name: the part after its last ".".
Ref symbol_of(PyObject *full_name) {
    if (!PyUnicode_Check(full_name)) pyglue::expect_str(full_name);  // raises
    const Py_ssize_t length = PyUnicode_GET_LENGTH(full_name);
    const Py_ssize_t dot = PyUnicode_FindChar(full_name, '.', 0, length, -1);
    if (dot == -2) pyglue::fail();
    if (dot < 0) return pyglue::borrow(full_name);
    return pyglue::steal(PyUnicode_Substring(full_name, dot + 1, length));
}

// Folds one valid quote into the security's record, stores it and hands
// it on when it carries a trade price or both sides of the book.
// `constants` is the load's constants table, held by the callback.
void apply_quote(const Module &m, PyObject *constants, PyObject *gateway, PyObject *instrument,
                 PyObject *quote) {
    Ref full_name = pyglue::getattr(instrument, n::FullName);
    Ref symbol = symbol_of(full_name);
    Ref security = pyglue::call_method(gateway, n::get_zq_security_from_cqg_symbol, symbol);
    if (security.is_none()) return;

    Ref records = pyglue::getattr(gateway, n::cqg_quotes);
    Ref record = current_record(m, records, security, n::Quote);

    for (const QuoteField &entry : quote_fields) {
        // The text is made anew for each comparison, as each test asks for
        // it: QuoteType2String as the module holds it now, then quote.Type.
        Ref convert = m.global(n::QuoteType2String);
        Ref type = pyglue::getattr(quote, n::Type);
        Ref text = call_QuoteType2String(m, convert, constants, type);
        if (!pyglue::equal(text, entry.text)) continue;
        // replace(record, <field>=quote.price, datetime=datetime.now())
        Ref copy = m.global(n::replace);
        Ref price = pyglue::getattr(quote, n::price);
        Ref time = now(m);
        record = pyglue::call_kw(copy, entry.changes, record, price, time);
        break;
    }

    pyglue::setitem(records, security, record);

    if (pyglue::not_equal(pyglue::getattr(record, n::last_price), zero()) ||
        (pyglue::not_equal(pyglue::getattr(record, n::bid_price), zero()) &&
         pyglue::not_equal(pyglue::getattr(record, n::ask_price), zero())))
        pyglue::call_method(gateway, n::process_quote, record);
}

Ref subscribe_quote(const Module &m, PyObject *self, PyObject *cqg_symbol) {
    request_and_wait(m, self, n::eventQuoteDone, nullptr, n::NewInstrument, cqg_symbol, "subscribe_quote",
                     cqg_symbol);
    return pyglue::none();
}

Ref unsubscribe_quote(const Module &m, PyObject *self, PyObject *cqg_symbol) {
    remove_subscription(m, self, n::get_instrument_from_cqg_symbol, n::RemoveInstrument, n::eventQuoteDone,
                        txt::unsubscribed, cqg_symbol);
    return pyglue::none();
}

Ref OnInstrumentResolved(const Module &m, PyObject *self, PyObject *, PyObject *cqgInstrument,
                         PyObject *cqgError) {
    if (cqgError == Py_None) {
        Ref instrument = dispatch(m, cqgInstrument);
        Ref level = constant(m, n::dsQuotesAndBBA);
        pyglue::setattr(instrument, n::DataSubscriptionLevel, level);
    }
    set_once(pyglue::getattr(self, n::eventQuoteDone));
    return pyglue::none();
}

Ref OnInstrumentChanged(const Module &m, PyObject *self, PyObject *cqgInstrument, PyObject *cqgQuotes,
                        PyObject *) {
    Ref constants = m.kept(kConstants);
    Ref instrument = dispatch(m, cqgInstrument);
    Ref quotes = dispatch(m, cqgQuotes);
    Ref gateway = pyglue::getattr(self, n::gateway);
    Ref iterator = pyglue::steal(PyObject_GetIter(quotes));
    for (Ref quote = pyglue::next(iterator); quote; quote = pyglue::next(iterator))
        if (pyglue::truth(pyglue::getattr(quote, n::IsValid)))
            apply_quote(m, constants, gateway, instrument, quote);
    return pyglue::none();
}

}  // namespace

constinit const pyglue::Def subscribe_quote_def =
    pyglue::def<subscribe_quote>("subscribe_quote", {"self", pyglue::Str("cqg_symbol", true)});
constinit const pyglue::Def unsubscribe_quote_def =
    pyglue::def<unsubscribe_quote>("unsubscribe_quote", {"self", pyglue::Str("cqg_symbol", true)});
constinit const pyglue::Def OnInstrumentResolved_def = pyglue::def<OnInstrumentResolved>(
    "OnInstrumentResolved", {"self", "symbol", "cqgInstrument", "cqgError"});
constinit const pyglue::Def OnInstrumentChanged_def = pyglue::def<OnInstrumentChanged>(
    "OnInstrumentChanged", {"self", "cqgInstrument", "cqgQuotes", "cqgInstrumentProperties"});

}  // namespace brokerwire
