// An I/O table for the LZW compressor whose handle is a std::string: what the compressor writes is
// appended to the string.
#pragma once

#include "iotable.h"

namespace mkset {
IoTable stringSinkTable();
}
