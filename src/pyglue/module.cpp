#include "pyglue/pyglue.hpp"

#include <new>
#include <stdexcept>

namespace pyglue {

py::object ModuleBody::name() const { return steal(PyObject_GetAttrString(module_.ptr(), "__name__")); }

py::object ModuleBody::import(const char *module_name, const char *as) {
    // `import a.b` binds the package `a`; the leaf is what callers get back.
    py::object leaf = steal(PyImport_ImportModule(module_name));
    std::string bound = as ? as : module_name;
    py::object value = leaf;
    if (!as) {
        const auto dot = bound.find('.');
        if (dot != std::string::npos) {
            bound.resize(dot);
            value = steal(PyImport_ImportModule(bound.c_str()));
        }
    }
    bind(bound.c_str(), value);
    return leaf;
}

py::object ModuleBody::import_from(const char *module_name, const char *name) {
    py::object mod = steal(PyImport_ImportModule(module_name));
    PyObject *value = PyObject_GetAttrString(mod.ptr(), name);
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        // As the import statement words it.
        PyObject *file = PyModule_GetFilenameObject(mod.ptr());
        if (!file) PyErr_Clear();
        PyObject *mod_name = PyUnicode_FromString(module_name);
        PyObject *name_obj = PyUnicode_FromString(name);
        PyObject *msg =
            file ? PyUnicode_FromFormat("cannot import name '%s' from '%s' (%U)", name, module_name, file)
                 : PyUnicode_FromFormat("cannot import name '%s' from '%s' (unknown location)", name,
                                        module_name);
        if (msg && mod_name && name_obj) PyErr_SetImportError(msg, mod_name, file ? file : Py_None);
        Py_XDECREF(msg);
        Py_XDECREF(mod_name);
        Py_XDECREF(name_obj);
        Py_XDECREF(file);
        throw py::error_already_set();
    }
    py::object v = steal(value);
    bind(name, v);
    return v;
}

void ModuleBody::bind(const char *name, py::handle value) {
    if (PyObject_SetAttrString(module_.ptr(), name, value.ptr()) < 0) throw py::error_already_set();
}

int run_module_body(PyObject *module, const char *file, BodyFn body) {
    ModuleBody mb(module, file);
    try {
        body(mb);
        return 0;
    } catch (...) {
        set_error_from_exception();
    }
    // The failing step's own error goes on, with an entry naming the step.
    _PyTraceback_Add("<module body>", file, mb.current_step());
    return -1;
}

py::object module_global(PyObject *module_dict, PyObject *name) {
    PyObject *v = PyDict_GetItemWithError(module_dict, name);
    if (!v) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
        throw py::error_already_set();
    }
    return borrow(v);
}

}  // namespace pyglue
