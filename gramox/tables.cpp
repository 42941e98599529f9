// The two automata, exactly as generated for the two languages. The rule numbers and token codes
// in them are those used by the readers and actions in preprocessor.cpp and table.cpp.
#include "gramox_testing.h"
#include "parser.h"

#include <initializer_list>
#include <iterator>

namespace gramox {
namespace {

// Recode statements.
constexpr int16_t kRecodeDefault[] = {-1, 3, -7, -11, -15, 4, -21};
constexpr int16_t kRecodeException[] = {0,  30, 256, 30, -1, 1,  0,  0,  -1, 1, 258, 29, -1, 1,
                                        44, 28, 59,  28, -1, 1, 262, 27, 44, 27, 59, 27, -1, 1};
constexpr int16_t kRecodeAction[] = {-32, -14, 257, 59,  -28, 260, -14, 257, -29, 256, -26, 262,
                                     -12, 258, -5,  259, -23, -22, -21, -20, -19, -18, -17, -16,
                                     -15, 273, 272, 271, 270, 269, 268, 267, 266, 265, -7,  260,
                                     -25, 262, -9,  -27, 59,  44,  -24, 261, -36, 260, -1};
constexpr int16_t kRecodeActionIndex[] = {2, 7, 9, 11, 25, 37, 43, 45, 25, 40, 35, 15, 13, 5};
constexpr int16_t kRecodeGoto[] = {-3, -2, -31, -30, 1, -4, -13, -10, -33, -34, 8, -6, -11, -35, -8, -1};
constexpr int16_t kRecodeGotoIndex[] = {0, 0, 0,  0,  9,  12, 12, 12, 12, 12, 12, 12, 12, 12, 14, 9,
                                        6, 3, 5,  0,  1,  1,  1,  7,  7,  11, 13, 13, 7,  6,  1,  0};
constexpr int16_t kRecodeRuleLength[] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 2, 1,
                                         8, 0, 2, 1, 2, 1, 3, 1, 3, 3, 0, 0, 0, 0, 2, 0};

// Table expressions.
constexpr int16_t kTableDefault[] = {7, 6, 33, 34, 5, -1, 4, 32, 3};
constexpr int16_t kTableException[] = {0, 0, -1, 1};
constexpr int16_t kTableAction[] = {
    -21, -44, -43, -34, -35, -32, -33, 273, 269, 267, 262, 261, 259, 40,  -20, 271, -19, 260,
    -17, -18, 271, 260, -38, -7,  268, 267, -16, 264, -21, -34, -35, -32, -33, 273, 269, 267,
    262, 40,  -14, -12, -13, 272, 258, 47,  -44, -43, 261, 259, -11, -36, 270, 266, -39, 270,
    -41, -12, -13, 272, 258, 41,  -29, -28, 275, 263, -37, 270, -10, 260, -12, 258, -1};
constexpr int16_t kTableActionIndex[] = {15, 17, 24, 27, 41, 44, 50, 67, 69, 62, 65, 33,
                                         33, 62, 57, 53, 46, 7,  33, 7,  33, 20, 7};
constexpr int16_t kTableGoto[] = {-40, -3, -4,  -2, -27, -24, 18,  -42, -9,  -15,
                                  -5,  20, 12,  11, -1,  -26, -25, -31, 19,  17,
                                  -6,  -45, -46, 16, -22, -47, -30, 9,   -8,  -1};
constexpr int16_t kTableGotoIndex[] = {0,  0,  0,  10, 2,  3,  5,  17, 14, 17, 17, 5,
                                       28, 28, 3,  20, 1,  1,  1,  2,  2,  2,  2,  0,
                                       10, 10, 10, 22, 22, 24, 24, 26, 26, 2,  10, 0};
constexpr int16_t kTableRuleLength[] = {0, 0, 0, 3, 2, 1, 1, 1, 1, 3, 3, 3, 1, 1, 3, 1, 1, 1, 1,
                                        1, 3, 4, 2, 2, 2, 3, 3, 1, 1, 3, 1, 3, 1, 1, 1, 2, 0};

// Pairs each language's seven arrays, in the order default, exception, action, action index, goto,
// goto index, rule length, with its element count taken by std::size, so each stored count follows
// its array as written.
#define GRAMOX_TABLES(p)                                                                     \
  {{p##Default, p##Exception, p##Action, p##ActionIndex, p##Goto, p##GotoIndex, p##RuleLength}, \
   {int(std::size(p##Default)), int(std::size(p##Exception)), int(std::size(p##Action)),      \
    int(std::size(p##ActionIndex)), int(std::size(p##Goto)), int(std::size(p##GotoIndex)),    \
    int(std::size(p##RuleLength))}}

// Being constexpr, both automata are fixed at compile time, and the static_asserts below can read
// their counts.
constexpr ParserTables kRecode = GRAMOX_TABLES(kRecode);
constexpr ParserTables kTable = GRAMOX_TABLES(kTable);

// Compares the stored counts with the expected ones position by position, in the macro's order; it
// runs at compile time, so a mismatch stops the build.
constexpr bool lengthsAre(const ParserTables& t, std::initializer_list<int> expected) {
  int i = 0;
  for (int n : expected)
    if (t.length[i++] != n) return false;
  return true;
}
// An edit that changes any recode array's length fails here; for example, one more action entry
// makes 48 against the expected 47.
static_assert(lengthsAre(kRecode, {7, 28, 47, 14, 16, 32, 33}));
// For the table language the action array holds 71 entries and the rule-length array 37, as
// listed.
static_assert(lengthsAre(kTable, {9, 4, 71, 23, 30, 36, 37}));

// Both accessors below read this flag; it starts true, and only the testing hook changes it.
bool available = true;

}  // namespace

// While the flag is false this returns null instead of the recode automaton, so a caller's
// handling of absent tables can be exercised.
const ParserTables* recodeTables() { return available ? &kRecode : nullptr; }
const ParserTables* tableTables() { return available ? &kTable : nullptr; }

namespace testing {
// One flag governs both accessors: turning it off hides both automata at once, and they stay
// hidden until another call turns it back on.
void setTablesAvailable(bool yes) { available = yes; }
}  // namespace testing

}  // namespace gramox
