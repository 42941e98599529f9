// Gramox: the table-definition parser. Turns the recode statements at the head of a
// table-definition file into engine recodes, and parses a table expression into a table record
// (a tree of at most 256 nodes over at most 64 symbols) for one dat.
//
// All state lives in the library: one recode run and one table parse at a time per process.
// Nothing here ends the process; every failure comes back as a result value and an error text.
#pragma once

#include <cstdint>

extern "C" {

// Token codes of the table expression language; a symbol's type is one of them.
enum {
  TABLE_END = 0,
  TABLE_BY = 258,          // "by", "*"
  TABLE_QUESTION = 259,    // "?"
  TABLE_COMMA = 260,       // ","
  TABLE_DIAGNOSTICS = 261, // "diagnostics"
  TABLE_FIELD = 262,       // a key field of the dat
  TABLE_LABELS = 263,      // "labels"
  TABLE_MASK = 264,        // "mask", "$"
  TABLE_NO = 265,          // "no"
  TABLE_PER = 266,         // "per"
  TABLE_PERCENT = 267,     // "percent", "%"
  TABLE_RATE = 268,        // "rate", "@"
  TABLE_RECODE = 269,      // a recode of the dat
  TABLE_NAME = 270,        // any other name or quoted text
  TABLE_SEMICOLON = 271,   // ";"
  TABLE_THEN = 272,        // "then", "+"
  TABLE_TOTAL = 273,       // "Total", "#"
  TABLE_TOO_LONG = 274,    // a name or quoted text of 100 characters or more
  TABLE_ZEROS = 275,       // "zeros"
  // A statistic of a numeric field, "mean(INCOME)": the type of its symbol. The reader hands it to
  // the grammar as a "Total" item, so it stands wherever "#" may and makes a leaf of its own.
  TABLE_STATISTIC = 276,
};

// The statistics a leaf can show; a statistic symbol's categoryCount holds one of them.
enum { TABLE_STAT_MEAN = 1, TABLE_STAT_SUM, TABLE_STAT_MIN, TABLE_STAT_MAX, TABLE_STAT_N };
// The sampling errors of an estimate, "se(#)", "moe(mean(INCOME))": a statistic symbol whose
// categoryCount is the estimate's kind (TABLE_STAT_MEAN, TABLE_STAT_SUM, or a count or a percent
// below) plus the error (TABLE_ERROR_...) shifted by TABLE_ERROR_SHIFT; its name is the whole text.
enum { TABLE_STAT_COUNT = 6, TABLE_STAT_PERCENT = 7 };
enum { TABLE_ERROR_SE = 1, TABLE_ERROR_MOE, TABLE_ERROR_LOWER, TABLE_ERROR_UPPER, TABLE_ERROR_CV };
enum { TABLE_ERROR_SHIFT = 8 };

enum { TABLE_MAX_NODES = 256, TABLE_MAX_SYMBOLS = 64, TABLE_NAME_SIZE = 32 };

// One entry of the symbol list. `value` is pointer-sized so it can hold an engine handle: for a
// field, bits 0-15 hold its 0-based index and bits 16-31 its subscript (0 = none); for a recode it
// is the engine's recode handle. A statistic holds its field as a field does, its kind
// (TABLE_STAT_...) in categoryCount and its text, "mean(INCOME)", as its name.
struct TableSymbol {
  char name[TABLE_NAME_SIZE];   // as read, case kept; a longer text keeps its first 31 characters
  char alias[TABLE_NAME_SIZE];  // second written form, usually empty
  int16_t type;                 // the token code the symbol reads as
  uintptr_t value;
  int32_t categoryCount;        // recode: its number of categories; statistic: its kind
  int32_t codeCount;            // field: its number of codes (for the one subscript if given)
};

struct TableNode {
  int32_t spare1;           // -1 when made
  int32_t size;             // cells of the subtree
  int32_t spare2;           // 0 when made
  TableNode* left;
  int32_t openGroups;       // parenthesized groups that begin at this leaf
  TableSymbol* mask;        // the name after "mask" (a number format), or null
  int32_t percent;
  TableNode* parent;
  int32_t rate;
  TableSymbol* rateBase;    // the name after "rate" or "rate per" (the multiplier), or null
  TableNode* right;
  int32_t closeGroups;      // parenthesized groups that end at this leaf
  int32_t group;            // top of a parenthesized group
  TableSymbol* symbol;      // operator of an inner node, item of a leaf
};

struct TableRecord {
  int32_t largestSize;
  int32_t showPosition;     // "?" was read
  int32_t diagnostics;      // "diagnostics" was read
  int32_t labels;           // "/labels"
  int32_t zeros;            // "/zeros"
  const char* position;     // reading position in the caller's text
  const char* textStart;
  int32_t nodeCount;
  int32_t symbolCount;      // built-ins included
  TableNode nodes[TABLE_MAX_NODES];  // in the order made, children before their parent
  unsigned char spare[256];
  int16_t popNum;           // population number of the dat
  TableNode* largestNode;   // first node made with the largest size
  TableSymbol symbols[TABLE_MAX_SYMBOLS];
  TableNode* root;
  int32_t rateFlag;         // some item has a rate
};

// Reads the recode statements at the head of a table-definition file and adds each recode to the
// dat (or only checks them when checkOnly is non-zero). 1 on success, 0 on failure.
int32_t TABLEPreprocessor(void* dat, const char* fileName, int32_t checkOnly);
int32_t TABLEPreprocessorErrorCol(void);
int32_t TABLEPreprocessorErrorLine(void);
int32_t TABLEPreprocessorErrorOffset(void);
const char* TABLEPreprocessorErrorString(void);

// Parses `text` (kept by reference: it must outlive the record) for the dat. Returns the record,
// or null with TABLEError and TABLEErrorOffset telling why. A second call without TABLEClose
// reuses the same record.
TableRecord* TABLEOpen(void* dat, const char* text);
void TABLEClose(TableRecord* table);
const char* TABLEError(void);
int32_t TABLEErrorOffset(void);
// Appends a symbol to the current record's list; null when the list is full or there is no record.
TableSymbol* TABLEInstallSymbol(const char* name, const char* alias, int16_t type, intptr_t value);

}  // extern "C"
