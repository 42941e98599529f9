// Projection files: a compiled projection saved with the names of its set and dat, its code words,
// its symbol records and its memory area, all numbers little-endian. A file is written beside its
// target and renamed over it when complete, so a failed save leaves the old file as it was. A file
// that is read is checked whole before any of it is used: counts, offsets and lengths against the
// file's size, addresses against the code, variable records and texts against the memory area.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "fylo2.h"
#include "projection/prj.h"

namespace nolk {

namespace {

constexpr int kHeaderBytes = 62;

void warnId(int id) { fundo2::w(0, fundo2::loadstat(module(), id)); }

// Two names that agree ignoring case, each at most `size` bytes and ended by its first zero.
bool sameName(const char* a, const char* b, size_t size) {
  return fundo2::sameIgnoringCase(std::string_view(a, strnlen(a, size)), std::string_view(b, strnlen(b, size)));
}

void putLong(std::string& out, int32_t v) {
  uint8_t b[4];
  put32(b, v);
  out.append(reinterpret_cast<const char*>(b), 4);
}

std::string image(NolkDat* dat, const PrjProgram& p) {
  std::string out;
  out.append(reinterpret_cast<const char*>(dat->set->header), 9);
  out.append(reinterpret_cast<const char*>(dat->record), 13);
  const int32_t c = int32_t(p.code.size()), s = int32_t(p.symbols.size()),
                m = int32_t(p.memory.size());
  for (int32_t v : {p.compiledLength, p.afterEntryLength, p.entryAddress, p.exitAddress, c,
                    kHeaderBytes, s, kHeaderBytes + 4 * c, m, kHeaderBytes + 4 * c + kSymbolSize * s})
    putLong(out, v);
  for (int32_t w : p.code) putLong(out, w);
  for (const PrjSymbol& y : p.symbols) {
    for (int32_t v : {y.a, y.b, y.c, y.d, y.e, y.f, y.index, y.kind}) putLong(out, v);
    out.append(y.name, sizeof y.name);
  }
  out += p.memory;  // the whole area, however long
  return out;
}

bool writeReplacing(const std::string& path, const std::string& bytes) {
  return fylo2::replaceFile(path, bytes.data(), bytes.size());
}

// The program in a file image; false when anything in it does not hold together.
bool decode(NolkDat* dat, const std::string& bytes, PrjProgram& p) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes.data());
  const int64_t size = int64_t(bytes.size());
  if (size < kHeaderBytes) return false;
  const int32_t compiled = get32(b + 22), afterEntry = get32(b + 26), entry = get32(b + 30),
                exit = get32(b + 34), c = get32(b + 38), codeAt = get32(b + 42),
                s = get32(b + 46), symbolsAt = get32(b + 50), m = get32(b + 54),
                memoryAt = get32(b + 58);
  auto inside = [&](int64_t at, int64_t count, int64_t width) {
    return at >= kHeaderBytes && count >= 0 && at <= size && count * width <= size - at;
  };
  if (!inside(codeAt, c, 4) || !inside(symbolsAt, s, kSymbolSize) || !inside(memoryAt, m, 1))
    return false;
  if (c < 1 || s < kKeywordCount || m < 7 || compiled < 7 || compiled > m || afterEntry < 0 ||
      afterEntry > m || entry < 0 || entry >= c || exit < 0 || exit >= c)
    return false;
  p.code.resize(size_t(c));
  for (int32_t k = 0; k < c; ++k) p.code[size_t(k)] = get32(b + codeAt + 4 * int64_t(k));
  p.memory.assign(bytes, size_t(memoryAt), size_t(m));
  if (p.memory.compare(0, 7, std::string("(null)", 7)) != 0) return false;
  const int16_t fields = get16(dat->record + 64);
  p.symbols.resize(size_t(s));
  for (int32_t k = 0; k < s; ++k) {
    const uint8_t* r = b + symbolsAt + int64_t(k) * kSymbolSize;
    PrjSymbol& y = p.symbols[size_t(k)];
    y.a = get32(r);
    y.b = get32(r + 4);
    y.c = get32(r + 8);
    y.d = get32(r + 12);
    y.e = get32(r + 16);
    y.f = get32(r + 20);
    y.index = k;
    y.kind = get32(r + 28);
    std::memcpy(y.name, r + 32, sizeof y.name);
    y.name[15] = 0;
    switch (y.kind) {
      case tFieldName:
        if (y.a < 0 || y.a >= fields || y.c < 0 || y.d < 0) return false;
        break;
      case tProcedure:
      case tFunction:
        if (y.a < 0 || y.a >= c || y.b < 0 || y.b > 32767) return false;
        break;
      case tString:
        if (y.a < 0 || y.b < 1 || int64_t(y.a) + y.b > compiled) return false;
        break;
      case tVariable: {
        if (y.a < 0 || int64_t(y.a) + 16 > compiled) return false;
        // A text held for a run that was going on when the file was saved means nothing now.
        uint8_t* v = reinterpret_cast<uint8_t*>(p.memory.data()) + y.a;
        if (get32(v + 8) == vText) {
          put32(v, 0);
          put32(v + 4, 7);
          put32(v + 8, vStringConst);
        }
        break;
      }
      default:
        break;
    }
  }
  p.compiledLength = p.initialLength = compiled;
  p.afterEntryLength = afterEntry;
  p.entryAddress = entry;
  p.entryPending = entry != 0;
  p.exitAddress = exit;
  p.exitPending = exit != 0;
  return true;
}

}  // namespace

int SaveProjection(NolkDat* dat, const char* path) {
  if (!dat || !path || !dat->projection || !dat->projection->program) return 0;
  const PrjProgram& p = *dat->projection->program;
  // An incomplete program is no projection to keep.
  if (p.failed || !writeReplacing(path, image(dat, p))) {
    warnId(13664);
    return 0;
  }
  return 1;
}

int LoadProjection(NolkDat* dat, const char* path) {
  if (!dat || !path) return 0;
  DiscardProjection(dat);
  std::ifstream in(path, std::ios::binary);
  if (!in) return 0;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() >= 9 &&
      !sameName(bytes.data(), reinterpret_cast<const char*>(dat->set->header), 9)) {
    warnId(13696);
    warnId(13680);
    return 0;
  }
  if (bytes.size() >= 22 &&
      !sameName(bytes.data() + 9, reinterpret_cast<const char*>(dat->record), 13)) {
    warnId(13712);
    warnId(13680);
    return 0;
  }
  auto program = std::make_unique<PrjProgram>();
  if (!decode(dat, bytes, *program)) {
    warnId(13680);
    return 0;
  }
  projectionState(dat).program = std::move(program);
  return 1;
}

}  // namespace nolk
