// The class builder: ordinary interpreter classes made by
// type(name, bases, namespace), whose functions bind as methods.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <initializer_list>

#include "pyglue/binder.hpp"
#include "pyglue/module.hpp"
#include "pyglue/ref.hpp"

namespace pyglue {

class ClassBuilder {
public:
    // The class `name` of the load `m`, bound in the module when build()
    // runs. Derived documentation texts of its members begin with
    // "<name>." unless `qualified_docs` is false.
    ClassBuilder(const Module &m, const char *name, const char *doc = nullptr, bool qualified_docs = true);

    // A method: the function binds its first parameter to the instance.
    ClassBuilder &method(const Def &def, std::initializer_list<PyObject *> defaults = {});
    // A read-write property made of two functions (getter, setter).
    ClassBuilder &property(const char *name, const Def &getter, const Def &setter);
    // Any other class attribute.
    ClassBuilder &attr(const char *name, PyObject *value);

    // A function of this class's load, as method() makes it, not yet bound.
    Ref function(const Def &def, std::initializer_list<PyObject *> defaults = {}) const;

    // type(name, bases, namespace), bound in the module; returns the class.
    Ref build(std::initializer_list<PyObject *> bases = {});

private:
    const Module &module_;
    const char *name_;
    bool qualified_docs_;
    Ref ns_;
};

}  // namespace pyglue
