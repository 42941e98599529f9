// Reading a run of records at once, from any thread: the bytes of one place in each record, as
// the record reader gives the records, read without the reader's block, windows or expander, so
// that several threads may each read a run of the same dat while nothing else reads it.
#pragma once

#include <cstdint>

#include "nolk32.h"

namespace nolk {

// Copies bytes [from, from + width) of records first .. first + count - 1 (from 1) to `out`,
// record after record (count x width bytes), exactly as NOLKDatRecordAZ gives those records when
// the dat is read front to back. False, and nothing said to the user, when the run cannot be read
// so: a record it cannot read, a place outside the record length, a variable-length run whose
// blocks of lines do not end at its end, a reader that does not read by positioned system reads.
// The caller then reads those records one at a time, which says why a record cannot be read.
// Variable-length runs must start at record 1 or where an earlier run that was read ended.
bool recordRun(NolkDat* dat, int32_t first, int32_t count, int32_t from, int32_t width, char* out);

// A room of at least `bytes` for a caller's texts of a run, this thread's own, kept from call to
// call (its contents are the caller's until its next call on this thread). Throws bad_alloc.
char* runTexts(size_t bytes);

// Makes this thread's rooms for runs present now, at a size that serves the usual run: a thread
// that will read runs takes its fresh pages before the first run, not during it.
void readyRunRooms();

// Drops the reader's block, so that the next record read loads a block that starts with it: a
// caller that goes on one record at a time after runs reads the lines it would have read front
// to back, whatever was read before.
void forgetBlock(NolkDat* dat);

}  // namespace nolk
