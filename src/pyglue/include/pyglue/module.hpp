// Modules of multi-phase initialisation whose exec slot runs a C++ body,
// and the view of one load of a module that every function carries.
//
// Each load owns its state: the module object holds, besides its namespace,
// a few references of its own (the type of its functions, and slots a
// module body fills, such as a value it captured at load). Every function
// made for a load holds that module, as a Python function holds its
// __globals__, so nothing a body reads is shared with another load.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "pyglue/names.hpp"
#include "pyglue/ref.hpp"

namespace pyglue {

inline constexpr int kStateSlots = 4;

// The per-module state of a load (PyModule_GetState).
struct ModuleState {
    PyObject *function_type;       // the type of the functions made for this load
    PyObject *slots[kStateSlots];  // what the module body keeps; see Module::keep
};

// One load of a module, as its functions see it.
class Module {
public:
    explicit Module(PyObject *module) : module_(module), dict_(PyModule_GetDict(module)) {}

    PyObject *object() const { return module_; }
    PyObject *dict() const { return dict_; }
    ModuleState &state() const { return *static_cast<ModuleState *>(PyModule_GetState(module_)); }

    // The value bound to `name` in the namespace now (NameError if none).
    Ref global(const Name &name) const {
        if (PyObject *value = PyDict_GetItemWithError(dict_, name)) return borrow(value);
        missing_global(name);
    }
    // The module's __name__.
    Ref name() const;

    // What the module body kept in `slot` (RuntimeError if nothing).
    Ref kept(int slot) const {
        if (PyObject *value = state().slots[slot]) return borrow(value);
        missing_slot();
    }
    // Keeps `value` in `slot` for the life of the load.
    void keep(int slot, PyObject *value) const;

private:
    [[noreturn]] static void missing_global(const Name &name);
    [[noreturn]] void missing_slot() const;

    PyObject *module_;
    PyObject *dict_;
};

// The body of a module: its steps, run once in the exec slot. A step that
// fails throws; the import then fails with that step's own error, and the
// traceback names the module and the step.
class ModuleBody : public Module {
public:
    ModuleBody(PyObject *module, const char *file) : Module(module), file_(file) {}

    // Marks the step now running (1, 2, ...), for the traceback entry.
    void step(int number) { step_ = number; }
    int current_step() const { return step_; }
    const char *file() const { return file_; }

    // import module_name; bound under `as`, or as the import statement binds it.
    Ref import(const char *module_name, const char *as = nullptr) const;
    // from module_name import name; bound under that name.
    Ref import_from(const char *module_name, const char *name) const;
    // module.name = value
    void bind(const char *name, PyObject *value) const;

private:
    const char *file_;
    int step_ = 0;
};

using BodyFn = void (*)(ModuleBody &);

// For PYGLUE_MODULE.
int run_module_body(PyObject *module, const char *file, BodyFn body, PyType_Spec *function_spec);
int traverse_state(PyObject *module, visitproc visit, void *arg);
int clear_state(PyObject *module);
void free_state(void *module);
PyType_Spec function_spec(const char *qualified_name);

}  // namespace pyglue

// Defines PyInit_<name>: a module of multi-phase initialisation with its
// per-module state and one exec slot running `body`.
#define PYGLUE_MODULE(modname, body)                                                                   \
    static PyType_Spec modname##_function_spec = ::pyglue::function_spec(#modname ".function");        \
    static int modname##_exec(PyObject *m) {                                                           \
        return ::pyglue::run_module_body(m, #modname, body, &modname##_function_spec);                 \
    }                                                                                                  \
    static PyModuleDef_Slot modname##_slots[] = {{Py_mod_exec, (void *)modname##_exec}, {0, nullptr}}; \
    static PyModuleDef modname##_def = {PyModuleDef_HEAD_INIT,                                         \
                                        #modname,                                                      \
                                        nullptr,                                                       \
                                        sizeof(::pyglue::ModuleState),                                 \
                                        nullptr,                                                       \
                                        modname##_slots,                                               \
                                        ::pyglue::traverse_state,                                      \
                                        ::pyglue::clear_state,                                         \
                                        ::pyglue::free_state};                                         \
    PyMODINIT_FUNC PyInit_##modname(void) { return PyModuleDef_Init(&modname##_def); }
