// The Tab control's state and its table plan, shared by its sources: tabctl.cpp (members,
// binding, recodes, late binding), tabparse.cpp (checking an expression and turning Gramox's record
// into a plan), tabcodes.cpp and tabvalues.cpp (a field's codes and numbers) and the build of a
// table (tabrunner.h: layout, counts, values and the events). Not part of the interface.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation.h"
#include "prompt.h"
#include "fieldnumber.h"
#include "nolk32.h"
#include "tabctl.h"

struct NolkSet;
struct NolkDat;
struct NolkField;

namespace tabctl {

// ---------------------------------------------------------------------------------------------
// The plan of a build: what the expression's leaves are, and each statement's dimensions expanded
// into paths. Everything the build needs from the engine's recodes and fields is copied in, so
// handlers may change them while the build runs.

enum class Kind { Count, Percent, Rate, Statistic };

struct Category {
  std::string code;       // slot B text without /labels
  std::string label;      // slot B text with /labels ("" when none)
  std::string condition;  // its record expression ("SEX=1", "AGE=2|3")
  bool exact = true;      // false: no condition states the code; its cells are marked, not counted
  std::string popCondition;  // the same category in the population dat's terms
  bool popExact = true;
};

// A leaf's categories, shared rather than copied with the control's kept categories of the same
// field: a detailed field's hundreds of thousands of codes would take a while to copy at every
// build, with no stop heard meanwhile. Added to while the leaf is made; a list that is shared is
// copied before it is changed.
class Categories {
 public:
  size_t size() const { return list_ ? list_->size() : 0; }
  bool empty() const { return size() == 0; }
  const Category& operator[](size_t k) const { return (*list_)[k]; }
  std::vector<Category>::const_iterator begin() const { return list().begin(); }
  std::vector<Category>::const_iterator end() const { return list().end(); }
  void reserve(size_t n) { own().reserve(n); }
  void push_back(Category c) { own().push_back(std::move(c)); }

