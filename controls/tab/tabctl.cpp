// The Tab control's members: binding to a dat, the selection and weight, masks and footnotes,
// recodes, and the late-bound member table. Expressions are checked in tabparse.cpp and built in
// tabbuild.cpp.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "tables/crossready.h"
#include "fundo2.h"
#include "gramox.h"
#include "nolk32.h"
#include "prompt.h"
#include "tabinternal.h"

namespace tabctl {

using automation::Variant;

namespace {

// Message for refusing work while a build runs: raised with number 1 by the members that throw,
// and stored as the recode error by AttachRecodes, which does not throw.
const char* const kBusyText = "A table is being built.";

// Engine calls may return null for a missing name or label; this turns that into an empty string
// so callers never build a std::string from null.
std::string str(const char* s) { return s ? s : ""; }

// Dat handles whose set was closed under the control: their close would reach into the freed set,
// so they are kept (reachable) and never touched again. The list itself is never destroyed: a
// static vector would be freed at exit, leaving the handles it kept unreachable.
std::vector<NolkDat*>& abandoned() {
  static auto* list = new std::vector<NolkDat*>;
  return *list;
}

// True only when stat succeeds, the path is a regular file (a directory or device fails) and the
// process may read it; AttachRecodes checks this before giving the path to the engine.
bool readableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

}  // namespace

// Every thrown error of the control goes through here: 1 busy, 2 no set, 3 not a dat of the set, 4
// no dat bound, 5 not a weight field.
[[noreturn]] void raise(int n, const std::string& text) {
  throw automation::ComError(automation::objectError(n), kSource, text);
}

// Whether the text uses one of the words count, every or random outside quotes, matched as whole
// words and case-insensitively. For example, "age > 3 and EVERY 10" gives true, while "recount =
// 1" and "name = 'random'" give false. A quote that is never closed hides the rest of the text.
bool selectsByPosition(const std::string& s) {
  char quote = 0;
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
      ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      ++i;
      continue;
    }
    // A word is the longest run of letters, digits and underscores, so "counted" is read as one
    // word and does not match "count".
    if (fundo2::isLetterOrDigit(c) || c == '_') {
      size_t j = i;
      while (j < s.size() && (fundo2::isLetterOrDigit(s[j]) || s[j] == '_')) ++j;
      const std::string w = fundo2::lower(s.substr(i, j - i));
      if (w == "count" || w == "every" || w == "random") return true;
      i = j;
      continue;
    }
    ++i;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// State

size_t keptNumbersAtMost = 0;

size_t Tab::State::keptLimit() const {
  // The larger of kKeptNumbers and the engine's memory budget, with a negative budget counted as
  // 0. When keptNumbersAtMost is nonzero it also caps the result: with a budget of 5000 and a cap
  // of 1000, the limit is at most 1000.
  const size_t limit = std::max<size_t>(kKeptNumbers, size_t(std::max<int64_t>(NOLKMemoryBudget(set), 0)));
  return keptNumbersAtMost ? std::min(limit, keptNumbersAtMost) : limit;
}

// Checked at the top of nearly every member and getter. It is not const, so even a getter may drop
// a stale binding as a side effect. The binding counts as live only while the set usage still
// resolves to the very set handle the dat was opened from.
bool Tab::State::bound() {
  if (!dat) return false;
  if (automation::handleOf(setUsage, automation::HandleKind::Set) == set) return true;
  // The set went away under the control: forget the handles without touching them.
  abandoned().push_back(dat);
  if (pop) abandoned().push_back(pop);
  automation::unregisterUsage(datUsage);
  dat = pop = nullptr;
  set = nullptr;
  setUsage = datUsage = 0;
  // Clears the dat name, title, counts and per-dat settings, so every later getter reads as
  // unbound.
  resetSettings(false);
  return false;
}

// Closes the population dat before the dat it belongs to, and unregisters the dat's usage before
// closing it. Settings are left alone: each caller follows with resetSettings.
void Tab::State::release() {
  if (pop) NOLKDatClose(pop);
  pop = nullptr;
  if (dat) {
    automation::unregisterUsage(datUsage);
    NOLKDatClose(dat);
  }
  dat = nullptr;
  set = nullptr;
  setUsage = datUsage = 0;
}

// Clears everything tied to one binding: kept numbers, design, selection, weight and recode file.
// The masks, footnotes, recode error texts, and parse and build errors are kept. With fromDat
// true, the dat must be open and recordCount already set, because every record starts out selected
// and the unreliable-rate count is read from the dat. With fromDat false, the dat's identity is
// cleared too.
void Tab::State::resetSettings(bool fromDat) {
  numbers.clear();
  noteTotals.clear();
  keptErrors.clear();
  fieldCategories.clear();
  designPath.clear();
  design.reset();
  frame = DesignFrame();
  selection.clear();
  refusal.clear();
  missingTaken.clear();
  weight.clear();
  weightLabel.clear();
  recodeFile.clear();
  cellCount = cellsDone = 0;
  stop = false;
  selectedCount = fromDat ? recordCount : 0;
  if (!fromDat) {
    datName.clear();
    datTitle.clear();
    popName.clear();
    popWeight.clear();
    recordCount = 0;
    hasWeights = forcedWeight = false;
    return;
  }
  int32_t suppress = NOLKDatRateSuppress(dat);
  // An engine value of 0 or below means none is set, and 20 is used instead; a value set through
  // setUnreliableRateCount is overwritten by each Use.
  unreliable = suppress > 0 ? suppress : 20;
}

// A sink may implement only some events: a missing member is ignored. Any other error from the
// sink propagates to whoever emitted the cell or event, for example out of a build.
void Tab::State::sinkCall(const char* event, std::vector<Variant> args) {
  if (!sink) return;
  try {
    sink->invoke(event, automation::CallKind::Method, args);
  } catch (const automation::ComError& e) {
    if (e.number() != automation::kMemberNotFound) throw;
  }
}

// Each cell event goes both to the signal and, when one is set, to the late-bound sink under the
// same name; TextCell and CellDeleted below follow the same pattern.
void Tab::State::number(int32_t row, int32_t col, double value, const std::string& format) {
  emit self->NumberCell(row, col, value, format);
  if (sink) sinkCall("NumberCell", {Variant(row), Variant(col), Variant(value), Variant(format)});
}

void Tab::State::text(int32_t row, int32_t col, const std::string& t, const std::string& align) {
  emit self->TextCell(row, col, t, align);
  if (sink) sinkCall("TextCell", {Variant(row), Variant(col), Variant(t), Variant(align)});
}

void Tab::State::deleted(int32_t row, int32_t col) {
  emit self->CellDeleted(row, col);
  if (sink) sinkCall("CellDeleted", {Variant(row), Variant(col)});
}

void Tab::State::counting() {
  // While Counting is emitted, prompts go to the sink that was in effect when the build started
  // (or the current one). Handlers that ask the user therefore reach a visible sink rather than
  // whatever scope sink is installed around an engine call. The sink replaced here is put back
  // afterwards.
  prompt::Sink* quiet = prompt::setScopeSink(userSink ? userSink : prompt::sink());
  emit self->Counting();
  prompt::setScopeSink(quiet);
}

// The read poll the engine calls during a build; returning false asks it to stop. Outside a build
// it always says go on. Only every 256th call (256, 512, ...) goes to goingOn, which reads the
// clock; the others just test stop.
bool Tab::State::layingOut() {
  if (!busy) return true;
  // The clock is read once every few hundred calls: a call costs a few nanoseconds.
  if (++layOutCalls % 256 == 0) return goingOn();
  return !stop;
}

// Emits Counting at most once every 20 ms and reports false once StopBuild has set stop. Build
// sets lastCounting at its start, so the first Counting comes no sooner than 20 ms in.
bool Tab::State::goingOn() {
  if (!busy) return true;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastCounting >= std::chrono::milliseconds(20)) {
    lastCounting = now;
    counting();
  }
  return !stop;
}

