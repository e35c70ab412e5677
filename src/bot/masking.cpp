// The bot token stays out of what the Telegram library and urllib3 write:
// their request URLs hold it ("/bot<token>/getUpdates"), and they put those
// URLs into log records and into the texts of their errors.
//
// A load masks its token in every record of the `telegram` and `urllib3`
// loggers and their children (also those made later) by wrapping the log
// record factory: the record the wrapped factory makes is masked before
// anyone sees it. Each load wraps the factory it finds, so a second load
// masks its own token as well; a load that fails takes its wrapper out again.
#include "pyglue/pyglue.hpp"

#include <vector>

#include "bot.hpp"

namespace ostrel_bot {

namespace n {
const pyglue::Name getLogRecordFactory{"getLogRecordFactory"}, setLogRecordFactory{"setLogRecordFactory"},
    Formatter{"Formatter"}, formatException{"formatException"}, getMessage{"getMessage"}, name{"name"},
    exc_info{"exc_info"}, exc_text{"exc_text"}, stack_info{"stack_info"};
}

namespace txt {
const pyglue::Name masked{"<token>"}, telegram{"telegram"}, urllib3{"urllib3"},
    unformattable_message{"(message withheld: formatting it failed)"},
    unformattable_exception{"(exception text withheld: formatting it failed)"};
}

namespace {

// The record factory of one load.
struct Masking {
    PyObject_HEAD PyObject *token;  // text, not empty
    PyObject *previous;             // the record factory it wraps
    PyObject *formatter;            // a logging.Formatter(), which writes exception texts
    bool active;                    // false once its load has taken it out
};

Masking *as_masking(PyObject *obj) { return reinterpret_cast<Masking *>(obj); }

Ref logging_module() { return pyglue::steal(PyImport_ImportModule("logging")); }

// `text` with every token replaced by "<token>"; a null Ref when no token occurs in it.
Ref masked(PyObject *text, const std::vector<Ref> &tokens) {
    Ref result;
    for (const Ref &token : tokens) {
        PyObject *current = result ? result.get() : text;
        if (!pyglue::check(PyUnicode_Contains(current, token))) continue;
        result = pyglue::steal(PyUnicode_Replace(current, token, txt::masked, -1));
    }
    return result;
}

// Replaces a text attribute of `obj` by its masked form when it holds a token.
void mask_attribute(PyObject *obj, const pyglue::Name &attribute, const std::vector<Ref> &tokens) {
    Ref value = pyglue::getattr(obj, attribute);
    if (!PyUnicode_Check(value.get())) return;
    Ref hidden = masked(value, tokens);
    if (hidden) pyglue::setattr(obj, attribute, hidden);
}

// "telegram", "urllib3" and their children ("telegram.ext.updater").
bool of_the_library(PyObject *record) {
    Ref name = pyglue::getattr(record, n::name);
    if (!PyUnicode_Check(name.get())) return false;
    for (const pyglue::Name *root : {&txt::telegram, &txt::urllib3}) {
        if (!pyglue::check(static_cast<int>(PyUnicode_Tailmatch(name, *root, 0, PY_SSIZE_T_MAX, -1))))
            continue;
        const Py_ssize_t length = PyUnicode_GET_LENGTH(root->get());
        if (PyUnicode_GET_LENGTH(name.get()) == length || PyUnicode_READ_CHAR(name.get(), length) == '.')
            return true;
    }
    return false;
}

// Masks the formatted message, the exception text and the stack text of a
// record. A message or exception that cannot be formatted is withheld: its
// text could hold the token.
void mask_record(PyObject *record, const std::vector<Ref> &tokens, PyObject *formatter) {
    Ref no_args = pyglue::steal(PyTuple_New(0));
    try {
        Ref message = pyglue::call_method(record, n::getMessage);
        Ref hidden = PyUnicode_Check(message.get()) ? masked(message, tokens) : Ref();
        if (hidden) {
            pyglue::setattr(record, n::msg, hidden);
            pyglue::setattr(record, n::args, no_args);
        }
    } catch (pyglue::Error &e) {
        if (!e.matches(PyExc_Exception)) throw;
        pyglue::setattr(record, n::msg, txt::unformattable_message);
        pyglue::setattr(record, n::args, no_args);
    }

    Ref exc_info = pyglue::getattr(record, n::exc_info);
    if (pyglue::truth(exc_info)) {
        // The text a formatter would write; the exception itself stays out
        // of the record when its text holds the token.
        Ref hidden;
        try {
            Ref text = pyglue::call_method(formatter, n::formatException, exc_info);
            if (PyUnicode_Check(text.get())) hidden = masked(text, tokens);
        } catch (pyglue::Error &e) {
            if (!e.matches(PyExc_Exception)) throw;
            hidden = pyglue::borrow(txt::unformattable_exception);
        }
        if (hidden) {
            if (pyglue::getattr(record, n::exc_text).is_none()) pyglue::setattr(record, n::exc_text, hidden);
            pyglue::setattr(record, n::exc_info, Py_None);
        }
    }
    mask_attribute(record, n::exc_text, tokens);
    mask_attribute(record, n::stack_info, tokens);
}

PyObject *masking_call(PyObject *self, PyObject *args, PyObject *kwargs) {
    try {
        // The maskings that wrap one another directly are applied together,
        // so that the depth of a call does not grow with the loads.
        std::vector<Ref> tokens;
        Ref factory = pyglue::borrow(self);
        while (Py_TYPE(factory.get())->tp_call == masking_call) {
            Masking *masking = as_masking(factory);
            if (!masking->previous) pyglue::raise(PyExc_RuntimeError, "log record masking is cleared");
            if (masking->active) tokens.push_back(pyglue::borrow(masking->token));
            factory = pyglue::borrow(masking->previous);
        }
        Ref formatter = pyglue::borrow(as_masking(self)->formatter);
        Ref record = pyglue::steal(PyObject_Call(factory, args, kwargs));
        if (!tokens.empty() && of_the_library(record)) mask_record(record, tokens, formatter);
        return record.release();
    } catch (...) {
        pyglue::restore_current_exception();
        return nullptr;
    }
}

int masking_traverse(PyObject *self, visitproc visit, void *arg) {
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(as_masking(self)->token);
    Py_VISIT(as_masking(self)->previous);
    Py_VISIT(as_masking(self)->formatter);
    return 0;
}

// All three go together: a masking with a factory to call has its token and formatter.
int masking_clear(PyObject *self) {
    Py_CLEAR(as_masking(self)->previous);
    Py_CLEAR(as_masking(self)->token);
    Py_CLEAR(as_masking(self)->formatter);
    return 0;
}

void masking_dealloc(PyObject *self) {
    PyTypeObject *type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    masking_clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyType_Slot masking_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void *>(masking_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void *>(masking_traverse)},
    {Py_tp_clear, reinterpret_cast<void *>(masking_clear)},
    {Py_tp_call, reinterpret_cast<void *>(masking_call)},
    {0, nullptr},
};

PyType_Spec masking_spec = {
    "bot.TokenMasking", sizeof(Masking), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    masking_slots};

}  // namespace

void install_masking(const pyglue::ModuleBody &body, PyObject *token) {
    if (!PyUnicode_CheckExact(token) || PyUnicode_GET_LENGTH(token) == 0) return;
    Ref logging = logging_module();
    Ref formatter = pyglue::call_method(logging, n::Formatter);
    Ref previous = pyglue::call_method(logging, n::getLogRecordFactory);
    // A type of its own per load, so that nothing of one load outlives
    // another's; it holds no module.
    Ref type = pyglue::steal(PyType_FromSpec(&masking_spec));
    Masking *masking = PyObject_GC_New(Masking, reinterpret_cast<PyTypeObject *>(type.get()));
    if (!masking) pyglue::fail();
    masking->token = Py_NewRef(token);
    masking->previous = previous.release();
    masking->formatter = formatter.release();
    masking->active = true;
    PyObject_GC_Track(masking);
    Ref held = pyglue::steal(reinterpret_cast<PyObject *>(masking));
    body.keep(kMaskingSlot, held);
    pyglue::call_method(logging, n::setLogRecordFactory, held);
}

void remove_masking(const pyglue::ModuleBody &body) noexcept {
    PyObject *&slot = body.state().slots[kMaskingSlot];
    if (!slot) return;
    Ref masking = pyglue::borrow(slot);
    Py_CLEAR(slot);
    // Wrapped by a factory installed later, it stays in place and passes
    // records on unchanged.
    as_masking(masking)->active = false;
    try {
        Ref logging = logging_module();
        Ref current = pyglue::call_method(logging, n::getLogRecordFactory);
        if (current.get() == masking.get()) {
            Ref previous = pyglue::borrow(as_masking(masking)->previous);
            if (previous) pyglue::call_method(logging, n::setLogRecordFactory, previous);
        }
    } catch (...) {
        // It is inactive whatever happened here; the load's own error goes on.
    }
}

void mask_error(const Module &m, pyglue::Error &e) {
    PyObject *slot = m.state().slots[kMaskingSlot];
    if (!slot || !as_masking(slot)->token) return;
    PyObject *value = e.value();
    if (!value || !PyExceptionInstance_Check(value)) return;
    Ref masking = pyglue::borrow(slot);
    std::vector<Ref> tokens;
    tokens.push_back(pyglue::borrow(as_masking(masking)->token));
    try {
        Ref args = pyglue::getattr(value, n::args);
        if (PyTuple_Check(args.get())) {
            const Py_ssize_t count = PyTuple_GET_SIZE(args.get());
            Ref replaced = pyglue::steal(PyTuple_New(count));
            bool changed = false;
            for (Py_ssize_t i = 0; i < count; ++i) {
                Ref item = pyglue::borrow(PyTuple_GET_ITEM(args.get(), i));
                Ref hidden = PyUnicode_Check(item.get()) ? masked(item, tokens) : Ref();
                changed = changed || hidden;
                PyTuple_SET_ITEM(replaced.get(), i, hidden ? hidden.release() : item.release());
            }
            if (changed) pyglue::setattr(value, n::args, replaced);
        }
        // The library's errors keep their text in `message`.
        if (pyglue::hasattr(value, n::message)) mask_attribute(value, n::message, tokens);
    } catch (pyglue::Error &) {
        // What could not be masked stays as it is; the error goes on.
    }
    // As `raise error from None`: neither cause nor context is shown.
    PyException_SetCause(value, nullptr);
}

}  // namespace ostrel_bot
