// Variable-length lines made records: the lines of one block, found among the bytes a window read
// from the offset of the block's first record, each written into the reader's block (or a run's)
// cut or padded with blanks to the record length. A line ends at its line feed, a CR before it
// dropped; a line longer than the record is cut and its rest skipped, so it cannot shift the
// records after it. Every byte tested or read lies before the end of what the window holds or in
// its kWindowSpare bytes after it, so a damaged file gives short or blank records, never a read
// outside the window. The line feeds are found 64 bytes at a time and the records padded 16 or
// 32 bytes at a time where the processor can (SSE2, AVX2), each loop beside its vector code.
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>

#include "records/reader.h"

namespace nolk {

namespace {

// n blanks.
inline void fillBlanks(char* to, int32_t n) {
  static constexpr char kBlanks[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                       ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  for (; n >= 16; n -= 16, to += 16) std::memcpy(to, kBlanks, 16);
  if (n >= 8) {
    std::memcpy(to, kBlanks, 8);
    std::memcpy(to + n - 8, kBlanks, 8);
  } else {
    for (int32_t k = 0; k < n; ++k) to[k] = ' ';
  }
}

#ifdef __SSE2__
// Masks for padding a line: loaded `kPadSpan - used + at` bytes in, kTakeLine marks the bytes of
// 16 at `at` that lie before `used`, and kBlanksAfter holds blanks for the others. The span lets
// records of up to kPadSpan bytes be padded with no arithmetic per 16 bytes; 1 KiB of tables
// stays in the processor's first-level cache.
constexpr int32_t kPadSpan = 256;
struct PadTables {
  unsigned char takeLine[2 * kPadSpan];
  char blanksAfter[2 * kPadSpan];
  constexpr PadTables() : takeLine(), blanksAfter() {
    for (int32_t k = 0; k < kPadSpan; ++k) {
      takeLine[k] = 0xFF;
      blanksAfter[kPadSpan + k] = ' ';
    }
  }
};
alignas(64) constexpr PadTables kPad;
#endif

#ifdef __SSE2__
// The 16 bytes at `at` of a record: the line's where the tables at `place` take them, else blanks.
inline void padChunk(char* out, const char* line, int32_t at, int32_t place) {
  const __m128i take = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPad.takeLine + place));
  const __m128i blanks = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPad.blanksAfter + place));
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + at));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at),
                   _mm_or_si128(_mm_and_si128(take, bytes), blanks));
}
#endif

// A line's bytes and blanks after them, one by one; out of line, so that where writeLine is
// inlined its usual path needs no stack frame.
[[gnu::noinline]] void padLine(char* out, const char* line, int32_t used, int32_t length) {
  copyBytes(out, line, used);
  fillBlanks(out + used, length - used);
}

// A variable record from its line of `used` bytes: the line's bytes, blanks up to the record
// length. The line's record length of bytes are read where they lie before `end`.
[[gnu::always_inline]] inline void padRecord(char* out, const char* line, int32_t used,
                                             int32_t length, const char* end) {
#ifdef __SSE2__
  // Where a record's length of bytes can be read from its line on (the bytes after the line are
  // read but not taken), 16 bytes at a time are taken from the line or made blanks by their place,
  // with no branch on the line's own length.
  if (length >= 16 && line + length <= end) {
    // Where the record is longer than the tables' span, the place in them is held inside it.
    const int32_t base = kPadSpan - used;
    int32_t at = 0;
    if (length <= kPadSpan) {
      for (; at + 16 <= length; at += 16) padChunk(out, line, at, base + at);
      if (at < length) padChunk(out, line, length - 16, base + length - 16);
    } else {
      for (; at + 16 <= length; at += 16)
        padChunk(out, line, at, std::clamp(base + at, 0, 2 * kPadSpan - 16));
      if (at < length)
        padChunk(out, line, length - 16, std::clamp(base + length - 16, 0, 2 * kPadSpan - 16));
    }
    return;
  }
#endif
  padLine(out, line, used, length);
}