 private:
  const std::vector<Category>& list() const {
    static const std::vector<Category> none;
    return list_ ? *list_ : none;
  }
  std::vector<Category>& own() {
    if (!list_) list_ = std::make_shared<std::vector<Category>>();
    else if (list_.use_count() > 1) list_ = std::make_shared<std::vector<Category>>(*list_);
    return *list_;
  }
  std::shared_ptr<std::vector<Category>> list_;
};

struct Leaf {
  Kind kind = Kind::Count;
  int statistic = 0;         // a statistic of a numeric field: TABLE_STAT_MEAN ... TABLE_STAT_N
  // A sampling error (TABLE_ERROR_SE ... TABLE_ERROR_CV) of the leaf's estimate: a count ("se(#)",
  // kind Count), a percent ("se(%)", kind Percent, as "%" alone) or a mean or sum (kind Statistic).
  int error = 0;
  int decimals = 0;          // the statistic's field's decimals (a real's implied decimals)
  bool variable = false;     // a field or a recode (else "#", "%" or a statistic)
  bool percentAlone = false; // the "%" item
  std::string name;          // field (with "[s]") or recode name; a statistic's field
  std::string label;         // field or recode label
  int16_t field = -1;        // a field's index and subscript, or a recode's field's index
  int16_t subscript = 0;
  bool recode = false;
  Categories categories;
  std::optional<std::string> mask;
  std::string baseText = "1000";
  double base = 1000;
};

struct Item {
  int leaf = -1;
  int cat = -1;  // -1: "#" or "%"
  bool operator==(const Item&) const = default;
};
using Path = std::vector<Item>;

struct Dimension {
  std::vector<Path> paths;
  int levels = 0;
  bool hasVariables = false;
};

struct Statement {
  std::vector<Dimension> pages;
  Dimension rows, cols;
  int64_t cells = 0;
};

struct Plan {
  std::vector<Leaf> leaves;
  std::vector<Statement> statements;
  bool question = false, diagnostics = false, labels = false, zeros = false;
  int64_t cells = 0;
  bool stopped = false;  // a stop came while the plan was made: it is incomplete
};

// A key field's codes as the value index lists them, with what stating them needs.
struct FieldCodes {
  std::string name;             // the field's name, with "[s]" for a subscript
  int type = 1;                 // 1 text, 2 long, 3 real
  int implied = 0;              // implied decimals (reals)
  bool fixed = false;           // the field's text takes no letters
  bool anyOccurrence = false;   // a repeating field without a subscript
  std::vector<std::string> codes;  // display forms, trailing blanks removed
  std::vector<std::string> values; // reals: each value whole (a listed code keeps 15 characters)
};

// The condition that selects exactly the records having code `i`; none when the selection
// language cannot state that code (tabcodes.cpp).
std::optional<std::string> codeCondition(const FieldCodes& field, size_t i);
// The codes of an open field (index and subscript of `dat`), named `name` in conditions.
// `goOn`, when given, is asked for each code; false gives up with the codes read so far.
FieldCodes readCodes(NolkDat* dat, NolkField* field, int16_t index, int16_t subscript, const std::string& name,
                     const std::function<bool()>& goOn = {});
// A recode category as a heading shows it: its expression without the recode's field name before
// its operator, or "@" and the record expression of an "@" category.
// A real code as the index lists it ("505.9") in the field's `decimals` ("505.90"), as the headings
// and the records' amounts show it; a code in another form (an exponent) as it is.
std::string inDecimals(const std::string& code, int decimals);
std::string categoryCode(const std::string& expression, const std::string& field);
// The code of a condition "NAME=code" with one plain code (letters, digits, "_", "." and "-");
// "" for any other condition.
std::string plainCode(const std::string& name, const std::string& condition);

// Whether a build counts the cells of a table together in one pass over the dat's records where
// that can be done (true), or each cell's condition on its own; tests compare the two.
extern bool countInOnePass;
// Whether a build computes the sampling errors of a table's cells together (each domain listed once,
// each replicate weight read once a table, on every core: true), or each cell on its own; tests
// compare the two.
extern bool errorsTogether;
// Whether a build keeps the errors it computed for the next and takes those kept (tests compare
// with and without), and how many builds took the replicate weights' numbers kept from before.
extern bool keepErrors;
extern int replicatesFromKept;

// How a numeric field's text reads as a number, and the number it states (NaN when none): the one
// reading of a record's number (fieldnumber.h).
using fundo2::NumberRule;
using fundo2::fieldNumber;
// The numbers of a field for every record of a dat, and a bit a record saying which of them count,
// in one piece of memory taken from the system uncleared (backed by huge pages where the system
// has them): the threads that read the numbers write every one of them, so each takes the pages it
// writes, where clearing the whole first would cost one thread a page fault for every 4 KiB.
// A real's numbers are kept in four bytes a record where every one of them is a whole number of
// at most nine digits over its implied decimals' power of ten (fieldnumber.h, narrowNumber), as
// most are: half the memory to take and fill, and twice the records within the kept numbers' limit.
class NumberArray {
 public:
  NumberArray() = default;
  NumberArray(NumberArray&& o) noexcept;
  NumberArray& operator=(NumberArray&& o) noexcept;
  NumberArray(const NumberArray&) = delete;
  NumberArray& operator=(const NumberArray&) = delete;
  ~NumberArray();
  // Room for n numbers and their bits, none of them set yet: doubles, or with `decimals` from 0 to
  // fundo2::kNarrowMostDecimals four bytes each; false (and empty) when memory is short.
  bool allocate(size_t n, int decimals = -1);
  void clear();
  // The numbers as doubles, NaN where left out; null when they are kept in four bytes.
  double* data() const { return decimals_ < 0 ? static_cast<double*>(values_) : nullptr; }
  // The numbers in four bytes, each m standing for fundo2::wideNumber(m, fundo2::narrowScale(decimals())),
  // fundo2::kNarrowLeftOut where left out; null when they are kept as doubles.
  int32_t* narrow() const { return decimals_ >= 0 ? static_cast<int32_t*>(values_) : nullptr; }
  // The decimals of the numbers kept in four bytes; -1 when they are kept as doubles.
  int decimals() const { return decimals_; }
  // Number r (from 0) as a double, whichever way it is kept.
  double value(size_t r) const {
    return decimals_ < 0 ? static_cast<const double*>(values_)[r]
                         : fundo2::wideNumber(static_cast<const int32_t*>(values_)[r], fundo2::narrowScale(decimals_));
  }
  size_t size() const { return n_; }
  // Bit r % 32 of word r / 32 set where number r counts (is no NaN), (size() + 31) / 32 words.
  uint32_t* counted() const {
    return values_ ? reinterpret_cast<uint32_t*>(static_cast<char*>(values_) + n_ * width()) : nullptr;
  }
  size_t countedWords() const { return (n_ + 31) / 32; }
  // The bytes it takes.
  size_t bytes() const { return n_ * width() + countedWords() * sizeof(uint32_t); }

