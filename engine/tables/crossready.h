// What a caller that is about to count tables of a dat may tell the cross counts beforehand.
#pragma once

#include "nolk32.h"

namespace nolk {

// Starts, in the background, the threads that count the dat's tables on every core, so that the
// first table does not wait for them (a thread takes a good part of a millisecond to start). Does
// nothing for a dat of one page of records, for one thread, or when they are started already.
void readyCrossCounts(NolkDat* dat);

}  // namespace nolk
