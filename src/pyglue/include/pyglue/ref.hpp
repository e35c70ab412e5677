// One owning reference type and one way to raise.
//
// Ref owns one reference and releases it when it goes; steal() and borrow()
// are the only ways in. A failed interpreter call is turned into a C++
// exception of type Error, which takes the interpreter's error with it, so
// that code unwinding past it (a destructor, a catch block) may call into
// the interpreter again; the boundary of each of our functions hands the
// error back.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace pyglue {

// The interpreter's error, taken out of the interpreter while C++ unwinds.
class Error {
public:
    // Takes the error that is set (a SystemError if none is).
    static Error fetch() noexcept;

    Error(const Error &other) noexcept;
    Error(Error &&other) noexcept;
    Error &operator=(const Error &) = delete;
    ~Error();

    // Sets it as the interpreter's error again (once; later calls do nothing).
    void restore() noexcept;
    // True when its type is `type` or a subclass of it.
    bool matches(PyObject *type) const noexcept { return type_ && PyErr_GivenExceptionMatches(type_, type); }
    // The exception instance (borrowed).
    PyObject *value() noexcept;

private:
    Error() = default;
    PyObject *type_ = nullptr, *value_ = nullptr, *traceback_ = nullptr;
};

// Throws the interpreter's error that a failed call has set.
[[noreturn]] void fail();

// Sets `type` with a message made as PyErr_Format makes it, and throws.
template <class... A>
[[noreturn]] void raise(PyObject *type, const char *format, A... args) {
    PyErr_Format(type, format, args...);
    fail();
}

// Sets `type` with `value` (a message object, or the exception's argument), and throws.
[[noreturn]] void raise(PyObject *type, PyObject *value);

// A result of the interpreter's API, with failure thrown.
inline PyObject *check(PyObject *result) {
    if (!result) fail();
    return result;
}
inline int check(int result) {
    if (result < 0) fail();
    return result;
}

class Ref {
public:
    Ref() = default;
    Ref(Ref &&other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref &operator=(Ref &&other) noexcept {
        Ref gone(std::move(*this));
        p_ = std::exchange(other.p_, nullptr);
        return *this;
    }
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    ~Ref() { Py_XDECREF(p_); }

    // A new reference as returned by the interpreter; null throws its error.
    static Ref steal(PyObject *p) { return Ref(check(p)); }
    // A reference of our own to a borrowed object (which may be null).
    static Ref borrow(PyObject *p) {
        Py_XINCREF(p);
        return Ref(p);
    }

    PyObject *get() const { return p_; }
    operator PyObject *() const { return p_; }
    bool is_none() const { return p_ == Py_None; }
    // Gives up ownership: the caller now holds the reference.
    PyObject *release() { return std::exchange(p_, nullptr); }
    // A second reference to the same object.
    Ref copy() const { return borrow(p_); }

private:
    explicit Ref(PyObject *p) : p_(p) {}
    PyObject *p_ = nullptr;
};

inline Ref steal(PyObject *p) { return Ref::steal(p); }
inline Ref borrow(PyObject *p) { return Ref::borrow(p); }
inline Ref none() { return Ref::borrow(Py_None); }
inline Ref boolean(bool value) { return Ref::borrow(value ? Py_True : Py_False); }
inline Ref integer(long long value) { return steal(PyLong_FromLongLong(value)); }

// The interpreter's error handed back at the boundary of a C++ body: an
// Error as it was taken, a C++ failure as MemoryError or SystemError.
// Called in a catch block.
void restore_current_exception() noexcept;

}  // namespace pyglue
