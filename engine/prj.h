// Inside the projection language: the compiled program a dat carries (code words, 48-byte symbol
// records, the memory area of constants and variable records), its run state, and the entry points
// the projection exports call. The stored forms (code words, symbol records, memory area) are the
// ones a projection file holds; on this 64-bit build every pointer the stored forms would have held
// is an index into a table of the run state instead, so nothing saved ever holds an address.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine.h"

namespace nolk {

// Tokens of the lexer; a symbol's kind is the token its name gives.
enum PrjToken : int32_t {
  tArgument = 258,
  tInvalid = 260,
  tBinary = 261,
  tEnd = 274,
  tFieldName = 281,
  tRealType = 282,
  tFunction = 286,
  tIntegerType = 295,
  tNumber = 299,
  tOut = 301,
  tProcedure = 303,
  tString = 315,
  tVariable = 320,
};

// Value types of the run-time stack and of variable records.
enum PrjType : int32_t {
  vCodeLabelByNumber = 266,
  vCodeLabel = 265,
  vFieldByNumber = 279,
  vLabel = 280,
  vField = 281,
  vReal = 283,
  vInteger = 296,
  vNumberConst = 299,
  vStringConst = 315,  // also a variable's text in the memory area
  vText = 316,         // also a variable's text held for the current run
  vVariable = 320,
};

struct PrjSymbol {
  int32_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
  int32_t index = 0;
  int32_t kind = 0;
  char name[16] = {};
};
constexpr int kSymbolSize = 48;
constexpr int kKeywordCount = 46;

// One value of the run-time stack. References keep their symbol or field in `i` and the words
// after it in w1..w3; texts own their characters (the slot's capacity is reused from run to run).
struct PrjValue {
  int32_t type = 0;
  int32_t i = 0;
  int32_t w1 = 0, w2 = 0, w3 = 0;
  double r = 0;
  std::string text;
};

struct PrjFrame {
  int32_t symbol;
  int32_t returnAddress;
  int32_t lastArgument;  // stack position of the call's last argument
  int16_t count;
};

// What a field chosen by number needs at run time, read once from the field records.
struct PrjFieldInfo {
  int32_t start = 0;   // start column minus 1
  int32_t length = 0;
  int32_t last = 0;    // last occurrence, from 0
  int32_t group = 0;   // repeating group number, 0 for none
  int32_t stride = 0;
};

struct PrjProgram {
  std::vector<int32_t> code;
  std::vector<PrjSymbol> symbols;
  std::string memory;  // the memory area: "(null)" and its zero first
  int32_t compiledLength = 0;    // memory length after compilation
  int32_t afterEntryLength = 0;  // after the entry block ran, 0 before
  int32_t initialLength = 0;     // what each run cuts the memory area back to
  int32_t entryAddress = 0, exitAddress = 0;
  bool entryPending = false, exitPending = false;
  bool failed = false;  // the compilation stopped at an error: the code is incomplete

  // Run state, kept between runs.
  std::vector<PrjValue> stack;
  std::vector<PrjFrame> frames;
  std::vector<std::string> held;  // texts held by variables during one run (type 316)
  std::vector<PrjFieldInfo> fields;
  bool fieldsRead = false;
  int32_t format = -1;        // the string constant of the binary format, -1 for none
  int32_t formatPosition = 0;  // the next letter of the format, cyclic
};

// The projection state of a dat: the program (null when there is none) and the output, which
// outlives the program so that the exit block's output survives the discard that follows it.
struct PrjState {
  std::unique_ptr<PrjProgram> program;
  std::string output;
};

PrjState& projectionState(NolkDat* dat);
void freeProjectionState(NolkDat* dat);

// Compiles `text` into the dat's projection (replacing the one it had): 1, or 0 with the dat's
// error text, line and offset set.
int CompileProjection(NolkDat* dat, const char* text);
void DiscardProjection(NolkDat* dat);

// Each returns the output (zero-terminated, not counted in its length) or null when the record
// cannot be read.
const char* RunProjection(NolkDat* dat, int32_t record, bool counting, int32_t& length,
                          int32_t& pieces);
const char* RunProjectionProcedure(NolkDat* dat, const char* name, const char* arguments,
                                   int32_t record, int32_t& length);
const char* RunProjectionExit(NolkDat* dat, int32_t record, int32_t& length);

int SaveProjection(NolkDat* dat, const char* path);
int LoadProjection(NolkDat* dat, const char* path);

// Copies the key fields of `record` into the dat's key slots.
void copyKeyValues(NolkDat* dat, const char* record);

// At most this many operations in one run (a program that never ends is stopped); tests lower it.
void setProjectionStepLimit(int64_t limit);

// The longest output a record may have: its length is handed out as a short.
constexpr int32_t kMaxOutput = 32767;

}  // namespace nolk
