/*
 * Moves errors between the interpreter's error indicator and a C++ exception. fail() and both
 * forms of raise() go through fetch(), which empties the indicator into an Error;
 * restore_current_exception() rethrows what is in flight and fills the indicator again. An Error
 * owns its references, so copying or destroying one needs the interpreter lock.
 */
#include "pyglue/pyglue.hpp"

#include <exception>
#include <new>

namespace pyglue {

Error Error::fetch() noexcept {
    Error e;
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
    PyErr_Fetch(&e.type_, &e.value_, &e.traceback_);
    return e;
}

Error::Error(const Error &other) noexcept
    : type_(Py_XNewRef(other.type_)),
      value_(Py_XNewRef(other.value_)),
      traceback_(Py_XNewRef(other.traceback_)) {}

Error::Error(Error &&other) noexcept
    : type_(std::exchange(other.type_, nullptr)),
      value_(std::exchange(other.value_, nullptr)),
      traceback_(std::exchange(other.traceback_, nullptr)) {}

Error::~Error() {
    Py_XDECREF(type_);
    Py_XDECREF(value_);
    Py_XDECREF(traceback_);
}

void Error::restore() noexcept {
    // A null type marks an Error already restored or moved from; PyErr_Restore with nulls would
    // clear an error set since.
    if (!type_) return;
    PyErr_Restore(std::exchange(type_, nullptr), std::exchange(value_, nullptr),
                  std::exchange(traceback_, nullptr));
}

PyObject *Error::value() noexcept {
    if (!type_) return nullptr;
    // The fetched value may be null or a bare message; normalising makes it an exception instance,
    // in place.
    PyErr_NormalizeException(&type_, &value_, &traceback_);
    if (traceback_ && value_) PyException_SetTraceback(value_, traceback_);
    return value_;
}

void fail() { throw Error::fetch(); }

void raise(PyObject *type, PyObject *value) {
    PyErr_SetObject(type, value);
    fail();
}

void restore_current_exception() noexcept {
    try {
        throw;
    } catch (Error &e) {
        e.restore();
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
    } catch (const std::exception &e) {
        PyErr_SetString(PyExc_SystemError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
    }
}

}  // namespace pyglue
