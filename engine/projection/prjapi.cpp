// The projection exports: compile a projection on a dat, run it record by record, run one of its
// procedures or its exit block, save and load it, close it, and read the key values of the last
// record read. A null dat is the failure value, never a read through it. The output stays with the
// dat until its next run, also after the exit block discards the projection.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "projection/prj.h"

namespace nolk {

void freeProjectionState(NolkDat* dat) {
  delete dat->projection;
  dat->projection = nullptr;
}

void DiscardProjection(NolkDat* dat) {
  if (dat && dat->projection) dat->projection->program.reset();
}

namespace {

bool hasProjection(NolkDat* dat) { return dat->projection && dat->projection->program; }

void setShort(int16_t* out, int32_t value) {
  if (out) *out = int16_t(value);
}

// The record itself, as a dat without a projection gives it.
char* plainRecord(NolkDat* dat, int32_t record, int16_t* length) {
  char* text = NOLKDatRecordAZ(dat, record);
  if (!text) return nullptr;
  noteKeyValues(dat, record, text);
  setShort(length, get16(dat->record + 52));
  return text;
}

// A text copy of the output's length: it stops at a zero byte and fills the rest with zeros.
int16_t copyOutput(const char* output, int16_t length, char* buffer) {
  if (!output || !buffer || length <= 0) return 0;
  std::strncpy(buffer, output, size_t(length));
  return length;
}

// NOLKViewPrj for a dat with no projection, or one that does not run filled.
[[gnu::noinline]] char* viewPrj(NolkDat* dat, int32_t record, int16_t* length, int16_t countFlag,
                                int16_t* count) {
  if (!dat) return nullptr;
  if (!hasProjection(dat)) {
    char* text = plainRecord(dat, record, length);
    if (text && countFlag) setShort(count, get16(dat->record + 64));
    return text;
  }
  int32_t n = 0, pieces = 0;
  const char* output = RunProjection(dat, record, countFlag != 0, n, pieces);
  if (!output) return nullptr;
  setShort(length, n);
  if (countFlag) setShort(count, pieces);
  return const_cast<char*>(output);
}

// NOLKViewPrj for a filled plan that is not shuffled.
[[gnu::noinline]] char* runFilled(NolkDat* dat, int32_t record, int16_t* length, int16_t countFlag,
                                  int16_t* count) {
  return const_cast<char*>(RunFilled(dat, record, length, countFlag != 0, count));
}

}  // namespace

}  // namespace nolk

using namespace nolk;

