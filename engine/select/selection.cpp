// The selection language's entry points: evaluating a record expression into one of a dat's two
// result slots (0 the view selection, 1 the query), a query parsed once and run as often as
// needed, and the codes a text compares with fields. The slot is readied before the text is read
// (its cursor dropped, and with combine 0 its result and map file emptied), and a result is
// stored only when the whole program ran; memory running short is a warning and a 0, never the
// end of the program. The language itself is in language.h and its parts (selparse.cpp,
// selcheck.cpp, selfold.cpp, selrun.cpp).
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "prompt.h"
#include "select/language.h"

namespace nolk {

using language::Evaluation;

void dropCursor(NolkDat* dat, int slot) {
  CursorFree(dat->cursors[slot]);
  dat->cursors[slot] = nullptr;
}

NolkMapFile* slotMap(NolkDat* dat, int slot) {
  if (!dat->resultMaps[slot] && dat->set->ext->maps) {
    dat->resultMaps[slot] = createMap(dat->set, nullptr);
    dat->results[slot] = MapResult{};
  }
  return dat->resultMaps[slot];
}

namespace {

// Counts, of the records the slot's result selects, those holding the missing code of each amount
// that a comparison or range of the program named. A count that cannot be made is left out: the
// selection stands as it is.
void noteMissingTaken(NolkDat* dat, int slot, const Evaluation& e) {
  std::vector<MissingTaken> taken;
  for (const Evaluation::Amount& a : e.amounts()) {
    prompt::QuietScope quiet;
    MapResult holding;
    if (!SelectMissingCode(dat, a.field, a.subscript, a.key, holding) || holding.count == 0) continue;
    if (!SelectAnd(dat, holding, dat->results[slot]) || holding.count == 0) continue;
    MissingTaken t;
    t.field = a.field;
    t.subscript = a.subscript;
    t.code = fundo2::trimmed(std::string_view(NOLKIthFieldMissingValue(dat, a.field)));
    t.records = holding.count;
    taken.push_back(std::move(t));
  }
  NoteMissingTaken(dat, slot, std::move(taken));
}

// Runs a parsed program into the slot (emptied before: combine 0) by the combine code.
int runParsed(NolkDat* dat, int slot, int combine, Evaluation& e) {
  if (!slotMap(dat, slot)) {
    fundo2::w(0, fundo2::loadstat(module(), slot == 0 ? 12785 : 13504));
    return 0;
  }
  MapResult result;
  if (!e.run(result)) return 0;
  if (result.neutral && !SelectAll(dat, result)) return 0;
  if (!StoreResult(dat, slot, combine, result)) return 0;
  if (dat->results[slot].count != 0) {
    if (slot == 1) RestrictQuery(dat);
    dat->cursors[slot] = CursorCreate(dat, dat->results[slot]);
  }
  return 1;
}

// Readies the slot for a new evaluation.
void startSlot(NolkDat* dat, int slot, int combine) {
  dat->currentSlot = int16_t(slot);
  if (slot == 0) {
    std::free(dat->selectionFields);
    dat->selectionFields = nullptr;
  }
  if (combine == 0) {
    // The new result is laid out from the start of the map file: no descriptor may stay over it.
    if (dat->resultMaps[slot]) resetMap(dat->resultMaps[slot]);
    dat->results[slot] = MapResult{};
  }
  dropCursor(dat, slot);
}

int evaluate(NolkDat* dat, int slot, const char* text, int combine, int checkOnly) {
  Evaluation e(dat, slot, text);
  startSlot(dat, slot, combine);
  NoteMissingTaken(dat, slot, {});
  if (!e.parse()) return 0;
  if (slot == 0) dat->selectionFields = strdup(e.fieldList().c_str());
  if (checkOnly) return 1;
  e.simplify();
  if (!runParsed(dat, slot, combine, e)) return 0;
  if (dat->results[slot].count != 0) noteMissingTaken(dat, slot, e);
  return 1;
}

}  // namespace

struct PreparedQuery {
  PreparedQuery(NolkDat* dat, const std::string& t) : text(t), e(dat, 1, text.c_str()) {}
  std::string text;
  Evaluation e;
  std::string key;
};

std::unique_ptr<PreparedQuery, void (*)(PreparedQuery*)> PrepareQuery(NolkDat* dat, const char* text) {
  std::unique_ptr<PreparedQuery, void (*)(PreparedQuery*)> q(nullptr, [](PreparedQuery* p) { delete p; });
  if (!dat || !text) return q;
  try {
    q.reset(new PreparedQuery(dat, text));
    dat->currentSlot = 1;
    if (!q->e.parse()) {
      q.reset();
      return q;
    }
    q->e.simplify();
    q->key = q->e.key();
  } catch (const std::bad_alloc&) {
    showWarning(12816, fundo2::loadstat(module(), 12816));
    q.reset();
  }
  return q;
}

const std::string& PreparedKey(const PreparedQuery& q) { return q.key; }

bool PreparedRepeatable(const PreparedQuery& q) { return q.e.repeatable(); }

bool PreparedExact(const PreparedQuery& q, int16_t& field, int16_t& subscript, std::string& code) {
  return q.e.singleExact(field, subscript, code);
}

int RunPrepared(NolkDat* dat, PreparedQuery& q) {
  try {
    startSlot(dat, 1, 0);
    NoteMissingTaken(dat, 1, {});
    return runParsed(dat, 1, 0, q.e);
  } catch (const std::bad_alloc&) {
    showWarning(12816, fundo2::loadstat(module(), 12816));
    return 0;
  }
}

bool ComparedCodes(NolkDat* dat, const char* text, std::vector<ComparedCode>& out) {
  out.clear();
  if (!dat || !text) return false;
  prompt::QuietScope quiet;
  try {
    // Parsed for the query slot, which a parse alone leaves as it is.
    Evaluation e(dat, 1, text);
    e.listCodes(&out);
    if (e.parse()) return true;
  } catch (const std::bad_alloc&) {
  }
  out.clear();
  return false;
}

int EvaluateSelection(NolkDat* dat, int slot, const char* text, int combine, int checkOnly) {
  if (!dat || !text || (slot != 0 && slot != 1)) return 0;
  try {
    return evaluate(dat, slot, text, combine, checkOnly);
  } catch (const std::bad_alloc&) {
    // No memory for the name table, program or stacks: a warning, never the end of the program.
    showWarning(12816, fundo2::loadstat(module(), 12816));
    return 0;
  }
}

}  // namespace nolk
