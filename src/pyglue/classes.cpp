#include "pyglue/pyglue.hpp"

namespace pyglue {

ClassBuilder::ClassBuilder(py::handle module, const char *name, const char *doc)
    : module_(module), name_(name) {
    module_name_ = steal(PyObject_GetAttrString(module.ptr(), "__name__"));
    ns_["__module__"] = module_name_;
    ns_["__qualname__"] = text(name);
    if (doc) ns_["__doc__"] = text(doc);
}

ClassBuilder &ClassBuilder::method(Function &fn, std::initializer_list<py::handle> defaults) {
    py::object f = make_function(fn, module_name_, defaults);
    ns_[fn.name] = steal(PyInstanceMethod_New(f.ptr()));
    return *this;
}

ClassBuilder &ClassBuilder::property(const char *name, Function &getter, Function &setter) {
    py::object get = make_function(getter, module_name_);
    py::object set = make_function(setter, module_name_);
    ns_[name] = call(reinterpret_cast<PyObject *>(&PyProperty_Type), get, set);
    return *this;
}

ClassBuilder &ClassBuilder::attr(const char *name, py::handle value) {
    ns_[name] = value;
    return *this;
}

py::object ClassBuilder::build(std::initializer_list<py::handle> bases) {
    py::tuple bases_tuple(bases.size());
    size_t i = 0;
    for (py::handle b : bases) PyTuple_SET_ITEM(bases_tuple.ptr(), i++, b.inc_ref().ptr());
    py::object cls = call(reinterpret_cast<PyObject *>(&PyType_Type), text(name_), bases_tuple, ns_);
    if (PyObject_SetAttrString(module_.ptr(), name_, cls.ptr()) < 0) throw py::error_already_set();
    return cls;
}

}  // namespace pyglue