#ifdef __SSE2__
inline uint64_t feedsOf64(const char* p) {
  const __m128i feed = _mm_set1_epi8('\n');
  auto in16 = [&](int k) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    return uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, feed))));
  };
  return in16(0) | in16(16) << 16 | in16(32) << 32 | in16(48) << 48;
}
#else
inline uint64_t feedsOf64(const char* p) {
  uint64_t mask = 0;
  for (int k = 0; k < 64; ++k) mask |= uint64_t(p[k] == '\n') << k;
  return mask;
}
#endif

// The lines of one block among the first `want` bytes of `text` (read from the offset of the
// block's first record; `atEnd` when they reach the end of the file), at most 20, are written one
// after another from `out`, each cut or padded to the record length. A line ends at its line feed,
// a CR before it dropped; a line longer than the record is cut at the record length and its rest
// skipped, so it cannot shift the records after it. A line without a line feed in what was read
// runs to its end when it is the block's first line or the file's last.
// First the line feeds are found, 64 bytes at a time (MASK64(p): the mask of the line feeds of the
// 64 bytes at p; bytes read past `want` lie in the window's spare bytes and are not taken), and
// their positions written in order into `ends` (FEEDS(mask, to, at): the positions from `at` of
// the line feeds of the mask written from `to` on, and how many there are); `fed` of them end
// lines of the block. Then the lines are written, with no branch on their lengths. Every byte
// tested or read lies before `textEnd`, the end of the bytes that the window holds, or in the
// window's spare bytes.
#define NOLK_FIND_FEEDS(MASK64, FEEDS)                                \
  int32_t ends[kBlockRecords + 64];                                   \
  int32_t found = 0;                                                  \
  for (int32_t at = 0; at < want && found < kBlockRecords; at += 64) { \
    uint64_t mask = MASK64(text + at);                                \
    if (want - at < 64) mask &= (uint64_t(1) << (want - at)) - 1;     \
    found += FEEDS(mask, ends + found, at);                           \
  }                                                                   \
  const int32_t fed = std::min(found, kBlockRecords);

// The bytes of the line from `start` to its line feed at `end` that its record takes.
inline int32_t usedOf(const char* text, int32_t start, int32_t end, int32_t length) {
  // The byte before the line feed is a CR to drop; for an empty line the line feed itself is read.
  return std::min(end - (text[end - (end > start)] == '\r') - start, length);
}

// The block's lines from line i on (which starts at `start`) written from `out` by padRecord,
// then the last line without a line feed that the block may take; how many lines the block has.
inline int32_t padLines(const char* text, int32_t want, bool atEnd, const int32_t* ends,
                        int32_t fed, int32_t i, int32_t start, char* out, int32_t length,
                        const char* textEnd) {
  for (; i < fed; ++i, out += length) {
    padRecord(out, text + start, usedOf(text, start, ends[i], length), length, textEnd);
    start = ends[i] + 1;
  }
  if (fed < kBlockRecords && start < want && (atEnd || fed == 0)) {
    padRecord(out, text + start, std::min(want - start, length), length, textEnd);
    return fed + 1;
  }
  return fed;
}

// FEEDS one by one.
inline int32_t feedsOf(uint64_t mask, int32_t* to, int32_t at) {
  const int32_t count = __builtin_popcountll(mask);
  for (int32_t k = 0; mask; ++k, mask &= mask - 1) to[k] = at + __builtin_ctzll(mask);
  return count;
}

// The block's lines written from `out`; how many.
int32_t splitPadPlain(int32_t length, const char* textEnd, const char* text, int32_t want, bool atEnd,
                      char* out) {
  NOLK_FIND_FEEDS(feedsOf64, feedsOf)
  return padLines(text, want, atEnd, ends, fed, 0, 0, out, length, textEnd);
}

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] inline uint64_t feedsOf64Avx2(const char* p) {
  const __m256i feed = _mm256_set1_epi8('\n');
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  return uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, feed)))) |
         uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, feed)))) << 32;
}

