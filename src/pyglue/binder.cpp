#include "pyglue/pyglue.hpp"

#include <new>
#include <stdexcept>
#include <utility>

namespace pyglue {
namespace {

// Each interpreter function made here runs through one of a fixed pool of
// entry points; the slot it was given says which Function it runs and with
// which defaults. (A function's __self__ stays free, so it looks and
// prints like any built-in function.)
struct Slot {
    Function *fn = nullptr;
    int ndefaults = 0;
    PyObject *defaults[kMaxParams] = {};
};

constexpr int kSlots = 512;
Slot slots[kSlots];
int slots_used = 0;

PyObject *run(Slot &slot, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);

template <int I>
PyObject *slot_entry(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    return run(slots[I], args, nargs, kwnames);
}

template <int... I>
constexpr std::array<_PyCFunctionFastWithKeywords, sizeof...(I)> make_entries(
    std::integer_sequence<int, I...>) {
    return {&slot_entry<I>...};
}

constexpr auto entries = make_entries(std::make_integer_sequence<int, kSlots>{});

void raise_count(const Function &fn, int required, Py_ssize_t given) {
    const bool exact = required == fn.count;
    const char *how = exact ? "exactly" : given < required ? "at least" : "at most";
    const Py_ssize_t expected = given < required ? required : fn.count;
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", fn.name, how,
                 expected, expected == 1 ? "" : "s", given);
}

bool supports_number_protocol(PyObject *v) {
    PyNumberMethods *nb = Py_TYPE(v)->tp_as_number;
    return nb && (nb->nb_index || nb->nb_int || nb->nb_float);
}

void raise_type(const char *param, const char *expected, PyObject *v) {
    if (PyUnicode_Check(v) && std::string_view(expected) == "str") {
        PyErr_Format(PyExc_TypeError,
                     "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)."
                     " Subclasses of built-in types are not accepted here.",
                     param, expected, Py_TYPE(v)->tp_name);
        return;
    }
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", param,
                 expected, Py_TYPE(v)->tp_name);
}

int find_param(Function &fn, PyObject *key) {
    for (int i = 0; i < fn.count; ++i)
        if (fn.param_names[i] == key) return i;
    for (int i = 0; i < fn.count; ++i) {
        int eq = PyUnicode_Compare(fn.param_names[i], key);
        if (eq == 0) return i;
        if (eq == -1 && PyErr_Occurred()) PyErr_Clear();
    }
    return -1;
}

PyObject *run(Slot &slot, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    Function &fn = *slot.fn;
    const int required = fn.count - slot.ndefaults;
    PyObject *v[kMaxParams];
    PyObject *converted[kMaxParams];
    int nconverted = 0;

    if (nargs > fn.count) {
        raise_count(fn, required, nargs);
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) v[i] = args[i];
    for (Py_ssize_t i = nargs; i < fn.count; ++i) v[i] = nullptr;

    if (kwnames) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject *key = PyTuple_GET_ITEM(kwnames, k);
            const int i = find_param(fn, key);
            if (i < 0) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", fn.name, key);
                return nullptr;
            }
            if (v[i]) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", fn.name,
                             key);
                return nullptr;
            }
            v[i] = args[nargs + k];
        }
    }
    for (int i = static_cast<int>(nargs); i < fn.count; ++i) {
        if (v[i]) continue;
        if (i < required) {
            raise_count(fn, required, i);
            return nullptr;
        }
        v[i] = slot.defaults[i - required];
    }

    PyObject *result = nullptr;
    // Integers are converted first, then texts are tested, each in order.
    for (int i = 0; i < fn.count; ++i) {
        if (fn.params[i].kind != Kind::Int || PyLong_CheckExact(v[i])) continue;
        if (!supports_number_protocol(v[i])) {
            raise_type(fn.params[i].name, "int", v[i]);
            goto done;
        }
        PyObject *as_int = PyNumber_Long(v[i]);
        if (!as_int) goto done;
        converted[nconverted++] = as_int;
        v[i] = as_int;
    }
    for (int i = 0; i < fn.count; ++i) {
        if (fn.params[i].kind == Kind::Str && !PyUnicode_CheckExact(v[i])) {
            raise_type(fn.params[i].name, "str", v[i]);
            goto done;
        }
    }

    try {
        result = fn.body(Args(v)).release().ptr();
    } catch (...) {
        set_error_from_exception();
    }

done:
    for (int i = 0; i < nconverted; ++i) Py_DECREF(converted[i]);
    return result;
}

}  // namespace

Function::Function(const char *name_, std::string doc_, std::initializer_list<Param> ps, Body body_)
    : name(name_), doc(std::move(doc_)), body(body_) {
    if (ps.size() > params.size()) throw std::length_error("too many parameters");
    for (const Param &p : ps) params[count++] = p;
}

Function::Function(const char *name_, std::string doc_, const std::vector<Param> &ps, Body body_)
    : name(name_), doc(std::move(doc_)), body(body_) {
    if (ps.size() > params.size()) throw std::length_error("too many parameters");
    for (const Param &p : ps) params[count++] = p;
}

py::object make_function(Function &fn, py::handle module_name, std::initializer_list<py::handle> defaults) {
    if (static_cast<int>(defaults.size()) > fn.count) throw std::length_error("too many defaults");
    for (int i = 0; i < fn.count; ++i) {
        if (!fn.param_names[i]) {
            fn.param_names[i] = PyUnicode_InternFromString(fn.params[i].name);
            if (!fn.param_names[i]) throw py::error_already_set();
        }
    }
    // A Function made again (a module loaded anew) keeps its slot.
    if (fn.slot < 0) {
        if (slots_used == kSlots) throw std::length_error("no free function slot");
        fn.slot = slots_used++;
    }
    Slot &slot = slots[fn.slot];
    for (int i = 0; i < slot.ndefaults; ++i) Py_CLEAR(slot.defaults[i]);
    slot.fn = &fn;
    slot.ndefaults = 0;
    for (py::handle d : defaults) slot.defaults[slot.ndefaults++] = d.inc_ref().ptr();

    fn.def.ml_name = fn.name;
    fn.def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entries[fn.slot]));
    fn.def.ml_flags = METH_FASTCALL | METH_KEYWORDS;
    fn.def.ml_doc = fn.doc.c_str();
    return steal(PyCFunction_NewEx(&fn.def, nullptr, module_name.ptr()));
}

void set_error_from_exception() noexcept {
    try {
        throw;
    } catch (py::error_already_set &e) {
        e.restore();
    } catch (const py::builtin_exception &e) {
        e.set_error();
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
    } catch (const std::exception &e) {
        PyErr_SetString(PyExc_SystemError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
    }
}

py::object to_int_or_raise(py::handle value) {
    if (PyLong_CheckExact(value.ptr())) return py::reinterpret_borrow<py::object>(value);
    if (!supports_number_protocol(value.ptr())) {
        PyErr_Format(PyExc_TypeError, "Expected %.200s, got %.200s", "int", Py_TYPE(value.ptr())->tp_name);
        throw py::error_already_set();
    }
    PyObject *as_int = PyNumber_Long(value.ptr());
    if (!as_int) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(as_int);
}

}  // namespace pyglue