void Tab::State::recodesChanged() {
  emit self->RecodesChanged();
  sinkCall("RecodesChanged", {});
}

// ---------------------------------------------------------------------------------------------
// Binding

Tab::Tab() : s_(std::make_unique<State>(this)) {}

Tab::~Tab() {
  // bound() runs first so that a binding whose set was closed is abandoned rather than closed.
  if (s_->bound()) s_->release();
}

// Tabs are created as shared objects, both here and by the class registration at the end.
std::shared_ptr<Tab> makeTab() { return std::make_shared<Tab>(); }

// Binds the control to one dat of an open set and returns the dat's usage id. The old binding is
// dropped and its settings cleared before the new set is even looked up. A failing Use (number 2
// or 3) therefore leaves the control unbound.
int32_t Tab::Use(int32_t setUsage, const std::string& datName) {
  State& s = *s_;
  if (s.busy) raise(1, kBusyText);
  // bound() runs before release, so a stale set's handles are abandoned and never closed; in that
  // case hadRecodes stays false.
  bool hadRecodes = s.bound() && NOLKRecodeCount(s.dat) > 0;
  if (s.dat) s.release();
  s.resetSettings(false);
  if (hadRecodes) s.recodesChanged();
  auto* set = automation::handleOf<NolkSet>(setUsage, automation::HandleKind::Set);
  if (!set) raise(2, "No set is open.");
  NolkDat* dat = nullptr;
  {
    prompt::QuietScope quiet;
    dat = NOLKDatOpen(set, datName.c_str());
  }
  if (!dat) raise(3, datName + " is not a dat of the set.");
  // The threads that count the dat's tables start now, while the caller sets up its table.
  nolk::readyCrossCounts(dat);
  s.set = set;
  s.setUsage = setUsage;
  s.dat = dat;
  // The id registered here is the one returned, and the one DatUsage reports.
  s.datUsage = automation::registerUsage(automation::HandleKind::Dat, dat);
  s.datName = str(NOLKDatName(dat));
  std::string label = str(NOLKDatLabel(dat));
  // With no label, the title is the dat's name.
  s.datTitle = label.empty() ? s.datName : label;
  s.recordCount = NOLKDatRecordCount(dat);
  s.forcedWeight = NOLKDatForcedWeightB(dat) != 0;
  s.hasWeights = false;
  // The dat counts as having weights when any one of its fields is weighted.
  for (int16_t i = 0, n = NOLKDatFieldCount(dat); i < n; ++i)
    if (NOLKIthFieldWeightedB(dat, i)) s.hasWeights = true;

  // The population dat, when the set has one for this dat.
  int16_t p = NOLKDatPopNum(dat);
  // The engine's population number counts from 1, and 0 or below means none: p = 3 opens dat index
  // 2, but only if that index exists and is a population file.
  if (p > 0 && p - 1 < NOLKDatCount(set) && NOLKIthDatIsPopFileB(set, int16_t(p - 1))) {
    prompt::QuietScope quiet;
    s.pop = NOLKIthDatOpen(set, int16_t(p - 1));
  }
  if (s.pop) {
    s.popName = str(NOLKDatName(s.pop));
    // The population weight is the first weighted field that is also a rate weight. Failing that,
    // it is the first weighted field. With neither, chosen stays -1, the same value setWeight uses
    // to clear a weight.
    int16_t chosen = -1, firstWeighted = -1;
    for (int16_t i = 0, n = NOLKDatFieldCount(s.pop); i < n; ++i) {
      if (!NOLKIthFieldWeightedB(s.pop, i)) continue;
      if (firstWeighted < 0) firstWeighted = i;
      if (chosen < 0 && NOLKIthFieldRateWeightB(s.pop, i)) chosen = i;
    }
    if (chosen < 0) chosen = firstWeighted;
    if (chosen >= 0) s.popWeight = str(NOLKIthFieldName(s.pop, chosen));
    NOLKDatSetWeight(s.pop, chosen);
  }
  // The dat itself starts unweighted, matching the empty weight text.
  NOLKDatSetWeight(dat, -1);
  // Must come after recordCount is set, since it makes every record selected.
  s.resetSettings(true);
  return s.datUsage;
}

