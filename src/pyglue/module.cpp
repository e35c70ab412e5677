#include "pyglue/pyglue.hpp"

#include <string>

#include <frameobject.h>

namespace pyglue {

void Module::missing_global(const Name &name) {
    if (!PyErr_Occurred()) raise(PyExc_NameError, "name '%U' is not defined", name.get());
    fail();
}

Ref Module::name() const { return steal(PyModule_GetNameObject(module_)); }

void Module::missing_slot() const {
    raise(PyExc_RuntimeError, "module %s was not loaded completely", PyModule_GetName(module_));
}

void Module::keep(int slot, PyObject *value) const { Py_XSETREF(state().slots[slot], Py_NewRef(value)); }

Ref ModuleBody::import(const char *module_name, const char *as) const {
    // `import a.b` binds the package `a`; the leaf is what callers get back.
    Ref leaf = steal(PyImport_ImportModule(module_name));
    std::string bound = as ? as : module_name;
    Ref value = leaf.copy();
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

Ref ModuleBody::import_from(const char *module_name, const char *name) const {
    Ref mod = steal(PyImport_ImportModule(module_name));
    PyObject *value = PyObject_GetAttrString(mod, name);
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) fail();
        PyErr_Clear();
        // As the import statement words it.
        PyObject *file = PyModule_GetFilenameObject(mod);
        if (!file) PyErr_Clear();
        Ref location = file ? steal(file) : none();
        Ref message = file ? steal(PyUnicode_FromFormat("cannot import name '%s' from '%s' (%U)", name,
                                                        module_name, file))
                           : steal(PyUnicode_FromFormat(
                                 "cannot import name '%s' from '%s' (unknown location)", name, module_name));
        Ref mod_name = steal(PyUnicode_FromString(module_name));
        PyErr_SetImportError(message, mod_name, location);
        fail();
    }
    Ref v = steal(value);
    bind(name, v);
    return v;
}

void ModuleBody::bind(const char *name, PyObject *value) const {
    check(PyObject_SetAttrString(object(), name, value));
}

namespace {

// Adds the entry `File "<file>", line <step>, in <module body>` to the
// traceback of the error being raised, through a frame of an empty code
// object whose first line is the step.
void add_step_entry(const char *file, int step) {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyCodeObject *code = PyCode_NewEmpty(file, "<module body>", step);
    PyObject *globals = code ? PyDict_New() : nullptr;
    PyFrameObject *frame = globals ? PyFrame_New(PyThreadState_Get(), code, globals, nullptr) : nullptr;
    // Nothing of this may replace the step's own error.
    if (!frame) PyErr_Clear();
    PyErr_Restore(type, value, traceback);
    if (frame) PyTraceBack_Here(frame);
    Py_XDECREF(frame);
    Py_XDECREF(globals);
    Py_XDECREF(code);
}

}  // namespace

int run_module_body(PyObject *module, const char *file, BodyFn body, PyType_Spec *function_spec) {
    // The COM worker model and the platform modules assume the main
    // interpreter; nothing of a load may be shared with another one.
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        PyErr_Format(PyExc_ImportError, "module %s does not support loading in subinterpreters", file);
        return -1;
    }
    auto *state = static_cast<ModuleState *>(PyModule_GetState(module));
    state->function_type = PyType_FromModuleAndSpec(module, function_spec, nullptr);
    if (!state->function_type) return -1;
    ModuleBody mb(module, file);
    try {
        body(mb);
        return 0;
    } catch (...) {
        restore_current_exception();
    }
    add_step_entry(file, mb.current_step());
    return -1;
}

int traverse_state(PyObject *module, visitproc visit, void *arg) {
    auto *state = static_cast<ModuleState *>(PyModule_GetState(module));
    if (!state) return 0;
    Py_VISIT(state->function_type);
    for (PyObject *slot : state->slots) Py_VISIT(slot);
    return 0;
}

int clear_state(PyObject *module) {
    auto *state = static_cast<ModuleState *>(PyModule_GetState(module));
    if (!state) return 0;
    Py_CLEAR(state->function_type);
    for (PyObject *&slot : state->slots) Py_CLEAR(slot);
    return 0;
}

void free_state(void *module) { clear_state(static_cast<PyObject *>(module)); }

}  // namespace pyglue