 private:
  size_t width() const { return decimals_ < 0 ? sizeof(double) : sizeof(int32_t); }
  void* values_ = nullptr;  // then the bits
  size_t n_ = 0;
  int decimals_ = -1;
};

// Whether a real's numbers are kept in four bytes a record where they all fit (true), or always as
// doubles; tests compare the two.
extern bool keepNumbersNarrow;
// The most the kept numbers may take, below their usual limit (0: the usual one); tests set it.
extern size_t keptNumbersAtMost;

// The number of each record of the dat (record r at r - 1) in the field or, with a subscript, its
// occurrence; NaN where it is left out: no number stated, or the field's missing code. False when
// a record could not be read, with why in `failed`, or when `goOn`, asked every 20 ms or so, said
// to stop (`failed` empty).
bool fieldValues(NolkDat* dat, int16_t field, int16_t subscript, std::vector<double>& out, std::string& failed,
                 const std::function<bool()>& goOn = nullptr);
// The same into room of its own, with the bits of the numbers that count: in four bytes a record
// where every number fits them (keepNumbersNarrow).
bool fieldValues(NolkDat* dat, int16_t field, int16_t subscript, NumberArray& out, std::string& failed,
                 const std::function<bool()>& goOn = nullptr);

// The numbers of several numeric fields of each record, read a record at a time: the pass's threads
// each take a block of `block` records (from record 1), read in runs, and call
// each(block index, first record, count, numbers) for each run, numbers[k * fields + f] being field
// f's number of record first + k (NaN where left out, as fieldValues reads it). A block's runs
// are given in record order on one thread. False when a run cannot be read so (records of more
// than one length, compressed, a field past the record length; fieldValues reads each field then)
// or `goOn`, asked between runs, said to stop.
// Where `keep` is given, each field's numbers are kept in it too, four bytes a number under the
// fewest decimals that keep them to the bit, for the next builds (RowSums::addKept); it is left
// empty where they cannot be so kept (or the memory is short, or the read failed).
bool fieldRows(NolkDat* dat, const std::vector<int16_t>& fields, int32_t block,
               const std::function<void(int32_t, int32_t, int32_t, const double*)>& each,
               const std::function<bool()>& goOn, std::vector<NumberArray>* keep = nullptr);


// A field's numbers read by the threads of the pass that counts a table of them, a page of
// records at a time as the pass asks for them (NOLKQueryCrossCountTogether), where the dat's
// records have one length: each thread reads its page's records by positioned reads of its own,
// gives the pass their numbers and keeps them, so that a first table of a field's statistics reads
// the records once, beside the rest of the pass, and leaves the numbers kept for the next.
class PassNumbers {
 public:
  // Null where the numbers are not read so (records of more than one length or compressed, a field
  // past the record length, no records, the memory short): fieldValues reads them.
  static std::unique_ptr<PassNumbers> start(NolkDat* dat, int16_t field, int16_t subscript);
  // As a pass's values (NolkCrossValues) for records first .. first + count - 1, the first at a
  // multiple of 32 records: every record's number in values[j] (NaN where left out), bit j of `used`
  // set where bit j of `wanted` is and the number counts, the numbers kept. From several threads at
  // once, each for records of its own. False when the records cannot be read so.
  bool page(int32_t first, int32_t count, const uint32_t* wanted, double* values, uint32_t* used);
  // After the pass that asked for them: true, with every record's number and bit in `out`, when
  // the pass asked for every record and each number fitted the room taken for it; otherwise false
  // (fieldValues reads them).
  bool finish(NumberArray& out);

