// Lineo2: series, files of fixed-length elements (possibly with a block of other data before or
// after them) read and written through a window of consecutive elements held in memory. A series
// file has no header: element i lies at offset + i x element length.
#pragma once

#include <cstdint>

#include "fundo2.h"
#include "fylo2.h"
#include "ordna2.h"

namespace lineo2 {

// Layouts of a series file.
constexpr int NORMAL_SERIES = 0;               // elements from the start to the end of the file
constexpr int DATA_THEN_SERIES = 1;            // a data block of offset bytes, then the elements
constexpr int SERIES_THEN_DATA = 2;            // the elements (count given), then a data block
constexpr int DATA_THEN_SERIES_THEN_DATA = 3;  // data block, elements (count given), data block

constexpr int kMaxElementLength = 32767;

// What the caller fills for open_series.
struct SeriesOpen {
  const char* name;       // file name, or nullptr to use stream
  int elementLength;      // bytes, 1 to 32767
  int cacheCount;         // the window holds cacheCount + 1 elements
  int offset;             // file offset of element 0
  int writable;           // bit 0: open for reading and writing
  fylo2::File* stream;    // the caller's open file when name is nullptr; never closed here
  int count;              // number of elements; 0: computed from the file length
  int type;               // layout
};

// Flags of a series.
constexpr unsigned kWritable = 1;
constexpr unsigned kDirty = 2;       // the window changed since it was loaded
constexpr unsigned kCallerFile = 4;  // the file belongs to the caller
constexpr unsigned kCountGiven = 8;

// An open series. Callers read elementLength and count directly.
struct Series {
  int elementLength;
  fylo2::File* file;
  int count;
  int offset;               // file offset of element 0
  int firstCached;          // index of the element in the first window slot, -1 when empty
  int cacheCount;
  int windowSize;           // bytes: elementLength x (cacheCount + 1)
  Series* aliasSource;      // the series an alias was copied from
  unsigned flags;
  unsigned char* window;    // windowSize bytes, allocated with the record
};

extern const fundo2::StringTable strings;

Series* open_series(const SeriesOpen* descriptor);
Series* create_series(const char* name, int elementLength, int cacheCount);
Series* create_data_then_series(const char* name, int unused, int elementLength, int cacheCount,
                                int dataLength);
Series* alias_series(Series* series);
void close_series(Series* series);
void remove_series(Series* series);
void* element(Series* series, int i);
void* copy_element(Series* series, int i, void* destination);
int replace_element(Series* series, const void* data, int i);
int delete_element(Series* series, int i);
int write_series(Series* series, const void* data, int i);
int read_data(Series* series, void* buffer, uint16_t length, int32_t position);
int write_data(Series* series, const void* buffer, uint16_t length, int32_t position);
int search_series(Series* series, const char* key);
int sort_series(Series* series, const ordna2::SortDescriptor* descriptor);

}  // namespace lineo2