// When nothing is bound (including a binding that bound() has just dropped), this only clears a
// pending stop. Otherwise recodes changed is announced when a file was attached or the dat held
// any recodes.
void Tab::Unbind() {
  State& s = *s_;
  if (s.busy) raise(1, kBusyText);
  if (!s.bound()) {
    s.stop = false;
    return;
  }
  bool hadRecodes = !s.recodeFile.empty() || NOLKRecodeCount(s.dat) > 0;
  s.release();
  s.resetSettings(false);
  if (hadRecodes) s.recodesChanged();
}

// Each getter below reads as empty, zero or false while nothing is bound.
int32_t Tab::DatUsage() const { return s_->bound() ? s_->datUsage : 0; }
std::string Tab::DatName() const { return s_->bound() ? s_->datName : ""; }
std::string Tab::DatTitle() const { return s_->bound() ? s_->datTitle : ""; }
int32_t Tab::RecordCount() const { return s_->bound() ? s_->recordCount : 0; }
bool Tab::HasWeights() const { return s_->bound() && s_->hasWeights; }
bool Tab::RatesArePossible() const { return s_->bound() && s_->pop; }
bool Tab::AskWeightAtStart() const {
  // True only for a weighted dat that forces a weight, while no weight has been chosen yet.
  return s_->bound() && s_->hasWeights && s_->weight.empty() && s_->forcedWeight;
}

// ---------------------------------------------------------------------------------------------
// Selection and weight

std::string Tab::Selection() const { return s_->bound() ? s_->selection : ""; }

namespace {

// Passes every prompt on to the sink that was installed and keeps its text.
class HeardPrompts : public prompt::Sink {
 public:
  // shown_ is declared before previous_, so it is initialised first. It captures the sink in
  // effect before this object installs itself; swapping the two declarations would make ask
  // forward to itself.
  HeardPrompts() : shown_(prompt::sink()), previous_(prompt::setScopeSink(this)) {}
  ~HeardPrompts() override { prompt::setScopeSink(previous_); }
  HeardPrompts(const HeardPrompts&) = delete;
  HeardPrompts& operator=(const HeardPrompts&) = delete;
  prompt::Answer ask(const prompt::Prompt& p) override {
    texts.push_back(p.text);
    return shown_->ask(p);
  }
  std::vector<std::string> texts;

 private:
  prompt::Sink* shown_;
  prompt::Sink* previous_;
};

// What the query just opened took in of records holding a compared field's missing code.
std::vector<Tab::MissingTaken> missingTaken(NolkDat* dat) {
  // Collects one entry per field and missing code, for as long as the engine returns a positive
  // record count for index i. Each code is read into a 128-byte buffer.
  std::vector<Tab::MissingTaken> out;
  char code[128];
  int16_t field = -1;
  for (int32_t i = 0, n; (n = NOLKSelectionMissingTaken(dat, 1, i, &field, code, sizeof code)) > 0; ++i)
    out.push_back({str(NOLKIthFieldName(dat, field)), code, n});
  return out;
}

}  // namespace

// Trims blanks first. An empty text clears the selection so every record counts. A text the engine
// cannot read is still stored, with its refusal, and Build then fails. A text that selects no
// records is not stored: the previous selection and refusal stay, and only the count reads 0.
void Tab::setSelection(const std::string& value) {
  State& s = *s_;
  if (s.busy) raise(1, kBusyText);
  if (!s.bound()) raise(4, "No dat is bound.");
  std::string text = fundo2::trim(value, " \t\r\n");
  // Cleared up front, so a refused or empty text leaves no stale missing-code report.
  s.missingTaken.clear();
  if (text.empty()) {
    s.selection.clear();
    s.refusal.clear();
    s.selectedCount = s.recordCount;
    return;
  }
  // Unmuted: the engine shows its own message for a text it cannot read. The message is kept with
  // the text: a table built while it is the selection fails with it, never counting every record.
  HeardPrompts heard;
  if (!NOLKQueryOpen(s.dat, text.c_str(), 0)) {
    s.selection = text;
    // The last prompt heard is taken as the reason, since it is the engine's message for the text.
    s.refusal = heard.texts.empty() ? "the engine could not read it." : heard.texts.back();
    s.selectedCount = 0;
    return;
  }
  if (NOLKQueryCount(s.dat) == 0) {
    s.selectedCount = 0;
    return;
  }
  s.selection = text;
  s.refusal.clear();
  s.selectedCount = NOLKQueryCount(s.dat);
  s.missingTaken = missingTaken(s.dat);
}

std::string Tab::SelectionRefusal() const { return s_->bound() ? s_->refusal : ""; }

std::vector<Tab::MissingTaken> Tab::SelectionMissingTaken() const {
  return s_->bound() ? s_->missingTaken : std::vector<MissingTaken>{};
}

// The engine's reading of the selection's scaled codes, given only when it differs from the text
// as written; otherwise empty.
std::string Tab::SelectionAsRead() const {
  State& s = *s_;
  if (!s.bound() || s.selection.empty()) return {};
  std::string read = str(NOLKScaledCodeText(s.dat, s.selection.c_str()));
  return read == s.selection ? std::string() : read;
}

std::string Tab::Weight() const { return s_->bound() ? s_->weight : ""; }

// Trims blanks first, and an empty name clears the weight. The name is looked up quietly, and the
// occurrence subscript is ignored. The stored name and label are the engine's own, as the dat
// spells them. For example, "  wt " is looked up as "wt". Throws 5 when the field is unknown or
// not weighted.
void Tab::setWeight(const std::string& name) {
  State& s = *s_;
  if (s.busy) raise(1, kBusyText);
  if (!s.bound()) raise(4, "No dat is bound.");
  std::string text = fundo2::trim(name, " \t\r\n");
  if (text.empty()) {
    NOLKDatSetWeight(s.dat, -1);
    s.weight.clear();
    s.weightLabel.clear();
    return;
  }
  int16_t i = -1;
  {
    prompt::QuietScope quiet;
    int16_t subscript = 0;
    i = NOLKFieldNameI(s.dat, text.c_str(), &subscript);
  }
  if (i < 0 || !NOLKIthFieldWeightedB(s.dat, i))
    raise(5, text + " is not a weight field of " + s.datName + ".");
  s.weight = str(NOLKIthFieldName(s.dat, i));
  s.weightLabel = str(NOLKIthFieldLabel(s.dat, i));
  NOLKDatSetWeight(s.dat, i);
}