 private:
  NolkDat* dat_ = nullptr;
  int32_t records_ = 0, from_ = 0, width_ = 0;
  NumberRule rule_;
  double missing_ = 0, scale_ = 1;
  NumberArray values_;
  // A bit for each word of 32 records: the pass asked for its numbers (a bit, not a byte: this
  // memory is fresh in every first table, and its pages cost their faults).
  std::unique_ptr<std::atomic<uint64_t>[]> asked_;
  // The missing code as four bytes keep it; where none keep it, a number past every four bytes.
  int64_t missingNarrow_ = int64_t(1) << 40;
  // The numbers of a piece's n texts straight into four bytes each: false where one does not fit
  // (or one did before), with what was written of no use.
  bool narrowPiece(const char* texts, int32_t n, int32_t* to) const;
  void markAsked(size_t word, size_t words);
  std::atomic<bool> misfit_{false};
};

// The mark of a cell whose code no condition states, and the start of the line that names them.
inline constexpr const char* kUnstatedMark = "n/a";

// ---------------------------------------------------------------------------------------------

enum Footnote { kDU, kQZ, kUR };

// The PSUs and strata of a linearised design, read from every record once when the design is set
// (a domain keeps its place in the whole design, so a selection never changes them).
struct DesignFrame {
  std::vector<int32_t> psu;           // record r's PSU at r - 1; empty: each record its own PSU
  std::vector<int32_t> stratumOfPsu;  // each PSU's stratum, from 0
  std::vector<int32_t> psusInStratum;
  std::vector<double> fraction;       // each stratum's sampling fraction (0 without a population)
  int32_t psus = 0;
  size_t bytes() const { return psu.size() * sizeof(int32_t) + stratumOfPsu.size() * sizeof(int32_t); }
};

// Reads the PSUs and strata of `d` from the records of `dat`; false with `error` (naming the line
// of the design file) for a stratum of one PSU under "lonely fail", a record without a stratum or
// cluster, or a finite population that does not fit its stratum.
bool readDesignFrame(NolkDat* dat, const survey::Design& d, DesignFrame& out, std::string& error);

struct Tab::State {
  explicit State(Tab* t) : self(t) {}
  Tab* self;

  // Binding.
  NolkSet* set = nullptr;
  int32_t setUsage = 0;
  NolkDat* dat = nullptr;
  int32_t datUsage = 0;
  NolkDat* pop = nullptr;
  std::string popName, popWeight;
  std::string datName, datTitle;
  int32_t recordCount = 0;
  bool hasWeights = false, forcedWeight = false;

  std::string selection, weight, weightLabel;
  std::string refusal;  // the engine's message on the selection when it refused it
  std::vector<Tab::MissingTaken> missingTaken;
  double selectedCount = 0;

  std::string masks[3] = {"#,##0", "##0.0", "##0.0"};  // count, percent, rate
  std::string footText[3], footId[3];                   // DU, QZ, UR
  int32_t unreliable = 20;

  std::string recodeFile, recodeError;
  std::string recodeAdvice;    // on overlapping categories and codes written with a decimal point
  std::string recodeReadings;  // the same, with what every real code is read as
  int32_t recodeColumn = 0, recodeLine = 0, recodeOffset = 0;

  std::string parseError;
  int32_t parseOffset = 0;

  // The sampling design and, for a linearised one, its PSUs and strata.
  std::string designPath;
  std::optional<survey::Design> design;
  DesignFrame frame;