// FEEDS with the first two positions written whether the mask has them or not, without a branch;
// only a mask with more takes a loop.
[[gnu::target("avx2,bmi,bmi2,popcnt")]] inline int32_t feedsOfBmi(uint64_t mask, int32_t* to,
                                                                int32_t at) {
  const int32_t count = int32_t(_mm_popcnt_u64(mask));
  to[0] = at + int32_t(_tzcnt_u64(mask));
  mask = _blsr_u64(mask);
  to[1] = at + int32_t(_tzcnt_u64(mask));
  if (count > 2) {
    mask = _blsr_u64(mask);
    for (int32_t k = 2; mask; ++k, mask = _blsr_u64(mask)) to[k] = at + int32_t(_tzcnt_u64(mask));
  }
  return count;
}

// 32 bytes of a record at `out`: the line's where `take` takes them, else the blanks of `blanks`.
[[gnu::target("avx2")]] inline void padChunk32(char* out, const char* line,
                                               const unsigned char* take, const char* blanks) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line));
  const __m256i takes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(take));
  const __m256i blank = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blanks));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_or_si256(_mm256_and_si256(takes, bytes), blank));
}

// A record at `out` from `line` of `used` bytes: the pieces of 32 bytes before `last`, and the
// last piece at `last`, which may overlap the one before.
[[gnu::target("avx2")]] inline void pieces32(char* out, const char* line, int32_t used,
                                             int32_t last) {
  const int32_t base = kPadSpan - used;
  const unsigned char* take = kPad.takeLine + base;
  const char* blanks = kPad.blanksAfter + base;
  for (int32_t at = 0; at < last; at += 32) padChunk32(out + at, line + at, take + at, blanks + at);
  padChunk32(out + last, line + last, take + last, blanks + last);
}

// A record of 32 to 64 bytes at `out` from `line` of `used` bytes, in two pieces of 32 (the second
// at `last`, which may overlap the first): a byte is the line's where its place in the record
// (`places`, `lastPlaces`) lies before `used`, else a blank.
[[gnu::target("avx2")]] inline void twoPieces(char* out, const char* line, int32_t used,
                                              int32_t last, __m256i places, __m256i lastPlaces) {
  const __m256i before = _mm256_set1_epi8(char(used));
  const __m256i blanks = _mm256_set1_epi8(' ');
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line));
  const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + last));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_blendv_epi8(blanks, first, _mm256_cmpgt_epi8(before, places)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + last),
                      _mm256_blendv_epi8(blanks, second, _mm256_cmpgt_epi8(before, lastPlaces)));
}

// splitPadPlain for records of 32 to kPadSpan bytes: where the window holds a record's length of
// bytes after every line of the block (the bytes after a line read but not taken), each record is
// made 32 bytes at a time, the places in the tables taken once for the record; records of up to
// 64 bytes in two pieces that may overlap.
[[gnu::target("avx2,bmi,bmi2,popcnt")]] int32_t splitPadAvx2(int32_t length, const char* textEnd,
                                                             const char* text, int32_t want,
                                                             bool atEnd, char* out) {
  NOLK_FIND_FEEDS(feedsOf64Avx2, feedsOfBmi)
  int32_t i = 0, start = 0;
  if (text + want + length <= textEnd) {
    const int32_t last = length - 32;  // the place of the last piece
    if (length <= 64) {
      const __m256i places = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                              16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
                                              29, 30, 31);
      const __m256i lastPlaces = _mm256_add_epi8(places, _mm256_set1_epi8(char(last)));
      for (; i < fed; ++i, out += length) {
        twoPieces(out, text + start, usedOf(text, start, ends[i], length), last, places, lastPlaces);
        start = ends[i] + 1;
      }
    } else {
      for (; i < fed; ++i, out += length) {
        pieces32(out, text + start, usedOf(text, start, ends[i], length), last);
        start = ends[i] + 1;
      }
    }
  }
  return padLines(text, want, atEnd, ends, fed, i, start, out, length, textEnd);
}
#endif
#undef NOLK_FIND_FEEDS

}  // namespace

int32_t splitPad(int32_t length, const char* textEnd, const char* text, int32_t want, bool atEnd,
                 char* out) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  if (avx2 && length >= 32 && length <= kPadSpan)
    return splitPadAvx2(length, textEnd, text, want, atEnd, out);
#endif
  return splitPadPlain(length, textEnd, text, want, atEnd, out);
}

}  // namespace nolk
