// Inside the room: the result slots (0 the view selection, 1 the query) as the exports, the field
// conditions and the batches of counts leave them: each slot's messages, emptying a slot before a
// new result is laid out from the start of its map file, and a slot's weighted count.
#pragma once

#include "select/query.h"

namespace nolk {

// The messages of the two slots: view selection, query.
struct SlotIds {
  int noDat, badIndex, notKey, badOperator, badCombine, noCodes, unopened;
};
inline constexpr SlotIds kSlotIds[2] = {{12688, 12704, 2368, 2352, 12786, 2320, 12785},
                                        {13392, 13408, 13424, 13440, 13520, 13472, 13504}};

// Shows string `id` of the engine as a warning; 0.
inline int warn(int id) {
  fundo2::w(0, fundo2::loadstat(module(), id));
  return 0;
}

// Empties a slot before a new result is laid out from the start of its map file, so that no
// descriptor is left over pages that the next evaluation overwrites.
inline void resetSlot(NolkDat* dat, int slot) {
  if (dat->resultMaps[slot]) resetMap(dat->resultMaps[slot]);
  dat->results[slot] = MapResult{};
}

// The slot's count weighted by the chosen weight (its plain count when none is chosen); 0 after
// the slot's message when there is no dat.
double countWeighted(NolkDat* dat, int slot);

}  // namespace nolk