double Tab::SelectedCount() const { return s_->bound() ? s_->selectedCount : 0; }

// With no selection and no weight this is just the record count. Otherwise the dat's query is
// reopened ("all" when no selection is set), which replaces whatever query the dat held. The
// result is the weighted sum when a weight is set. A text the engine refuses gives 0.
double Tab::StatusRecordCount() {
  State& s = *s_;
  if (!s.bound()) return 0;
  if (s.selection.empty() && s.weight.empty()) return s.recordCount;
  prompt::QuietScope quiet;
  if (!NOLKQueryOpen(s.dat, s.selection.empty() ? "all" : s.selection.c_str(), 0)) return 0;
  return s.weight.empty() ? double(NOLKQueryCount(s.dat)) : NOLKQueryCountWeighted(s.dat);
}

std::string Tab::WeightLabel() const { return s_->bound() ? s_->weightLabel : ""; }

// For example: "Weighted by WT; recodes from /data/r.txt". Unbound, it is "Unweighted".
std::string Tab::StatusText() const {
  if (!s_->bound()) return "Unweighted";
  std::string t = s_->weight.empty() ? "Unweighted" : "Weighted by " + s_->weight;
  if (!s_->recodeFile.empty()) t += "; recodes from " + s_->recodeFile;
  return t;
}

// ---------------------------------------------------------------------------------------------
// Masks and footnotes: stored whatever the state, read by a build at its start.

std::string Tab::DefaultCountMask() const { return s_->masks[0]; }
// Mask slots: 0 counts, 1 percents, 2 rates. None of these setters checks busy or bound.
void Tab::setDefaultCountMask(const std::string& v) { s_->masks[0] = v; }
std::string Tab::DefaultPercentMask() const { return s_->masks[1]; }
void Tab::setDefaultPercentMask(const std::string& v) { s_->masks[1] = v; }
std::string Tab::DefaultRateMask() const { return s_->masks[2]; }
void Tab::setDefaultRateMask(const std::string& v) { s_->masks[2] = v; }
std::string Tab::FTDenominatorUnavailable() const { return s_->footText[kDU]; }
// footText and footId are indexed by the same kDU, kQZ and kUR slots, one pair per footnote.
void Tab::setFTDenominatorUnavailable(const std::string& v) { s_->footText[kDU] = v; }
std::string Tab::FTDenominatorUnavailableID() const { return s_->footId[kDU]; }
void Tab::setFTDenominatorUnavailableID(const std::string& v) { s_->footId[kDU] = v; }
std::string Tab::FTQuantityZero() const { return s_->footText[kQZ]; }
void Tab::setFTQuantityZero(const std::string& v) { s_->footText[kQZ] = v; }
std::string Tab::FTQuantityZeroID() const { return s_->footId[kQZ]; }
void Tab::setFTQuantityZeroID(const std::string& v) { s_->footId[kQZ] = v; }
std::string Tab::FTStatisticallyUnreliableRate() const { return s_->footText[kUR]; }
void Tab::setFTStatisticallyUnreliableRate(const std::string& v) { s_->footText[kUR] = v; }
std::string Tab::FTStatisticallyUnreliableRateID() const { return s_->footId[kUR]; }
void Tab::setFTStatisticallyUnreliableRateID(const std::string& v) { s_->footId[kUR] = v; }
int32_t Tab::UnreliableRateCount() const { return s_->unreliable; }
// Stored as given; the next Use replaces it with the dat's own value or 20.
void Tab::setUnreliableRateCount(int32_t v) { s_->unreliable = v; }

// ---------------------------------------------------------------------------------------------
// Recodes

