#pragma once

#include "foundation/String.h"

#include <boost/flyweight.hpp>
#include <boost/flyweight/set_factory.hpp>

namespace qel
{

/** An interned name: element type names, element instance names and parameter names.

    All handles with equal texts (up to the first byte 0) refer to one entry of a process-wide set
    ordered by String's <, so comparing two names is a pointer comparison. Reading a name gives the
    String of its entry (`name.get()`, or the implicit conversion to const String&).

    The set is created on first use and destroyed at exit. Interning takes the set's recursive
    mutex; releasing a handle is an atomic decrement, and the last release of an entry takes the
    mutex to remove it.

    Thread safety: any thread; interning may allocate and blocks on the set's mutex, so not for the
    audio thread. Copying and comparing handles is free of locks.
*/
using InternedString = boost::flyweight<String, boost::flyweights::set_factory<>>;

} // namespace qel