  // The numbers of the fields whose statistics the last builds showed, by field and subscript (the
  // records of a set do not change), kept while the control stays bound up to kKeptNumbers bytes or
  // the set's memory budget, whichever is more (keptLimit).
  struct Numbers {
    NumberArray values;  // record r's at values.data()[r - 1], NaN where left out, and which count
    // While a pass of the build reads them (values empty); `unread` when it did not read them all:
    // they are read whole when next wanted.
    std::unique_ptr<PassNumbers> filling;
    bool unread = false;
  };
  std::map<std::pair<int16_t, int16_t>, Numbers> numbers;
  static constexpr size_t kKeptNumbers = size_t(64) << 20;
  size_t keptLimit() const;

  // The categories of the key fields the builds used, by field and subscript, as loadCodes makes
  // them (the codes of an open set do not change; their conditions depend on the dat and its
  // population dat only), kept while the control stays bound: a detailed field's thousands of codes
  // are read and stated once, not at every build.
  std::map<std::pair<int16_t, int16_t>, Categories> fieldCategories;

  // What the note under a table of statistics says of every record selected (their count, the
  // sum of their weights, and the field's statistics over them), by selection, weight, field and
  // subscript, kept while the control stays bound: the next build of the same table reads none of
  // the records again for it.
  struct NoteTotals {
    double n = 0, num = 0;
    NolkCellStats v{};
  };
  std::map<std::string, NoteTotals> noteTotals;

  // The sampling errors the builds computed (each cell's estimate and standard error), by what the
  // cell asks, its weight and its design, kept while the control stays bound: a table built again
  // computes none of them again. Only errors of records the same at every count (none drawn at
  // random), up to kKeptErrors of them.
  struct KeptError {
    double estimate = 0, se = 0;
    bool available = false, zero = false;
  };
  std::map<std::string, KeptError> keptErrors;
  static constexpr size_t kKeptErrors = size_t(1) << 18;

  bool busy = false;
  // Set by StopBuild, also from another thread while a build's pass counts.
  std::atomic<bool> stop{false};
  std::string buildError;  // why the last build ended before its table was complete
  int32_t cellCount = 0, cellsDone = 0;
  automation::ObjectPtr sink;

  // Gives up handles whose set was closed under the control; true while bound to a live set.
  bool bound();
  void release();  // closes what Use opened (without events)
  void resetSettings(bool fromDat);

  // Checks `text` (Parse's steps); with `plan`, also turns the record into a plan. Sets `error`
  // and `offset`.
  bool check(const std::string& text, std::string& error, int32_t& offset, Plan* plan);

  // Runs the events of a parsed plan.
  void run(const Plan& plan, int32_t row, int32_t col);

  // Events, to the signals and the late-bound sink.
  void number(int32_t row, int32_t col, double value, const std::string& format);
  void text(int32_t row, int32_t col, const std::string& text, const std::string& align);
  void deleted(int32_t row, int32_t col);
  void recodesChanged();
  // Raised while records are counted or read, under the quiet scope that keeps the reading's own
  // messages: the host's handler answers the user (Esc asks before it stops), whose boxes go to the
  // sink in force when the build began.
  void counting();
  prompt::Sink* userSink = nullptr;
  // Asked for each code, category or path while a build lays out its table (a field of many codes
  // takes a while): raises Counting every 20 ms or so, as a pass does, so that the host hears a
  // stop; false once a stop is asked for. Only a build (busy) raises events here.
  bool layingOut();
  // The same after a longer stretch of work (a stretch of a table's cells): the clock read every call.
  bool goingOn();
  uint32_t layOutCalls = 0;
  std::chrono::steady_clock::time_point lastCounting;
  void sinkCall(const char* event, std::vector<automation::Variant> args);
};

// A condition or formula word test: the text uses "count", "every" or "random" as whole words
// outside quotes (a selection by record position).
bool selectsByPosition(const std::string& selection);

[[noreturn]] void raise(int n, const std::string& text);

}  // namespace tabctl