extern "C" {

int16_t NOLKViewPrjOpen(NolkDat* dat, const char* text) {
  return dat ? int16_t(CompileProjection(dat, text)) : int16_t(0);
}

char* NOLKViewPrj(NolkDat* dat, int32_t record, int16_t* length, int16_t countFlag,
                  int16_t* count) {
  if (dat && runsFilled(dat)) {
    PrjState& state = *dat->projection;
    if (state.program->shuffled)
      return const_cast<char*>(RunShuffled(dat, state, record, length, countFlag != 0, count));
    return runFilled(dat, record, length, countFlag, count);
  }
  return viewPrj(dat, record, length, countFlag, count);
}

int16_t NOLKViewPrjVB(NolkDat* dat, int32_t record, char* buffer) {
  int16_t length = 0;
  const char* output = NOLKViewPrj(dat, record, &length, 0, nullptr);
  return copyOutput(output, length, buffer);
}

char* NOLKViewPrjProc(NolkDat* dat, const char* name, const char* arguments, int32_t record,
                      int16_t* length) {
  if (!dat) return nullptr;
  if (!hasProjection(dat)) return plainRecord(dat, record, length);
  int32_t n = 0;
  const char* output = RunProjectionProcedure(dat, name, arguments, record, n);
  if (!output) return nullptr;
  setShort(length, n);
  return const_cast<char*>(output);
}

int16_t NOLKViewPrjProcVB(NolkDat* dat, const char* name, const char* arguments, int32_t record,
                          char* buffer) {
  int16_t length = 0;
  const char* output = NOLKViewPrjProc(dat, name, arguments, record, &length);
  return copyOutput(output, length, buffer);
}

char* NOLKViewPrjExit(NolkDat* dat, int32_t record, int16_t* length) {
  if (!dat || !hasProjection(dat)) return nullptr;
  int32_t n = 0;
  const char* output = RunProjectionExit(dat, record, n);
  DiscardProjection(dat);
  if (!output) return nullptr;
  setShort(length, n);
  return const_cast<char*>(output);
}

int16_t NOLKViewPrjExitVB(NolkDat* dat, int32_t record, char* buffer) {
  int16_t length = 0;
  const char* output = NOLKViewPrjExit(dat, record, &length);
  return copyOutput(output, length, buffer);
}

void NOLKViewPrjClose(NolkDat* dat) { DiscardProjection(dat); }

int16_t NOLKViewPrjIsOpen(NolkDat* dat) { return dat && hasProjection(dat) ? 1 : 0; }

int16_t NOLKViewPrjSave(NolkDat* dat, const char* path) {
  return dat ? int16_t(SaveProjection(dat, path)) : int16_t(0);
}

int16_t NOLKViewPrjLoad(NolkDat* dat, const char* path) {
  return dat ? int16_t(LoadProjection(dat, path)) : int16_t(0);
}

char* NOLKViewPrjHierGet(NolkDat* dat, const char* keys) {
  if (!dat || !keys) return nullptr;
  // The values between tabs, each without the blanks around it (as the selection language would
  // skip them); a value with a blank, "|" or "&" inside is quoted, so it stays one code.
  std::vector<std::string> values;
  for (const char* p = keys; *p;) {
    const char* end = std::strchr(p, '\t');
    if (!end) end = p + std::strlen(p);
    if (end > p) values.push_back(fundo2::trim(std::string_view(p, size_t(end - p))));
    p = *end ? end + 1 : end;
  }
  if (values.empty()) return nullptr;
  std::string text;
  const size_t levels = std::min<size_t>(dat->record[56], 8);
  for (size_t k = 0; k < levels && k < values.size(); ++k) {
    const char* name = NOLKIthFieldName(dat, get16(dat->record + 32 + 2 * int(k)));
    if (!name) return nullptr;
    const std::string& v = values[k];
    std::string code = v;
    if (v.empty() || v.find_first_of(" |&") != std::string::npos) {
      const char quote = v.find('\'') == std::string::npos ? '\'' : '"';
      if (v.find(quote) != std::string::npos) return nullptr;  // no quote can hold it
      code = quote + v + quote;
    }
    if (k) text += " and ";
    text += std::string(name) + "=" + code;
  }
  // A selection that finds nothing has no first record: no record is read for it.
  if (text.empty() || !NOLKViewSelOpen(dat, text.c_str()) || NOLKViewSelCount(dat) < 1)
    return nullptr;
  const int32_t first = NOLKViewSelFirst(dat);
  if (first < 1) return nullptr;
  int16_t length = 0;
  return NOLKViewPrj(dat, first, &length, 0, nullptr);
}

int16_t NOLKDatKeyField(NolkDat* dat, int16_t i) {
  if (!dat || i < 0 || i >= std::min<int>(dat->record[56], 8)) return -1;
  return int16_t(get16(dat->record + 32 + 2 * int(i)));
}

char* NOLKViewPrjHierKey(NolkDat* dat, int16_t i) {
  if (!dat) return nullptr;
  // The first call: from now on every record's keys are taken as it is read, and the last
  // record's are taken now (it is still the one in its block: nothing was read since).
  dat->keysWanted = true;
  if (dat->keysRecord > 0) {
    if (const char* text = recordBytes(dat, dat->keysRecord)) copyKeyValues(dat, text);
    dat->keysRecord = 0;
  }
  if (i < 0 || i >= 8 || dat->keys[i][0] == 0) return nullptr;
  return dat->keys[i];
}

}  // extern "C"
