// Counts the engine handles that are open, by standing between the object library and the engine:
// the engine's open and close exports are defined again in the test program, count, and pass the
// call on to the engine.
#pragma once

#include <cstddef>

namespace handles {
std::size_t open();  // handles opened and not closed yet
}