namespace {

// The category expressions of the dat's recodes, read in file order.
std::vector<std::string> recodeTexts(NolkDat* dat) {
  std::vector<std::string> texts;
  // The engine numbers recodes from the newest, so walking k down from the last index gives file
  // order. The categories of every recode are appended into one flat list.
  for (int32_t k = NOLKRecodeCount(dat) - 1; k >= 0; --k) {
    NolkRecode* recode = NOLKRecodeFind(dat, NOLKIthRecodeName(dat, k));
    for (int32_t i = 0; i < NOLKRecodeCategoryCount(recode); ++i) texts.push_back(str(NOLKRecodeIthExpression(recode, i)));
  }
  return texts;
}

// What the engine says of the real codes of the dat's recodes: on those written with a decimal
// point only, or (`every`) what each is read as.
std::string scaledCodeAdvice(NolkDat* dat, bool every) {
  const std::vector<std::string> texts = recodeTexts(dat);
  // The pointers point into texts, which must stay alive and unchanged until the engine call
  // returns.
  std::vector<const char*> pointers;
  for (const std::string& t : texts) pointers.push_back(t.c_str());
  const int32_t n = int32_t(pointers.size());
  return str(every ? NOLKScaledCodeReadings(dat, n, pointers.data()) : NOLKScaledCodeAdvice(dat, n, pointers.data()));
}

// The pairs of categories of one recode that take the same records: by the codes of the recode's
// field that both take, told from the codes; where the codes do not tell (a category that is not
// one comparison of the field), by the records both select.
std::string overlapsOf(NolkDat* dat, int32_t k) {
  const std::string name = str(NOLKIthRecodeName(dat, k));
  NolkRecode* recode = NOLKRecodeFind(dat, name.c_str());
  const int32_t m = NOLKRecodeCategoryCount(recode);
  if (m < 2) return {};
  std::vector<std::string> expressions;
  for (int32_t j = 0; j < m; ++j) expressions.push_back(str(NOLKRecodeIthExpression(recode, j)));
  const std::string fieldName = str(NOLKIthRecodeFieldName(dat, k));
  const int16_t index = NOLKFieldNameI(dat, fieldName.c_str(), nullptr);
  FieldCodes codes;
  std::vector<std::string> plain;
  std::vector<int8_t> met;
  if (NolkField* field = index >= 0 ? NOLKIthFieldOpen(dat, index, 0, 1) : nullptr) {
    codes = readCodes(dat, field, index, 0, fieldName);
    NOLKFieldClose(field);
    for (size_t i = 0; i < codes.codes.size(); ++i) plain.push_back(plainCode(fieldName, codeCondition(codes, i).value_or("")));
    std::vector<const char*> texts, conditions;
    // An empty plain code is passed as null.
    for (const std::string& p : plain) texts.push_back(p.empty() ? nullptr : p.c_str());
    for (const std::string& e : expressions) conditions.push_back(e.c_str());
    met.assign(size_t(m) * plain.size(), -1);
    // A failed comparison marks the whole grid as untold, so each pair falls back to counting
    // records.
    if (!NOLKQueryCodesMeet(dat, index, 0, m, conditions.data(), int32_t(plain.size()), texts.data(), met.data()))
      std::fill(met.begin(), met.end(), int8_t(-1));
  }
  const size_t n = plain.size();
  // A category is told from codes only when every code has a known answer and the field has at
  // least one code.
  auto told = [&](int32_t j) {
    for (size_t i = 0; i < n; ++i)
      if (met[size_t(j) * n + i] < 0) return false;
    return n > 0;
  };
  auto category = [&](int32_t j) {
    // A category is shown by its number counted from 1, with categoryCode's text in parentheses.
    return std::to_string(j + 1) + " (" + categoryCode(expressions[size_t(j)], fieldName) + ")";
  };
  std::vector<std::string> lines;
  for (int32_t a = 0; a < m; ++a)
    for (int32_t b = a + 1; b < m; ++b) {
      std::string shared;
      if (told(a) && told(b)) {
        std::vector<size_t> both;
        for (size_t i = 0; i < n; ++i)
          if (met[size_t(a) * n + i] == 1 && met[size_t(b) * n + i] == 1) both.push_back(i);
        if (both.empty()) continue;
        const std::vector<std::string>& c = codes.codes;
        // One shared code gives "the code 5", and two or three give "the codes 1, 2 and 3". More
        // than three give a count with the first and last in the field's code order, such as "7
        // codes, 10 to 16".
        if (both.size() == 1) {
          shared = "the code " + c[both[0]];
        } else if (both.size() <= 3) {
          shared = "the codes ";
          for (size_t i = 0; i < both.size(); ++i)
            shared += (i == 0 ? "" : i + 1 == both.size() ? " and " : ", ") + c[both[i]];
        } else {
          shared = std::to_string(both.size()) + " codes, " + c[both.front()] + " to " + c[both.back()];
        }
      } else {
        // Fallback: counts the records both categories select with one combined query, skipping
        // the pair when the query fails or finds nothing. This replaces the dat's current query.
        const std::string both = "(" + expressions[size_t(a)] + ") and (" + expressions[size_t(b)] + ")";
        if (!NOLKQueryOpen(dat, both.c_str(), 0)) continue;
        const int32_t records = NOLKQueryCount(dat);
        if (records <= 0) continue;
        shared = std::to_string(records) + (records == 1 ? " record" : " records");
      }
      lines.push_back("Categories " + category(a) + " and " + category(b) + " share " + shared + ".");
    }
  if (lines.empty()) return {};
  // A heading, then one line per overlapping pair; empty when no pair overlaps.
  std::string out = name + " has categories that overlap: a record in two of them is counted in both.";
  for (const std::string& l : lines) out += "\n" + l;
  return out;
}

// The overlaps of every recode of the dat, in file order.
std::string recodeOverlaps(NolkDat* dat) {
  std::string out;
  // Newest-first engine order walked backwards gives file order, with a blank line between
  // recodes.
  for (int32_t k = NOLKRecodeCount(dat) - 1; k >= 0; --k) {
    const std::string one = overlapsOf(dat, k);
    if (one.empty()) continue;
    out += (out.empty() ? "" : "\n\n") + one;
  }
  return out;
}

std::string joined(const std::string& a, const std::string& b) {
  // A blank line separates the two only when both are non-empty.
  return a.empty() ? b : b.empty() ? a : a + "\n\n" + b;
}

}  // namespace

// Reports failure through RecodeErrorText and the error position instead of throwing, and returns
// false. Every call first clears the previous error, advice and readings. The file is checked on a
// twin of the dat, and the twin also supplies the overlaps and scaled-code advice. checkOnly stops
// there, leaving the dat's recodes untouched. Otherwise the dat's recodes are replaced, and the
// absolute path is kept as the recode file.
bool Tab::AttachRecodes(const std::string& file, bool checkOnly) {
  State& s = *s_;
  s.recodeError.clear();
  s.recodeAdvice.clear();
  s.recodeReadings.clear();
  s.recodeColumn = s.recodeLine = s.recodeOffset = 0;
  if (!s.bound()) {
    s.recodeError = "No dat is bound.";
    return false;
  }
  if (s.busy) {
    s.recodeError = kBusyText;
    return false;
  }
  std::error_code ec;
  // The path is made absolute so the stored recode file does not depend on later changes of the
  // working directory.
  std::string path = std::filesystem::absolute(file, ec).string();
  if (ec || !readableFile(path)) {
    s.recodeError = "Unable to open " + file;
    return false;
  }
  auto takeError = [&s] {
    // Takes the preprocessor's last error text and its column, line and offset.
    s.recodeError = str(TABLEPreprocessorErrorString());
    s.recodeColumn = TABLEPreprocessorErrorCol();
    s.recodeLine = TABLEPreprocessorErrorLine();
    s.recodeOffset = TABLEPreprocessorErrorOffset();
  };
  {
    // A private handle, so the engine checks each category without touching the dat's recodes.
    prompt::QuietScope quiet;
    NolkDat* twin = NOLKDatTwinOpen(s.dat);
    if (!twin) {
      s.recodeError = "Unable to open " + file;
      return false;
    }
    int32_t ok = TABLEPreprocessor(twin, path.c_str(), 0);
    if (!ok) {
      takeError();
    } else {
      const std::string overlaps = recodeOverlaps(twin);
      s.recodeAdvice = joined(overlaps, scaledCodeAdvice(twin, false));
      s.recodeReadings = joined(overlaps, scaledCodeAdvice(twin, true));
    }
    // The twin is closed on both outcomes before a failed check returns.
    NOLKDatClose(twin);
    if (!ok) return false;
  }
  if (checkOnly) return true;
  bool ok;
  {
    prompt::QuietScope quiet;
    // Existing recodes are deleted first, so the file replaces them rather than adding to them.
    NOLKRecodeDeleteAll(s.dat);
    ok = TABLEPreprocessor(s.dat, path.c_str(), 0) != 0;
    if (ok) {
      s.recodeFile = path;
    } else {
      // The file changed between the check and the attach.
      takeError();
      // On failure the dat is left with no recodes and no recode file.
      NOLKRecodeDeleteAll(s.dat);
      s.recodeFile.clear();
    }
  }
  // Announced whether the attach succeeded or not, because the dat's recodes were deleted either
  // way.
  s.recodesChanged();
  return ok;
}

