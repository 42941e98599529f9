#include "kompak2.h"

#include <cstdlib>
#include <new>
#include <cstring>

#include "fundo2.h"
#include "fylo2.h"

namespace kompak2 {

namespace {

constexpr int kSlots = 18041;  // a prime above the 16384 possible codes
constexpr int kStackSize = 4000;
constexpr uint16_t kNone = 0xFFFF;
constexpr int kClear = 256;
constexpr int kEnd = 257;
constexpr int kFirstString = 258;
constexpr int kMaxWidth = 14;
constexpr int32_t kFileBlock = 64000;

}  // namespace

struct Coder {
  uint8_t* bytes = nullptr;      // last byte of each string: by hash slot compressing, by code expanding
  uint32_t bitBuffer = 0;        // codes enter below the bits held, bytes leave from the top
  int bitsHeld = 0;
  int32_t inputIndex = 0;
  int32_t inputCount = 0;
  int32_t outputCount = 0;
  int32_t checkpoint = 100;      // input count at which the next ratio test may happen
  uint16_t* hash = nullptr;      // code in each slot, kNone for empty (compressing only)
  uint8_t* stack = nullptr;      // decode stack (expanding only)
  IoTable io{};
  uint16_t maxCode = 511;
  uint16_t nextCode = kFirstString;
  int width = 9;
  uint8_t* outBuffer = nullptr;  // when outSize is not 0, produced bytes gather here
  uint16_t outSize = 0;
  uint16_t outPosition = 0;
  uint16_t* prefix = nullptr;    // earlier code of each string, indexed like `bytes`
  int lastRatio = 100;
  uint8_t flags = 0;             // 0x80: the decode stack exists
  uint16_t current = kNone;      // code of the string being extended while compressing

  // Reading: bytes left in the input (-1 when unknown) and whether a read went beyond them.
  int64_t inputLeft = -1;
  bool inputEnded = false;
  bool writeFailed = false;

