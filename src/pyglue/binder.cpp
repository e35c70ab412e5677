/*
 * Turns a Python call into one C++ value per declared parameter, runs the member's body, and turns
 * a thrown exception back into a Python error. make_function builds the function object from a
 * Def, and calls on it then reach function_vectorcall, which hands over to bind_and_run. Both
 * halves share FunctionObject: the interned names serve keyword lookup, and the defaults tuple
 * fixes how many parameters are required. The rest supplies the slots, attributes and
 * documentation text of the function type.
 */
#include "pyglue/pyglue.hpp"

#include <structmember.h>
#include <cstddef>
#include <string>

namespace pyglue {
namespace {

// ---- binding ----

[[noreturn]] void raise_count(const Def &def, int required, Py_ssize_t given) {
    // With three parameters of which two are required, one argument gives "at least 2" and four
    // give "at most 3". Without defaults both limits coincide and the wording is "exactly".
    const bool exact = required == def.count;
    const char *how = exact ? "exactly" : given < required ? "at least" : "at most";
    const Py_ssize_t expected = given < required ? required : def.count;
    raise(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", def.name, how,
          expected, expected == 1 ? "" : "s", given);
}

// The slots are tested, not just the table, because str has a number table too (for %).
// PyNumber_Long would parse the text "12", so this test is what keeps text out of integer
// parameters.
bool supports_number_protocol(PyObject *v) {
    PyNumberMethods *nb = Py_TYPE(v)->tp_as_number;
    return nb && (nb->nb_index || nb->nb_int || nb->nb_float);
}

[[noreturn]] void raise_type(const Param &param, const char *expected, PyObject *v) {
    // The caller has already ruled out exact text, so a value that passes PyUnicode_Check here is
    // an instance of a subclass.
    if (param.note_subclasses && PyUnicode_Check(v))
        raise(PyExc_TypeError,
              "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)."
              " Subclasses of built-in types are not accepted here.",
              param.name, expected, Py_TYPE(v)->tp_name);
    raise(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", param.name,
          expected, Py_TYPE(v)->tp_name);
}

int find_param(const FunctionObject *f, PyObject *key) {
    const int count = f->def->count;
    // Identity is tried over all names first: the names are interned, and keywords written in
    // source normally are too, so the text comparison below is needed only for other key objects.
    for (int i = 0; i < count; ++i)
        if (PyTuple_GET_ITEM(f->names, i) == key) return i;
    for (int i = 0; i < count; ++i)
        if (PyUnicode_Compare(PyTuple_GET_ITEM(f->names, i), key) == 0) return i;
    return -1;
}

// Integers converted by the binder, released when the call ends.
struct Converted {
    PyObject *values[kMaxParams];
    // Counts the filled slots; the destructor releases just those, also when a later conversion or
    // the body throws.
    int count = 0;
    ~Converted() {
        for (int i = 0; i < count; ++i) Py_DECREF(values[i]);
    }
};

// The checks come in the order of compiled Python functions: too many
// positional arguments; a required parameter given neither way; a keyword
// that names no parameter or one given by position; then the conversions of
// integer parameters and the tests of text parameters, each in order.
PyObject *bind_and_run(FunctionObject *f, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    const Def &def = *f->def;
    const int count = def.count;
    const int required = count - static_cast<int>(PyTuple_GET_SIZE(f->defaults));
    if (nargs > count) raise_count(def, required, nargs);

    PyObject *v[kMaxParams];
    // These are borrowed references, and null marks a parameter that has no value yet; the keyword
    // and default steps rely on that mark.
    for (Py_ssize_t i = 0; i < count; ++i) v[i] = i < nargs ? args[i] : nullptr;

    PyObject *misplaced = nullptr;  // the first keyword that names no free parameter
    bool duplicate = false;
    if (kwnames) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject *key = PyTuple_GET_ITEM(kwnames, k);
            const int i = find_param(f, key);
            if (i < 0 || v[i]) {
                // Only the first bad keyword is remembered, and it is not raised yet, because a
                // missing required parameter must be reported before it.
                if (!misplaced) {
                    misplaced = key;
                    duplicate = i >= 0;
                }
                continue;
            }
            // Vectorcall puts keyword values straight after the positional ones, so with two
            // positional arguments the first keyword's value is args[2].
            v[i] = args[nargs + k];
        }
    }
    for (int i = static_cast<int>(nargs); i < count; ++i) {
        if (v[i]) continue;
        // The count reported is the index of the first gap, not the number of arguments: for three
        // required parameters, one positional argument plus the third by keyword reads "(1
        // given)".
        if (i < required) raise_count(def, required, i);
        // Defaults belong to the last parameters: with four parameters and one default, required
        // is 3 and parameter 3 takes item 0.
        v[i] = PyTuple_GET_ITEM(f->defaults, i - required);
    }
    if (misplaced) {
        if (duplicate)
            raise(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", def.name, misplaced);
        raise(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", def.name, misplaced);
    }

    Converted converted;
    for (int i = 0; i < count; ++i) {
        if (def.params[i].kind != Kind::Int || PyLong_CheckExact(v[i])) continue;
        if (!supports_number_protocol(v[i])) raise_type(def.params[i], "int", v[i]);
        // The right side is evaluated first, so if the conversion throws, count has not moved and
        // no unset slot is released. True arrives here as well, since bool is not exactly int, and
        // becomes 1; 2.7 becomes 2.
        v[i] = converted.values[converted.count++] = check(PyNumber_Long(v[i]));
    }
    for (int i = 0; i < count; ++i)
        if (def.params[i].kind == Kind::Str && !PyUnicode_CheckExact(v[i]))
            raise_type(def.params[i], "str", v[i]);

    // The body gets borrowed values; converted is destroyed only after it returns, so the new
    // integers last for the whole call.
    return def.body(Module(f->module), v);
}

PyObject *function_vectorcall(PyObject *callable, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    auto *f = reinterpret_cast<FunctionObject *>(callable);
    // The function, its defaults and its module stay alive for the call,
    // whatever the call does to the names that held them.
    Ref held = borrow(callable);
    // A C++ exception must not pass through the interpreter's C frames, so each one ends here as a
    // null return.
    try {
        return bind_and_run(f, args, PyVectorcall_NARGS(nargsf), kwnames);
    } catch (...) {
        restore_current_exception();
        return nullptr;
    }
}

// ---- the function type ----

int function_traverse(PyObject *self, visitproc visit, void *arg) {
    auto *f = reinterpret_cast<FunctionObject *>(self);
    // An instance of a heap type owns a reference to its type, so the collector has to be shown
    // it. def is plain C++ data and is not visited.
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(f->module);
    Py_VISIT(f->names);
    Py_VISIT(f->defaults);
    Py_VISIT(f->doc);
    Py_VISIT(f->module_name);
    return 0;
}

// Runs from the collector and again from function_dealloc; Py_CLEAR leaves null behind, which
// makes the second run harmless.
int function_clear(PyObject *self) {
    auto *f = reinterpret_cast<FunctionObject *>(self);
    Py_CLEAR(f->module);
    Py_CLEAR(f->names);
    Py_CLEAR(f->defaults);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->module_name);
    return 0;
}

void function_dealloc(PyObject *self) {
    // The type is read first because self is gone after tp_free, and its reference is dropped last
    // because tp_free is reached through it. Untracking comes before the fields are torn down, so
    // the collector cannot visit a half-cleared object.
    PyTypeObject *type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    if (reinterpret_cast<FunctionObject *>(self)->weakrefs) PyObject_ClearWeakRefs(self);
    function_clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

// Binds as a Python function does: to an instance, not to a class.
PyObject *function_get(PyObject *self, PyObject *obj, PyObject *) {
    if (!obj || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

PyObject *function_repr(PyObject *self) {
    return PyUnicode_FromFormat("<built-in function %s>",
                                reinterpret_cast<FunctionObject *>(self)->def->name);
}

PyObject *get_name(PyObject *self, void *) {
    return PyUnicode_FromString(reinterpret_cast<FunctionObject *>(self)->def->name);
}
PyObject *get_doc(PyObject *self, void *) { return Py_NewRef(reinterpret_cast<FunctionObject *>(self)->doc); }
PyObject *get_module_name(PyObject *self, void *) {
    return Py_NewRef(reinterpret_cast<FunctionObject *>(self)->module_name);
}
PyObject *get_none(PyObject *, void *) { Py_RETURN_NONE; }

// No entry has a setter, so assigning to these attributes fails. __qualname__ is the bare name,
// even where the documentation text carries a class name.
PyGetSetDef function_getset[] = {
    {"__name__", get_name, nullptr, nullptr, nullptr},
    {"__qualname__", get_name, nullptr, nullptr, nullptr},
    {"__doc__", get_doc, nullptr, nullptr, nullptr},
    {"__module__", get_module_name, nullptr, nullptr, nullptr},
    {"__text_signature__", get_none, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The interpreter takes these two offsets from the member table when it creates the type;
// vectorcall and weak references depend on them.
PyMemberDef function_members[] = {
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(FunctionObject, vectorcall), READONLY, nullptr},
    {"__weaklistoffset__", T_PYSSIZET, offsetof(FunctionObject, weakrefs), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot function_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void *>(function_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void *>(function_traverse)},
    {Py_tp_clear, reinterpret_cast<void *>(function_clear)},
    {Py_tp_call, reinterpret_cast<void *>(PyVectorcall_Call)},
    {Py_tp_descr_get, reinterpret_cast<void *>(function_get)},
    {Py_tp_repr, reinterpret_cast<void *>(function_repr)},
    {Py_tp_getset, function_getset},
    {Py_tp_members, function_members},
    {0, nullptr},
};

// "Name.member(self, text: str, count: int, freq: str = '1Min', hook=None)":
// each parameter as inspect writes it, a default by its repr.
Ref derived_doc(const Def &def, const char *qualifier, PyObject *defaults) {
    std::string head;
    if (qualifier) head = std::string(qualifier) + ".";
    head += std::string(def.name) + "(";
    Ref doc = text(head.c_str());
    // With five parameters and two defaults this is 3, so parameters 3 and 4 are written with a
    // value.
    const int first_default = def.count - static_cast<int>(PyTuple_GET_SIZE(defaults));
    for (int i = 0; i < def.count; ++i) {
        const Param &p = def.params[i];
        std::string part = i ? ", " : "";
        part += p.name;
        const bool annotated = p.kind != Kind::Any;
        if (annotated) part += p.kind == Kind::Str ? ": str" : ": int";
        if (i >= first_default) part += annotated ? " = " : "=";
        doc = join(doc, text(part.c_str()));
        if (i >= first_default) doc = join(doc, repr_of(PyTuple_GET_ITEM(defaults, i - first_default)));
    }
    return join(doc, text(")"));
}

}  // namespace

// The method descriptor flag lets the interpreter call obj.f(x) by passing obj as first argument
// without a bound method, which must match what function_get does. Instantiation from Python is
// disallowed, as only make_function fills the fields.
PyType_Spec function_spec(const char *qualified_name) {
    return PyType_Spec{qualified_name, sizeof(FunctionObject), 0,
                       Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                           Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_IMMUTABLETYPE |
                           Py_TPFLAGS_DISALLOW_INSTANTIATION,
                       function_slots};
}

Ref make_function(const Module &m, const Def &def, std::initializer_list<PyObject *> defaults,
                  const char *qualifier) {
    // More defaults than parameters would make the required count negative and shift the index of
    // each default.
    if (static_cast<int>(defaults.size()) > def.count)
        raise(PyExc_SystemError, "%s: more defaults than parameters", def.name);
    Ref names = steal(PyTuple_New(def.count));
    for (int i = 0; i < def.count; ++i)
        PyTuple_SET_ITEM(names.get(), i, check(PyUnicode_InternFromString(def.params[i].name)));
    Ref values = steal(PyTuple_New(static_cast<Py_ssize_t>(defaults.size())));
    Py_ssize_t i = 0;
    for (PyObject *d : defaults) PyTuple_SET_ITEM(values.get(), i++, Py_NewRef(d));
    Ref doc = def.doc ? text(def.doc) : derived_doc(def, qualifier, values);
    Ref module_name = m.name();

    // Everything that can throw has been made before this allocation; from here the fields are
    // only filled in, so no half-built object is ever released.
    auto *type = reinterpret_cast<PyTypeObject *>(m.state().function_type);
    auto *f = PyObject_GC_New(FunctionObject, type);
    if (!f) fail();
    f->vectorcall = function_vectorcall;
    // Only the address is kept, so the Def must outlive the function; is_function_of also compares
    // this address.
    f->def = &def;
    f->module = Py_NewRef(m.object());
    f->names = names.release();
    f->defaults = values.release();
    f->doc = doc.release();
    f->module_name = module_name.release();
    f->weakrefs = nullptr;
    // Tracking comes last because the collector may traverse the object from then on and needs
    // every field set.
    PyObject_GC_Track(f);
    return steal(reinterpret_cast<PyObject *>(f));
}

// Returns a new reference in either case: the same object for an exact int, a converted one
// otherwise, so True gives 1.
Ref to_int(PyObject *value) {
    if (PyLong_CheckExact(value)) return borrow(value);
    if (!supports_number_protocol(value))
        raise(PyExc_TypeError, "Expected %.200s, got %.200s", "int", Py_TYPE(value)->tp_name);
    return steal(PyNumber_Long(value));
}

}  // namespace pyglue