// Throws while busy and does nothing when unbound. Recodes changed is announced only when a recode
// file was attached.
void Tab::ReleaseRecodes() {
  State& s = *s_;
  if (s.busy) raise(1, kBusyText);
  if (!s.bound()) return;
  bool had = !s.recodeFile.empty();
  NOLKRecodeDeleteAll(s.dat);
  s.recodeFile.clear();
  if (had) s.recodesChanged();
}

std::string Tab::RecodeFile() const { return s_->bound() ? s_->recodeFile : ""; }
// The recode error, advice, readings and error position are kept whatever the binding, until the
// next AttachRecodes.
std::string Tab::RecodeErrorText() const { return s_->recodeError; }
std::string Tab::RecodeAdvice() const { return s_->recodeAdvice; }
std::string Tab::RecodeReadings() const { return s_->recodeReadings; }
int32_t Tab::RecodeErrorColumn() const { return s_->recodeColumn; }
int32_t Tab::RecodeErrorLine() const { return s_->recodeLine; }
int32_t Tab::RecodeErrorOffset() const { return s_->recodeOffset; }
int32_t Tab::RecodeDefinitionCount() const { return s_->bound() ? NOLKRecodeCount(s_->dat) : 0; }

namespace {
// The fields a statistic may be of, as names (with the occurrence) and labels.
std::vector<std::pair<std::string, std::string>> statisticFields(NolkDat* dat) {
  // Fields of types 2 and 3 that are not weighted. A repeating field gives one entry per
  // occurrence, counted from 1 and suffixed to the name: a repeat of 2 gives name[1], name[2] and
  // name[3], each with the field's label.
  std::vector<std::pair<std::string, std::string>> out;
  for (int16_t f = 0, n = NOLKDatFieldCount(dat); f < n; ++f) {
    const int16_t type = NOLKIthFieldType(dat, f);
    if ((type != 2 && type != 3) || NOLKIthFieldWeightedB(dat, f)) continue;
    const std::string name = str(NOLKIthFieldName(dat, f)), label = str(NOLKIthFieldLabel(dat, f));
    if (!NOLKIthFieldRepeatsB(dat, f)) {
      out.emplace_back(name, label);
      continue;
    }
    for (int k = 1; k <= NOLKIthFieldRepeat(dat, f) + 1; ++k) out.emplace_back(name + "[" + std::to_string(k) + "]", label);
  }
  return out;
}
}  // namespace

// The list is rebuilt on each call, and an index outside it gives an empty string.
int32_t Tab::StatisticFieldCount() const { return s_->bound() ? int32_t(statisticFields(s_->dat).size()) : 0; }

std::string Tab::IthStatisticField(int32_t i) const {
  if (!s_->bound()) return "";
  const auto fields = statisticFields(s_->dat);
  return i < 0 || size_t(i) >= fields.size() ? "" : fields[size_t(i)].first;
}

std::string Tab::IthStatisticFieldLabel(int32_t i) const {
  if (!s_->bound()) return "";
  const auto fields = statisticFields(s_->dat);
  return i < 0 || size_t(i) >= fields.size() ? "" : fields[size_t(i)].second;
}

namespace {
// The engine counts recodes from the newest; callers count in file order.
int32_t engineIndex(NolkDat* dat, int32_t i) {
  // Turns a file-order index into the engine's index: with 4 recodes, i = 0 gives 3, and i = 4 or
  // i = -1 gives -1.
  int32_t n = NOLKRecodeCount(dat);
  return i < 0 || i >= n ? -1 : n - 1 - i;
}
}  // namespace

std::string Tab::IthRecodeName(int32_t i) const {
  if (!s_->bound()) return "";
  int32_t k = engineIndex(s_->dat, i);
  return k < 0 ? "" : str(NOLKIthRecodeName(s_->dat, k));
}

std::string Tab::IthRecodeFieldName(int32_t i) const {
  if (!s_->bound()) return "";
  int32_t k = engineIndex(s_->dat, i);
  return k < 0 ? "" : str(NOLKIthRecodeFieldName(s_->dat, k));
}

