// Ordna2: sorts fixed-length records by up to 16 keys. Records are sorted in one work area in
// memory; when it fills, sorted runs go to temporary files and are merged when handed back.
#pragma once

#include <cstdint>

#include "fundo2.h"

namespace ordna2 {

// One key of a sort. position counts from 1; a position of 0 ends the key list.
struct SortKey {
  uint16_t position;
  uint16_t length;  // bytes, for the text types
  char order;       // 'd' descending, anything else ascending
  char type;        // 'S' text, 's' text ignoring case, 'c' byte, 'i' 16-bit, 'l' 32-bit,
                    // 'f' float, 'd' double
};

constexpr int kMaxKeys = 16;

struct SortDescriptor {
  uint16_t recordLength;
  uint16_t unused;
  SortKey keys[kMaxKeys];
};

struct Sort;

extern const fundo2::StringTable strings;

Sort* open_sort(const SortDescriptor* descriptor);
int sort_record_in(Sort* sort, const void* record);
int sort_block_in(Sort* sort, uint16_t n);
void* sort_record_out(Sort* sort);
int16_t compare(Sort* sort, const void* const* a, const void* const* b);
void* get_sort_block_address(Sort* sort);
uint16_t get_sort_block_count(Sort* sort);
int32_t get_sorted_count(Sort* sort);

}  // namespace ordna2
