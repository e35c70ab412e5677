/*
 * Collects a class's attributes in a namespace dict and then creates the class by calling type.
 * The constructor seeds the dict, method and property wrap Defs as function objects and store them
 * through attr, and build makes the class and binds it in the module. Attributes have to be added
 * before build, since type copies the namespace.
 */
#include "pyglue/pyglue.hpp"

namespace pyglue {

// The module and the name are kept by reference and pointer, so both must outlive the builder.
ClassBuilder::ClassBuilder(const Module &m, const char *name, const char *doc, bool qualified_docs)
    : module_(m), name_(name), qualified_docs_(qualified_docs), ns_(steal(PyDict_New())) {
    check(PyDict_SetItemString(ns_, "__module__", m.name()));
    check(PyDict_SetItemString(ns_, "__qualname__", text(name)));
    if (doc) check(PyDict_SetItemString(ns_, "__doc__", text(doc)));
}

Ref ClassBuilder::function(const Def &def, std::initializer_list<PyObject *> defaults) const {
    return make_function(module_, def, defaults, qualified_docs_ ? name_ : nullptr);
}

ClassBuilder &ClassBuilder::method(const Def &def, std::initializer_list<PyObject *> defaults) {
    return attr(def.name, function(def, defaults));
}

ClassBuilder &ClassBuilder::property(const char *name, const Def &getter, const Def &setter) {
    Ref get = function(getter), set = function(setter);
    return attr(name, call(reinterpret_cast<PyObject *>(&PyProperty_Type), get, set));
}

ClassBuilder &ClassBuilder::attr(const char *name, PyObject *value) {
    check(PyDict_SetItemString(ns_, name, value));
    return *this;
}

Ref ClassBuilder::build(std::initializer_list<PyObject *> bases) {
    // Without bases the tuple is empty and the class derives from object.
    Ref bases_tuple = steal(PyTuple_New(static_cast<Py_ssize_t>(bases.size())));
    Py_ssize_t i = 0;
    for (PyObject *b : bases) PyTuple_SET_ITEM(bases_tuple.get(), i++, Py_NewRef(b));
    Ref cls = call(reinterpret_cast<PyObject *>(&PyType_Type), text(name_), bases_tuple, ns_);
    check(PyObject_SetAttrString(module_.object(), name_, cls));
    return cls;
}

}  // namespace pyglue
