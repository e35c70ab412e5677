// The guard of a BrokerWire's bar store, shared by bars.cpp (the worker's
// fill and rolling window) and bar_repair.cpp (the host's repair).
//
// One lock guards the lists of the stores; it is taken around
// every change of a list's content and around a whole repair pass, so those
// never interleave. Rules for whoever holds it:
//   - it is taken without ever blocking while holding the interpreter lock:
//     an uncontended lock is taken at once; a contended one is waited for
//     with the interpreter lock released;
//   - nothing that can call CQGCEL, the gateway or other host code runs while
//     it is held (building a Bar, printing, looking a key up in the store all
//     happen outside); only list operations and, in the repair, the reads and
//     writes of the five bar values;
//   - a thread that already holds it and asks again gets a RuntimeError
//     rather than waiting on itself.
#pragma once

#include "pyglue/pyglue.hpp"

namespace brokerwire {
namespace bar_store {

struct Lock;

// Holds the store lock for its scope.
class Guard {
public:
    Guard();
    ~Guard();
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;

private:
    Lock *lock_;
};

// self.subscribe_bars_data.get(key): the stored list, or None.
pyglue::Ref lookup(PyObject *self, PyObject *key);

// TypeError unless `bars` is a list.
void expect_list(PyObject *bars);

}  // namespace bar_store
}  // namespace brokerwire
