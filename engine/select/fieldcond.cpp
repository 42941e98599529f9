// Single field conditions without the language (NOLKQueryIthFC, NOLKViewSelIthFC): one operator
// on a key field with a list of codes joined by '|' and '&', checked as the language checks a code
// list and answered by the same steps into result slot 0 or 1. A refused condition is the slot's
// message and a 0; a condition that selects nothing still stores its empty result, so that the
// slot never keeps an earlier result over a map file that was just reset. Also the selection by a
// code list (SelectCodes) that the language's "=" and "!=" take as well.
#include <cstring>
#include <vector>

#include "select/slots.h"
#include "select/select.h"

namespace nolk {

int SelectCodes(NolkDat* dat, int16_t f, int16_t sub, const std::vector<CodeItem>& items, int op,
                MapResult& out) {
  out = MapResult{};
  int done = 1;
  bool first = true;
  char separator = 0;
  for (const CodeItem& item : items) {
    MapResult one;
    const char* text = item.text.c_str();
    int ok = 0;
    if (item.kind == 1) {
      ok = SelectWildcard(dat, f, sub, text, one);
    } else if (item.kind == 2) {
      ok = SelectRegExp(dat, f, sub, text, one);
    } else {
      switch (op) {
        case 2: ok = SelectBelow(dat, f, sub, text, one); break;
        case 3: ok = SelectAtMost(dat, f, sub, text, one); break;
        case 4: ok = SelectRange(dat, f, sub, text, nullptr, one); break;
        case 5: ok = SelectAbove(dat, f, sub, text, one); break;
        default: ok = SelectExact(dat, f, sub, text, one); break;
      }
    }
    if (!ok) {
      done = 0;
      break;
    }
    if (first)
      out = one;
    else if (separator == '&')
      SelectAnd(dat, out, one);
    else
      SelectOr(dat, out, one);
    first = false;
    separator = item.separator;
  }
  if (out.count == 0) out = MapResult{};
  return done;
}

int FieldConditionSelect(NolkDat* dat, int slot, int field, int subscript, int op,
                         const char* codes, int combine) {
  const SlotIds& ids = kSlotIds[slot & 1];
  if (!dat) return warn(ids.noDat);
  dat->currentSlot = int16_t(slot);
  const uint8_t* r = field >= 0 && field < get16(dat->record + 64) ? fieldRecord(dat, field) : nullptr;
  if (!r) return warn(ids.badIndex);
  uint8_t record[kFieldSize];
  std::memcpy(record, r, kFieldSize);
  if (!(record[44] & 0x10)) return warn(ids.notKey);
  if (op < 1 || op > 6) return warn(ids.badOperator);
  if (combine != 0 && combine != 8 && combine != 9 && combine != 10) return warn(ids.badCombine);
  if (combine == 0) resetSlot(dat, slot);
  dropCursor(dat, slot);
  if (!slotMap(dat, slot)) return warn(ids.unopened);
  std::vector<CodeItem> items = splitCodes(codes ? codes : "", record[36] == 1);
  if (items.empty()) return warn(ids.noCodes);
  if (!checkCodeItems(items, record, op == 1 || op == 6, [](int id) { warn(id); })) return 0;

  // "!=" takes the records that have none of the codes: the codes are combined as for "=" and
  // the whole is complemented once, as the language does.
  MapResult running;
  SelectCodes(dat, int16_t(field), int16_t(subscript), items, op, running);
  if (op == 6) SelectComplement(dat, running, running);
  // An empty result is stored too: the slot must never keep an earlier result's descriptor over
  // a map file that was just reset.
  if (!StoreResult(dat, slot, combine, running)) return 0;
  if (dat->results[slot].count == 0) return 1;
  if (slot == 1) RestrictQuery(dat);
  dat->cursors[slot] = CursorCreate(dat, dat->results[slot]);
  return 1;
}

}  // namespace nolk
