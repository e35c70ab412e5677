// The class builder: ordinary interpreter classes made by
// type(name, bases, namespace), whose C++ functions bind as methods.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pybind11/pybind11.h>

#include <initializer_list>

#include "pyglue/binder.hpp"

namespace pyglue {

namespace py = pybind11;

class ClassBuilder {
public:
    // `module` is the module being built: it gives __module__ and receives
    // the class under its name when build() runs.
    ClassBuilder(py::handle module, const char *name, const char *doc = nullptr);

    // A method: the function binds its first parameter to the instance.
    ClassBuilder &method(Function &fn, std::initializer_list<py::handle> defaults = {});
    // A read-write property made of two functions (getter, setter).
    ClassBuilder &property(const char *name, Function &getter, Function &setter);
    // Any other class attribute.
    ClassBuilder &attr(const char *name, py::handle value);

    py::handle module_name() const { return module_name_; }

    // type(name, bases, namespace), bound in the module; returns the class.
    py::object build(std::initializer_list<py::handle> bases = {});

private:
    py::handle module_;
    py::object module_name_;
    const char *name_;
    py::dict ns_;
};

}  // namespace pyglue