// With labels, this joins the engine's pieces of the statement until it returns null. Without
// labels, it rebuilds the statement from the expressions. An expression in parentheses is written
// with @ in place of its first and last characters, and a leading field name is dropped. For field
// AGE, "AGE<18" becomes "<18" and "(SEX=1)" becomes "@SEX=1". Every line ending is returned as CR
// LF.
std::string Tab::IthRecodeDefinition(int32_t i, bool withLabels) const {
  if (!s_->bound()) return "";
  NolkDat* dat = s_->dat;
  int32_t k = engineIndex(dat, i);
  if (k < 0) return "";
  NolkRecode* recode = NOLKRecodeFind(dat, NOLKIthRecodeName(dat, k));
  std::string out;
  if (withLabels) {
    for (int32_t j = 0;; ++j) {
      const char* piece = NOLKRecodeIthCategoryJth(dat, k, j);
      if (!piece) break;
      out += piece;
    }
  } else {
    // The same statement without the recode's and the categories' labels.
    std::string field = str(NOLKIthRecodeFieldName(dat, k));
    out = "#recode " + str(NOLKIthRecodeName(dat, k)) + " \n   on " + field + " ";
    int32_t n = NOLKRecodeCategoryCount(recode);
    for (int32_t j = 0; j < n; ++j) {
      std::string e = str(NOLKRecodeIthExpression(recode, j));
      if (!e.empty() && e[0] == '(')
        e = "@" + e.substr(1, e.size() - 2);
      else if (e.compare(0, field.size(), field) == 0)
        e = e.substr(field.size());
      out += ", " + e;
    }
    out += ";\n";
  }
  std::string crlf;
  for (char c : out) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

// ---------------------------------------------------------------------------------------------
// Expressions and the build

bool Tab::IsTableExpression(const std::string& text) {
  // A check whose error and offset are thrown away; nothing is planned or built.
  std::string error;
  int32_t offset = 0;
  return s_->check(text, error, offset, nullptr);
}

bool Tab::Parse(const std::string& text) {
  // Like IsTableExpression, but keeps the error and offset for ParseError and ParseErrorOffset.
  return s_->check(text, s_->parseError, s_->parseOffset, nullptr);
}

std::string Tab::ParseError() const { return s_->parseError; }
int32_t Tab::ParseErrorOffset() const { return s_->parseOffset; }

// Returns false without throwing when busy, unbound, or given a row or column below 1. A stop
// requested while no build ran takes effect here: it is cleared and this one build is refused. A
// stale set or a refused selection fails with BuildError set. Otherwise the expression is checked
// and planned under the busy scope, and the plan is run from the given top-left cell. A plan
// stopped during layout returns true with nothing written.
bool Tab::Build(const std::string& expression, int32_t row, int32_t col) {
  State& s = *s_;
  if (s.busy) return false;
  if (!s.bound() || row < 1 || col < 1) return false;
  if (s.stop) {
    s.stop = false;
    return false;
  }
  Plan plan;
  s.cellCount = s.cellsDone = 0;
  s.buildError.clear();
  // A set whose files were replaced or written over since it was opened would count the new
  // records by the old index, maps and weights: nothing is counted from it, and what was kept from
  // its files is dropped.
  if (NOLKDatChangedOnDisk(s.dat) || (s.pop && NOLKDatChangedOnDisk(s.pop))) {
    s.numbers.clear();
    s.noteTotals.clear();
    s.keptErrors.clear();
    s.fieldCategories.clear();
    // The kept numbers, note totals, errors and field categories are dropped so nothing counted
    // from the old files survives.
    s.buildError = "The files of set " + std::string(NOLKName(s.set)) +
                   " changed on disk after it was opened: open the set again to count its records.";
    return false;
  }
  if (!s.refusal.empty()) {
    s.buildError = "The selection " + s.selection + " was refused: " + s.refusal;
    return false;
  }
  // The engine asks too while it reads a field's codes and labels, or compares them with a
  // recode's conditions (400,000 codes take a while to read).
  struct BusyScope {
    // Installs the read poll for the whole build and saves the engine's previous poll. The
    // destructor puts that poll back and clears busy, stop and the user sink on every exit,
    // including an exception. The poll lambda captures nothing, so it converts to a plain function
    // pointer, with the State passed as context.
    State& s;
    int (*poll)(void*) = nullptr;
    void* context = nullptr;
    explicit BusyScope(State& st) : s(st) {
      s.busy = true;
      s.userSink = prompt::sink();
      NOLKSetReadPoll([](void* c) { return static_cast<State*>(c)->layingOut() ? 1 : 0; }, &s, &poll, &context);
    }
    ~BusyScope() {
      NOLKSetReadPoll(poll, context, nullptr, nullptr);
      s.busy = false;
      s.stop = false;
      s.userSink = nullptr;
    }
  } scope(s);
  // Laying out a table of a field of many codes takes a while: a stop meanwhile ends the build
  // before anything is written.
  s.lastCounting = std::chrono::steady_clock::now();
  if (!s.check(expression, s.parseError, s.parseOffset, &plan)) return false;
  if (plan.cells <= 0) return false;
  // cellCount is set even when layout was stopped, so CellCount reports the planned size.
  s.cellCount = int32_t(plan.cells);
  if (plan.stopped) return true;
  s.run(plan, row, col);
  return true;
}

// Only sets the flag: a running build sees it at its next poll. With no build running, it makes
// the next Build return false.
void Tab::StopBuild() { s_->stop = true; }
std::string Tab::BuildError() const { return s_->buildError; }
bool Tab::Busy() const { return s_->busy; }
int32_t Tab::CellCount() const { return s_->cellCount; }
int32_t Tab::CellsDone() const { return s_->cellsDone; }

// Replaces the late-bound sink; a null sink turns off the late-bound events.
void Tab::setEventSink(automation::ObjectPtr sink) { s_->sink = std::move(sink); }

// ---------------------------------------------------------------------------------------------
// Late binding

const automation::DispatchTable& Tab::dispatch() const {
  using automation::Args;
  using B = automation::DispatchTable::Builder<Tab>;
  // Registers a string property's get and, when a setter is given, its put, which converts the
  // value to a string. A null setter makes the property read-only.
  auto text = [](B& b, const char* name, std::string (Tab::*g)() const,
                 void (Tab::*p)(const std::string&)) {
    b.get(name, [g](Tab& t, Args&) { return Variant((t.*g)()); });
    if (p) b.put(name, [p](Tab& t, Args& a) { (t.*p)(a.value().toString()); return Variant(); });
  };
  // Built once, on the first call, and shared by every Tab; the capture of text is used only
  // during that build.
  static const automation::DispatchTable table = [&] {
    B b = automation::DispatchTable::of<Tab>();
    b.method("Use", [](Tab& t, Args& a) { return Variant(t.Use(a.lng(0), a.str(1))); })
        .method("Unbind", [](Tab& t, Args&) { t.Unbind(); return Variant(); })
        .get("DatUsage", [](Tab& t, Args&) { return Variant(t.DatUsage()); })
        .get("RecordCount", [](Tab& t, Args&) { return Variant(t.RecordCount()); })
        .get("HasWeights", [](Tab& t, Args&) { return Variant(t.HasWeights()); })
        .get("RatesArePossible", [](Tab& t, Args&) { return Variant(t.RatesArePossible()); })
        .get("AskWeightAtStart", [](Tab& t, Args&) { return Variant(t.AskWeightAtStart()); })
        .get("SelectedCount", [](Tab& t, Args&) { return Variant(t.SelectedCount()); })
        .get("StatusRecordCount", [](Tab& t, Args&) { return Variant(t.StatusRecordCount()); })
        .get("UnreliableRateCount", [](Tab& t, Args&) { return Variant(t.UnreliableRateCount()); })
        .put("UnreliableRateCount",
             [](Tab& t, Args& a) { t.setUnreliableRateCount(a.value().toLong()); return Variant(); })
        .method("AttachRecodes",
                [](Tab& t, Args& a) { return Variant(t.AttachRecodes(a.str(0), a.boolean(1))); })
        .method("ReleaseRecodes", [](Tab& t, Args&) { t.ReleaseRecodes(); return Variant(); })
        .get("RecodeErrorColumn", [](Tab& t, Args&) { return Variant(t.RecodeErrorColumn()); })
        .get("RecodeErrorLine", [](Tab& t, Args&) { return Variant(t.RecodeErrorLine()); })
        .get("RecodeErrorOffset", [](Tab& t, Args&) { return Variant(t.RecodeErrorOffset()); })
        .get("RecodeDefinitionCount",
             [](Tab& t, Args&) { return Variant(t.RecodeDefinitionCount()); })
        .get("IthRecodeName", [](Tab& t, Args& a) { return Variant(t.IthRecodeName(a.lng(0))); })
        .get("IthRecodeFieldName",
             [](Tab& t, Args& a) { return Variant(t.IthRecodeFieldName(a.lng(0))); })
        .get("IthRecodeDefinition", [](Tab& t, Args& a) {
          // The second argument is optional, and labels are included when it is absent.
          return Variant(t.IthRecodeDefinition(a.lng(0), a.has(1) ? a.boolean(1) : true));
        })
        .get("StatisticFieldCount", [](Tab& t, Args&) { return Variant(t.StatisticFieldCount()); })
        .get("IthStatisticField", [](Tab& t, Args& a) { return Variant(t.IthStatisticField(a.lng(0))); })
        .get("IthStatisticFieldLabel",
             [](Tab& t, Args& a) { return Variant(t.IthStatisticFieldLabel(a.lng(0))); })
        .method("IsTableExpression",
                [](Tab& t, Args& a) { return Variant(t.IsTableExpression(a.str(0))); })
        .method("Parse", [](Tab& t, Args& a) { return Variant(t.Parse(a.str(0))); })
        .get("ParseErrorOffset", [](Tab& t, Args&) { return Variant(t.ParseErrorOffset()); })
        .method("Build",
                [](Tab& t, Args& a) { return Variant(t.Build(a.str(0), a.lng(1), a.lng(2))); })
        .method("StopBuild", [](Tab& t, Args&) { t.StopBuild(); return Variant(); })
        .get("Busy", [](Tab& t, Args&) { return Variant(t.Busy()); })
        .get("CellCount", [](Tab& t, Args&) { return Variant(t.CellCount()); })
        .get("CellsDone", [](Tab& t, Args&) { return Variant(t.CellsDone()); });
    // The string properties, registered through text; those given nullptr can only be read.
    text(b, "DatName", &Tab::DatName, nullptr);
    text(b, "DatTitle", &Tab::DatTitle, nullptr);
    text(b, "Selection", &Tab::Selection, &Tab::setSelection);
    text(b, "Weight", &Tab::Weight, &Tab::setWeight);
    text(b, "WeightLabel", &Tab::WeightLabel, nullptr);
    text(b, "StatusText", &Tab::StatusText, nullptr);
    text(b, "DefaultCountMask", &Tab::DefaultCountMask, &Tab::setDefaultCountMask);
    text(b, "DefaultPercentMask", &Tab::DefaultPercentMask, &Tab::setDefaultPercentMask);
    text(b, "DefaultRateMask", &Tab::DefaultRateMask, &Tab::setDefaultRateMask);
    text(b, "FTDenominatorUnavailable", &Tab::FTDenominatorUnavailable,
         &Tab::setFTDenominatorUnavailable);
    text(b, "FTDenominatorUnavailableID", &Tab::FTDenominatorUnavailableID,
         &Tab::setFTDenominatorUnavailableID);
    text(b, "FTQuantityZero", &Tab::FTQuantityZero, &Tab::setFTQuantityZero);
    text(b, "FTQuantityZeroID", &Tab::FTQuantityZeroID, &Tab::setFTQuantityZeroID);
    text(b, "FTStatisticallyUnreliableRate", &Tab::FTStatisticallyUnreliableRate,
         &Tab::setFTStatisticallyUnreliableRate);
    text(b, "FTStatisticallyUnreliableRateID", &Tab::FTStatisticallyUnreliableRateID,
         &Tab::setFTStatisticallyUnreliableRateID);
    text(b, "RecodeFile", &Tab::RecodeFile, nullptr);
    text(b, "RecodeErrorText", &Tab::RecodeErrorText, nullptr);
    text(b, "RecodeAdvice", &Tab::RecodeAdvice, nullptr);
    text(b, "RecodeReadings", &Tab::RecodeReadings, nullptr);
    text(b, "ParseError", &Tab::ParseError, nullptr);
    text(b, "Design", &Tab::Design, &Tab::setDesign);
    text(b, "DesignText", &Tab::DesignText, nullptr);
    text(b, "DesignInWords", &Tab::DesignInWords, nullptr);
    return automation::DispatchTable(b);
  }();
  return table;
}

namespace {
// A namespace-scope object, constructed during static initialisation, that registers kProgId with
// a factory that makes a new Tab for each request.
automation::ClassRegistration registration(kProgId, [] { return makeTab(); });
}

}  // namespace tabctl
