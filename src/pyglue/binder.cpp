#include "pyglue/pyglue.hpp"

#include <new>
#include <stdexcept>

namespace pyglue {
namespace {

// The object behind each function's __self__: which Function it runs and
// the defaults of its last parameters.
struct Binding {
    PyObject_HEAD
    Function *fn;
    int ndefaults;
    PyObject *defaults[kMaxParams];
};

void binding_dealloc(PyObject *self) {
    auto *b = reinterpret_cast<Binding *>(self);
    for (int i = 0; i < b->ndefaults; ++i) Py_XDECREF(b->defaults[i]);
    Py_TYPE(self)->tp_free(self);
}

PyTypeObject BindingType = [] {
    PyTypeObject t{};
    Py_SET_REFCNT(&t, 1);
    t.tp_name = "pyglue.binding";
    t.tp_basicsize = sizeof(Binding);
    t.tp_dealloc = binding_dealloc;
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    return t;
}();

void raise_count(const Function &fn, int required, Py_ssize_t given) {
    const bool exact = required == fn.count;
    const char *how = exact ? "exactly" : given < required ? "at least" : "at most";
    const Py_ssize_t expected = given < required ? required : fn.count;
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                 fn.name, how, expected, expected == 1 ? "" : "s", given);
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
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
                 param, expected, Py_TYPE(v)->tp_name);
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

PyObject *entry(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    auto *binding = reinterpret_cast<Binding *>(self);
    Function &fn = *binding->fn;
    const int required = fn.count - binding->ndefaults;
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
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                             fn.name, key);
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
        v[i] = binding->defaults[i - required];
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
    } catch (py::error_already_set &e) {
        e.restore();
    } catch (const py::builtin_exception &e) {
        e.set_error();
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
    } catch (const std::exception &e) {
        PyErr_SetString(PyExc_SystemError, e.what());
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
    if (PyType_Ready(&BindingType) < 0) throw py::error_already_set();
    if (static_cast<int>(defaults.size()) > fn.count) throw std::length_error("too many defaults");
    for (int i = 0; i < fn.count; ++i) {
        if (!fn.param_names[i]) {
            fn.param_names[i] = PyUnicode_InternFromString(fn.params[i].name);
            if (!fn.param_names[i]) throw py::error_already_set();
        }
    }
    fn.def.ml_name = fn.name;
    fn.def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry));
    fn.def.ml_flags = METH_FASTCALL | METH_KEYWORDS;
    fn.def.ml_doc = fn.doc.c_str();

    auto binding = py::reinterpret_steal<py::object>(PyObject_New(PyObject, &BindingType));
    if (!binding) throw py::error_already_set();
    auto *b = reinterpret_cast<Binding *>(binding.ptr());
    b->fn = &fn;
    b->ndefaults = 0;
    for (py::handle d : defaults) b->defaults[b->ndefaults++] = d.inc_ref().ptr();

    PyObject *f = PyCFunction_NewEx(&fn.def, binding.ptr(), module_name.ptr());
    if (!f) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(f);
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