  // The fast expander's dictionary: where in the output each code's string was first produced,
  // and its length. Allocated on the first expansion from memory (null when memory is short).
  int32_t* stringStart = nullptr;
  int32_t* stringLength = nullptr;
};

namespace {

// ---------------------------------------------------------------------------------------------
// Compressing

void putByte(Coder* c, void* file, uint8_t b) {
  if (c->outSize) {
    c->outBuffer[c->outPosition++] = b;
    if (c->outPosition == c->outSize) {
      if (c->io.writes(file, c->outBuffer, c->outSize, -1) != c->outSize) c->writeFailed = true;
      c->outPosition = 0;
    }
  } else {
    c->io.putc(b, file);
  }
  ++c->outputCount;
}

void putCode(Coder* c, void* file, int code, int width) {
  c->bitBuffer |= uint32_t(code) << (32 - c->bitsHeld - width);
  c->bitsHeld += width;
  while (c->bitsHeld >= 8) {
    putByte(c, file, uint8_t(c->bitBuffer >> 24));
    c->bitBuffer <<= 8;
    c->bitsHeld -= 8;
  }
}

void resetDictionary(Coder* c) {
  c->nextCode = kFirstString;
  c->width = 9;
  c->maxCode = 511;
  c->inputCount = 0;
  c->outputCount = 0;
  c->lastRatio = 100;
  for (int i = 0; i < kSlots; ++i) c->hash[i] = kNone;
}

// The slot of (prefix p, byte b): where its code is, or the empty slot where it would go.
int lookup(const Coder* c, uint16_t p, uint8_t b) {
  int s = (int(b) << 6) ^ p;
  int step = s == 0 ? 1 : kSlots - s;
  while (c->hash[s] != kNone && (c->prefix[s] != p || c->bytes[s] != b)) {
    s -= step;
    if (s < 0) s += kSlots;
  }
  return s;
}

void compressByte(Coder* c, void* file, uint8_t b) {
  ++c->inputCount;
  if (c->current == kNone) {  // the first byte of a stream
    c->current = b;
    return;
  }
  int s = lookup(c, c->current, b);
  if (c->hash[s] != kNone) {
    c->current = c->hash[s];
    return;
  }
  if (c->nextCode <= c->maxCode) {
    c->hash[s] = c->nextCode;
    c->prefix[s] = c->current;
    c->bytes[s] = b;
    ++c->nextCode;
  }
  putCode(c, file, c->current, c->width);
  c->current = b;
  if (c->nextCode > c->maxCode) {
    if (c->width < kMaxWidth) {
      ++c->width;
      c->maxCode = uint16_t((1u << c->width) - 1);
    } else if (c->inputCount > c->checkpoint) {
      // The dictionary is full: start afresh when compression has got worse.
      int ratio = int(int64_t(c->outputCount) * 100 / c->inputCount);
      if (ratio > c->lastRatio) {
        putCode(c, file, kClear, c->width);
        resetDictionary(c);
      } else {
        c->lastRatio = ratio;
      }
      c->checkpoint = c->inputCount + 100;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Expanding

int readCode(Coder* c, void* file) {
  while (c->bitsHeld <= 24) {
    int b = 0;
    if (c->inputLeft == 0) {
      c->inputEnded = true;
    } else {
      b = c->io.getc(file);
      if (c->inputLeft > 0) --c->inputLeft;
    }
    c->bitBuffer |= uint32_t(b & 0xFF) << (24 - c->bitsHeld);
    c->bitsHeld += 8;
  }
  int code = int(c->bitBuffer >> (32 - c->width));
  c->bitBuffer <<= c->width;
  c->bitsHeld -= c->width;
  return code;
}

// Output into the caller's memory, never beyond its capacity.
struct MemorySink {
  uint8_t* destination;
  int32_t capacity;
  int32_t produced = 0;
  bool put(const uint8_t* reversed, int n) {
    if (n > capacity - produced) return false;
    uint8_t* out = destination + produced;
    for (int k = 0; k < n; ++k) out[k] = reversed[n - 1 - k];
    produced += n;
    return true;
  }
};

// Output through the coder's buffer, written out with the writes entry whenever it fills.
struct FileSink {
  Coder* coder;
  void* file;
  int32_t produced = 0;
  bool put(const uint8_t* reversed, int n) {
    for (int k = n - 1; k >= 0; --k) putByte(coder, file, reversed[k]);
    produced += n;
    return !coder->writeFailed;
  }
};

// Expands one stream; the bytes produced, or -1 for a stream that cannot be expanded.
template <class Sink>
int32_t expand(Coder* c, void* file, Sink& sink) {
  if (!(c->flags & 0x80) || !c->io.getc) return -1;
  c->bitBuffer = 0;
  c->bitsHeld = 0;
  c->inputEnded = false;
  c->width = 9;
  c->maxCode = 511;
  int j = kFirstString;
  bool first = true;
  int previous = 0;
  uint8_t lastFirst = 0;
  uint8_t* stack = c->stack;
  for (;;) {
    int code = readCode(c, file);
    if (c->inputEnded) return -1;  // the stream runs past the end of its file
    if (code == kEnd) return sink.produced;
    if (first) {
      // The first code of a stream (or after a clear) stands for its low byte, even when it is
      // the next free code; only a code above it is damage.
      if (code > j) return -1;
      lastFirst = uint8_t(code);
      if (!sink.put(&lastFirst, 1)) return -1;
      previous = code;
      first = false;
      continue;
    }
    if (code == kClear) {
      c->width = 9;
      c->maxCode = 511;
      j = kFirstString;
      first = true;
      continue;
    }
    int sp = 0;
    int k = code;
    if (code >= j) {
      if (code > j) return -1;  // above the next free code
      stack[sp++] = lastFirst;
      k = previous;
    }
    while (k > 255) {
      if (sp >= kStackSize) return -1;
      stack[sp++] = c->bytes[k];
      k = c->prefix[k];
    }
    if (sp >= kStackSize) return -1;
    stack[sp++] = uint8_t(k);
    lastFirst = uint8_t(k);
    if (!sink.put(stack, sp)) return -1;
    if (j <= c->maxCode) {
      c->prefix[j] = uint16_t(previous);
      c->bytes[j] = lastFirst;
      ++j;
      if (j == c->maxCode && c->width < kMaxWidth) {
        ++c->width;
        c->maxCode = uint16_t((1u << c->width) - 1);
      }
    }
    previous = code;
  }
}

// Bytes held in memory, read through the getc entry by the reference expander: reading past
// them is reading past the end of a file.
struct ByteSource {
  const uint8_t* next;
  int32_t left;
};

int byteGetc(void* handle) {
  auto* s = static_cast<ByteSource*>(handle);
  if (s->left <= 0) return 0;
  --s->left;
  return *s->next++;
}

// The expander of `expand` over bytes in memory, for the streams that the fast expander leaves
// to it.
int32_t expandBytesByReference(Coder* c, const uint8_t* bytes, int32_t length, MemorySink& sink) {
  ByteSource source{bytes, length};
  const Getc saved = c->io.getc;
  c->io.getc = byteGetc;
  c->inputLeft = length;
  int32_t result = expand(c, &source, sink);
  c->io.getc = saved;
  c->inputLeft = -1;
  return result;
}

// Copies n bytes that lie wholly before `to` (a string produced earlier); exact, never beyond n.
inline void copyEarlier(uint8_t* to, const uint8_t* from, int32_t n) {
  if (n <= 16) {
    if (n >= 8) {
      uint64_t a, b;
      std::memcpy(&a, from, 8);
      std::memcpy(&b, from + n - 8, 8);
      std::memcpy(to, &a, 8);
      std::memcpy(to + n - 8, &b, 8);
    } else if (n >= 4) {
      uint32_t a, b;
      std::memcpy(&a, from, 4);
      std::memcpy(&b, from + n - 4, 4);
      std::memcpy(to, &a, 4);
      std::memcpy(to + n - 4, &b, 4);
    } else {
      to[0] = from[0];
      to[n >> 1] = from[n >> 1];
      to[n - 1] = from[n - 1];
    }
  } else {
    std::memcpy(to, from, size_t(n));
  }
}

constexpr int32_t kDeferred = -2;

// The expansion of one stream held in memory, the same as `expand` gives for every stream that
// ends well: a code's string is copied from where it was first produced in the output, so no
// chain is followed and no stack reversed. Anything out of the ordinary (a first code that is
// not a byte, a code above the next free code, a string longer than the decode stack, output
// beyond the capacity, input running out) returns kDeferred, and the caller lets `expand` decide.
int32_t expandFast(Coder* c, const uint8_t* in, int32_t length, uint8_t* out, int32_t capacity) {
  int32_t* start = c->stringStart;
  int32_t* size = c->stringLength;
  // A code is read with the 4 bytes from the one holding its first bit, as `expand` reads ahead.
  const int64_t lastByte = int64_t(length) - 4;
  int64_t bit = 0;
  int width = 9;
  int maxCode = 511;
  int j = kFirstString;
  int32_t produced = 0;
  int32_t previousStart = 0, previousLength = 0;
  bool first = true;
  for (;;) {
    if ((bit >> 3) > lastByte) return kDeferred;
    uint32_t word;
    std::memcpy(&word, in + (bit >> 3), 4);
    word = __builtin_bswap32(word);
    const int code = int((word << (bit & 7)) >> (32 - width));
    bit += width;
    if (code == kEnd) return produced;
    if (first) {
      if (code > 255 || produced >= capacity) return kDeferred;
      out[produced] = uint8_t(code);
      previousStart = produced++;
      previousLength = 1;
      first = false;
      continue;
    }
    int32_t n;
    if (code < 256) {
      if (produced >= capacity) return kDeferred;
      out[produced] = uint8_t(code);
      n = 1;
    } else if (code == kClear) {
      width = 9;
      maxCode = 511;
      j = kFirstString;
      first = true;
      continue;
    } else if (code < j) {
      n = size[code];
      if (n > kStackSize || n > capacity - produced) return kDeferred;
      copyEarlier(out + produced, out + start[code], n);
    } else if (code == j) {
      // The previous string followed by its own first byte; the previous string ends here.
      n = previousLength + 1;
      if (n > kStackSize || n > capacity - produced) return kDeferred;
      copyEarlier(out + produced, out + previousStart, previousLength);
      out[produced + previousLength] = out[previousStart];
    } else {
      return kDeferred;
    }
    if (j <= maxCode) {
      // The new string is the previous one and the first byte of this one, which follows it.
      start[j] = previousStart;
      size[j] = previousLength + 1;
      ++j;
      if (j == maxCode && width < kMaxWidth) {
        ++width;
        maxCode = (1 << width) - 1;
      }
    }
    previousStart = produced;
    previousLength = n;
    produced += n;
  }
}

// One stream from bytes in memory into memory: the fast expander, and `expand` for what it
// leaves. The two give the same result on every stream.
int32_t expandBytes(Coder* c, const uint8_t* bytes, int32_t length, uint8_t* destination,
                    int32_t capacity) {
  if (!(c->flags & 0x80)) return -1;
  if (length < 0) length = 0;
  if (capacity < 0) capacity = 0;
  if (!c->stringStart) {
    c->stringStart = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * (1u << kMaxWidth)));
    c->stringLength = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * (1u << kMaxWidth)));
  }
  if (c->stringStart && c->stringLength) {
    int32_t n = expandFast(c, bytes, length, destination, capacity);
    if (n != kDeferred) return n;
  }
  MemorySink sink{destination, capacity};
  return expandBytesByReference(c, bytes, length, sink);
}

// Closes what a file-to-file run opened, whatever stage it reached.
struct FileRun {
  Coder* coder = nullptr;
  fylo2::File* source = nullptr;
  fylo2::File* destination = nullptr;
  uint8_t* input = nullptr;
  uint8_t* output = nullptr;
  ~FileRun() { release(); }
  void release() {
    std::free(input);
    std::free(output);
    input = output = nullptr;
    if (coder) coder->outBuffer = nullptr;
    if (source) fylo2::wfclose(source);
    if (destination) fylo2::wfclose(destination);
    source = destination = nullptr;
    coder = LZWClose(coder);
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------

Coder* LZWOpen(const IoTable* table, int16_t mode) {
  if (mode < kCompress || mode > kBoth) return nullptr;
  Coder* c = new (std::nothrow) Coder;
  if (!c) return nullptr;
  if (table) c->io = *table;
  c->prefix = static_cast<uint16_t*>(std::calloc(kSlots, sizeof(uint16_t)));
  c->bytes = static_cast<uint8_t*>(std::calloc(kSlots, 1));
  bool ok = c->prefix && c->bytes;
  if (mode == kCompress || mode == kBoth) {
    c->hash = static_cast<uint16_t*>(std::malloc(kSlots * sizeof(uint16_t)));
    ok = ok && c->hash;
    // Every slot empty from the start, so a middle block given to a fresh coder finds no codes.
    if (c->hash) resetDictionary(c);
  }
  if (mode == kExpand || mode == kBoth) {
    c->stack = static_cast<uint8_t*>(std::malloc(kStackSize));
    if (c->stack) c->flags |= 0x80;
    ok = ok && c->stack;
  }
  if (!ok) return LZWClose(c);
  return c;
}

Coder* LZWClose(Coder* c) {
  if (!c) return nullptr;
  std::free(c->stack);
  std::free(c->hash);
  std::free(c->prefix);
  std::free(c->bytes);
  std::free(c->stringStart);
  std::free(c->stringLength);
  delete c;
  return nullptr;
}

Getc LZWSetFgetc(Coder* c, Getc f) { return c->io.getc = f; }
Putc LZWSetFputc(Coder* c, Putc f) { return c->io.putc = f; }
Seek LZWSetFseek(Coder* c, Seek f) { return c->io.seek = f; }
Tell LZWSetFtell(Coder* c, Tell f) { return c->io.tell = f; }

int32_t LZWCompressMemToFile(Coder* c, const void* data, int32_t length, void* file, int kind) {
  if (!c || !c->hash || kind < kWhole || kind > kLast) return -1;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  if (!in || length < 0) length = 0;
  c->inputIndex = 0;
  if (kind == kWhole || kind == kFirst) {
    resetDictionary(c);
    c->bitsHeld = 0;
    c->bitBuffer = 0;
    c->current = kNone;
    c->writeFailed = false;
  }
  for (; c->inputIndex < length; ++c->inputIndex) compressByte(c, file, in[c->inputIndex]);
  if (kind == kFirst || kind == kMiddle) return 0;

  if (c->current != kNone) putCode(c, file, c->current, c->width);
  c->current = kNone;
  if (c->nextCode == c->maxCode && c->width < kMaxWidth) {
    ++c->width;
    c->maxCode = uint16_t((1u << c->width) - 1);
  }
  putCode(c, file, kEnd, c->width);
  for (int i = 0; i < 4; ++i) putCode(c, file, 0, c->width);
  c->bitsHeld = 0;  // the bits short of a whole byte are dropped
  c->bitBuffer = 0;
  if (c->outSize && c->outPosition) {
    if (c->io.writes(file, c->outBuffer, c->outPosition, -1) != c->outPosition)
      c->writeFailed = true;
    c->outPosition = 0;
  }
  return c->io.tell ? c->io.tell(file) : 0;
}

int LZWCompressFileToFile(const char* source, const char* destination) {
  if (!fylo2::wfexists(source)) {
    fundo2::wf(1, "%s doesn't exist", source);
    return 0;
  }
  FileRun run;
  run.coder = LZWOpen(fylo2::wfiodef(nullptr), kCompress);
  if (!run.coder) {
    fundo2::w(1, "Can't allocate lzw resources");
    return 0;
  }
  run.source = fylo2::wfopenb(source, "r", 0);
  if (!run.source) {
    run.release();
    fundo2::wf(1, "%s cannot be opened", source);
    return 0;
  }
  int32_t length = fylo2::wfilelength(run.source);
  run.destination = fylo2::wfopenb(destination, "w+", 0);
  if (!run.destination) {
    run.release();
    fundo2::wf(1, "%s can't be opened", destination);
    return 0;
  }
  int32_t block = length <= kFileBlock ? length : kFileBlock;
  std::size_t bytes = block > 0 ? std::size_t(block) : 1;
  run.input = static_cast<uint8_t*>(std::malloc(bytes));
  run.output = static_cast<uint8_t*>(std::malloc(bytes));
  if (!run.input || !run.output) {
    run.release();
    fundo2::w(1, "buffer can't be opened");
    return 0;
  }
  Coder* c = run.coder;
  c->outBuffer = run.output;
  c->outSize = uint16_t(bytes);
  c->outPosition = 0;
  if (length <= kFileBlock) {
    if (fylo2::wfread(run.input, 1, length, run.source) < length) {
      run.release();
      fundo2::w(1, "short read on input...terminating");
      return 0;
    }
    LZWCompressMemToFile(c, run.input, length, run.destination, kWhole);
  } else {
    int32_t n = fylo2::wfread(run.input, 1, kFileBlock, run.source);
    LZWCompressMemToFile(c, run.input, n, run.destination, kFirst);
    for (;;) {
      n = fylo2::wfread(run.input, 1, kFileBlock, run.source);
      if (n == kFileBlock) {
        LZWCompressMemToFile(c, run.input, n, run.destination, kMiddle);
      } else {
        LZWCompressMemToFile(c, run.input, n, run.destination, kLast);
        break;
      }
    }
  }
  if (c->writeFailed) {
    run.release();
    fundo2::wf(1, "%s can't be written", destination);
    return 0;
  }
  return 1;
}

int32_t LZWExpandFileToMem(Coder* c, void* file, int32_t position, void* destination,
                           int32_t capacity) {
  if (!c || !c->io.seek || position < 0) return -1;
  if (c->io.seek(file, position, 0) == 0) return -1;
  // The stream cannot run beyond the end of its file: a valid stream ends with enough padding
  // that its reader never takes a byte past it.
  c->inputLeft = -1;
  if (c->io.filelength) {
    int64_t left = int64_t(c->io.filelength(file)) - position;
    c->inputLeft = left > 0 ? left : 0;
  }
  MemorySink sink{static_cast<uint8_t*>(destination), capacity > 0 ? capacity : 0};
  int32_t result = expand(c, file, sink);
  c->inputLeft = -1;
  return result;
}

int32_t LZWExpandMemToMem(Coder* c, void* source, void* destination, int32_t capacity) {
  if (!c) return -1;
  c->inputLeft = -1;
  MemorySink sink{static_cast<uint8_t*>(destination), capacity > 0 ? capacity : 0};
  return expand(c, source, sink);
}

int32_t LZWExpandBytesToMem(Coder* c, const void* source, int32_t length, void* destination,
                            int32_t capacity) {
  if (!c || (!source && length > 0)) return -1;
  return expandBytes(c, static_cast<const uint8_t*>(source), length,
                     static_cast<uint8_t*>(destination), capacity);
}

int LZWExpandFileToFile(const char* source, const char* destination, int inputBuffer,
                        int outputBuffer) {
  // An expander reports its failures and leaves the process running.
  if (!fylo2::wfexists(source)) {
    fundo2::wf(0, "%s doesn't exist", source);
    return 0;
  }
  FileRun run;
  run.coder = LZWOpen(fylo2::wfiodef(nullptr), kExpand);
  if (!run.coder) {
    fundo2::w(0, "Can't allocate lzw resources");
    return 0;
  }
  if (inputBuffer <= 0) inputBuffer = 4000;
  if (outputBuffer <= 0 || outputBuffer > 0xFFFF) outputBuffer = 4000;
  run.source = fylo2::wfopenb(source, "r", inputBuffer);
  if (!run.source) {
    run.release();
    fundo2::wf(0, "%s cannot be opened", source);
    return 0;
  }
  run.destination = fylo2::wfopenb(destination, "w+", 0);
  if (!run.destination) {
    run.release();
    fundo2::wf(0, "%s can't be opened", destination);
    return 0;
  }
  run.output = static_cast<uint8_t*>(std::malloc(std::size_t(outputBuffer)));
  if (!run.output) {
    run.release();
    fundo2::w(0, "buffer can't be opened");
    return 0;
  }
  Coder* c = run.coder;
  c->outBuffer = run.output;
  c->outSize = uint16_t(outputBuffer);
  c->outPosition = 0;
  c->writeFailed = false;
  c->inputLeft = fylo2::wfilelength(run.source);
  if (c->inputLeft < 0) c->inputLeft = 0;
  FileSink sink{c, run.destination};
  int32_t result = expand(c, run.source, sink);
  if (result >= 0 && c->outPosition) {
    if (c->io.writes(run.destination, c->outBuffer, c->outPosition, -1) != c->outPosition)
      c->writeFailed = true;
    c->outPosition = 0;
  }
  if (result < 0 || c->writeFailed) {
    bool damaged = result < 0 && !c->writeFailed;
    run.release();
    fylo2::wfremove(destination);  // no half-expanded file stays behind
    if (damaged)
      fundo2::wf(0, "%s is not a valid compressed file", source);
    else
      fundo2::wf(0, "%s can't be written", destination);
    return 0;
  }
  return 1;
}

}  // namespace kompak2
