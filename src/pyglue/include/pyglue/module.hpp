// Module bodies: multi-phase initialisation whose exec slot runs a C++ body.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pybind11/pybind11.h>

namespace pyglue {

namespace py = pybind11;

// The body of a module: its steps, run once in the exec slot. A step that
// fails throws; the import then fails with that step's own error, and the
// traceback names the module and the step.
class ModuleBody {
public:
    ModuleBody(py::handle module, const char *module_file_name) : module_(module), file_(module_file_name) {}

    py::handle module() const { return module_; }
    py::object name() const;

    // Marks the step now running (1, 2, ...), for the traceback entry.
    void step(int number) { step_ = number; }
    int current_step() const { return step_; }
    const char *file() const { return file_; }

    // import module_name; bound in the module under `as` (or its own name).
    py::object import(const char *module_name, const char *as = nullptr);
    // from module_name import name; bound in the module under that name.
    py::object import_from(const char *module_name, const char *name);
    // module.name = value
    void bind(const char *name, py::handle value);

private:
    py::handle module_;
    const char *file_;
    int step_ = 0;
};

using BodyFn = void (*)(ModuleBody &);

// Runs `body` for the exec slot: 0 on success, -1 with the error set.
int run_module_body(PyObject *module, const char *file, BodyFn body);

// The value bound to `name` in the module's namespace now (NameError if none).
py::object module_global(PyObject *module_dict, PyObject *name);

}  // namespace pyglue

// Defines PyInit_<name> with one exec slot running `body`.
#define PYGLUE_MODULE(modname, body)                                                                   \
    static int modname##_exec(PyObject *m) { return ::pyglue::run_module_body(m, #modname, body); }    \
    static PyModuleDef_Slot modname##_slots[] = {{Py_mod_exec, (void *)modname##_exec}, {0, nullptr}}; \
    static PyModuleDef modname##_def = {PyModuleDef_HEAD_INIT, #modname, nullptr, 0,      nullptr,     \
                                        modname##_slots,       nullptr,  nullptr, nullptr};            \
    PyMODINIT_FUNC PyInit_##modname(void) { return PyModuleDef_Init(&modname##_def); }
