// Inside the engine: documents and list handles. One record serves a document and every list of
// words that the value index holds (a dat's field labels, a field's value labels, the global
// document, the set's field labels): it embeds a dat of one text field whose records are the items
// searched, so the record-map code serves its searches as it serves dats.
#pragma once

#include "engine.h"
#include "maps/maps.h"

struct NolkDoc {
  NolkDat dat;      // first: its name is the document's file name (or the dat's, or the set's)
  NolkField field;  // "TEXT", or the field whose value labels are searched
  int16_t itemNumber;  // under which the list's words are indexed
  nolk::MapResult last, word, accumulated;  // the search's results
  fylo2::File* control;  // .bcf, open in a document handle
  fylo2::File* text;     // the document text, open in a document handle
  nolk::MapCursor* cursor;  // over the last result; null until a search finds something
  int32_t found;
  int32_t lineTable;  // offset of the line table in the control file
  int32_t lineCount;
  int32_t pageTable;
  int16_t pageCount;
  NolkMapFile* resultMap;
  char alternate[260];  // the text path a .dcf names; empty otherwise
  char directory[260];  // where the document (its .bcf) was found, with its "/"
  NolkDocTokens tokens;
  char line[257];
  char label[257];
};
static_assert(std::is_standard_layout_v<NolkDoc>);

namespace nolk {

// The document series of a set opened with D, in the set's extension.
struct DocSeries {
  std::vector<NolkDoc> records;
};

// Builds the series when the set is opened with D; false (after any warning) when the set's open
// must fail.
bool loadDocuments(NolkSet* set);
void freeDocuments(NolkSet* set);

// A document record with the version's segment count for `records` items.
void setRecordCount(NolkDoc& d, const NolkSet* set, int32_t records);
// A new list handle: a zeroed copy of `record` pointed at its own field record, with a result map.
NolkDoc* newListHandle(const NolkDoc& record);
// A list record of `indexNumber` over `records` items with the name `name`.
NolkDoc listRecord(NolkSet* set, const char* name, int16_t indexNumber, int16_t itemNumber,
                   int32_t records);
bool isDocument(const NolkDoc* doc);

void freeTokens(NolkDocTokens& tokens);
void clearResult(NolkDoc* doc);

}  // namespace nolk
