/* nolk32: the set engine. Opens a set read-only from its set file and component files and
   describes its dats, fields and layouts. Handles are opaque; a dat handle belongs to its set and a
   field handle to its dat, and each is closed before its parent. Getters of stored 16-bit items
   return a short, flag getters (names ending in B) 0 or 1, string getters a pointer into the
   handle or into an engine buffer that the next call of the same kind overwrites. VB getters copy
   into the caller's buffer without a terminator and return the length. */
#ifndef NOLK32_H
#define NOLK32_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NolkSet NolkSet;
typedef struct NolkDat NolkDat;
typedef struct NolkField NolkField;
typedef struct NolkNameSeries NolkNameSeries;

/* Set open and close. Mode letters: S dat series, F field descriptions, A auxiliary file,
   I value index, M record maps, D documents, R record readers, P nolk.sys; each letter may be
   followed by its component's file mode ("r", "w", "w+"). */
NolkSet* NOLKOpen(const char* path, const char* mode, int16_t indexCache, int16_t mapCache);
NolkSet* NOLKReference(const char* path);
void NOLKClose(NolkSet* set);

/* Set accessors. NOLKName takes any set, dat or field handle: each begins with its name. */
char* NOLKName(const void* handle);
int16_t NOLKNameVB(const void* string, char* buffer);
char* NOLKLabel(NolkSet* set);
int16_t NOLKLabelVB(NolkSet* set, char* buffer);
int16_t NOLKVersionMajor(NolkSet* set);
int16_t NOLKVersionMinor(NolkSet* set);
int16_t NOLKDatCount(NolkSet* set);
int16_t NOLKDocCount(NolkSet* set);
int16_t NOLKHierMax(NolkSet* set);
int16_t NOLKMapCompressedB(NolkSet* set);
void* NOLKFdcHandle(NolkSet* set); /* the open .FDC buffered file, NULL when not open */
int16_t NOLKTopic(NolkSet* set, char* buffer);
int16_t NOLKTopicVB(NolkSet* set, char* buffer);
int16_t NOLKFirstNonIndexedField(NolkSet* set, int16_t* field);

/* Dats. */
NolkDat* NOLKIthDatOpen(NolkSet* set, int16_t i);
NolkDat* NOLKDatOpen(NolkSet* set, const char* name);
NolkDat* NOLKIthDatReference(NolkSet* set, int16_t i);
NolkDat* NOLKDatReference(NolkSet* set, const char* name);
NolkDat* NOLKIthDatOpenNumerator(NolkSet* set, int16_t key);
void NOLKDatClose(NolkDat* dat);
/* Whether a file the dat's set reads (set file, field descriptions, auxiliary file, value index,
   record maps, data files opened so far) changed on disk after the set opened it: its device,
   inode, size or modification time differ, or it is gone. 1 when changed (and from then on);
   the numberings and weights the dat kept from the files are then dropped. 0 for a set opened
   for writing, which changes its own files. */
int NOLKDatChangedOnDisk(NolkDat* dat);
/* A second handle of the dat that `dat` is (same set, same chosen weight), with its own query and
   view selection, for counts that must leave `dat`'s own untouched. NULL when it cannot be opened. */
NolkDat* NOLKDatTwinOpen(NolkDat* dat);

char* NOLKDatName(const void* handle);
char* NOLKIthDatName(NolkSet* set, int16_t i);
int16_t NOLKDatNameVB(const void* handle, char* buffer);
int16_t NOLKFieldNameVB(const void* handle, char* buffer);
int16_t NOLKIthDatNameVB(NolkSet* set, int16_t i, char* buffer);
char* NOLKDatLabel(NolkDat* dat);
char* NOLKIthDatLabel(NolkSet* set, int16_t i);
int16_t NOLKDatLabelVB(NolkDat* dat, char* buffer);
int16_t NOLKIthDatLabelVB(NolkSet* set, int16_t i, char* buffer);
int16_t NOLKDatRecLen(NolkDat* dat);
int16_t NOLKIthDatRecLen(NolkSet* set, int16_t i);
int32_t NOLKDatRecordCount(NolkDat* dat);
int32_t NOLKIthDatRecordCount(NolkSet* set, int16_t i);
int16_t NOLKDatFieldCount(NolkDat* dat);
int16_t NOLKIthDatFieldCount(NolkSet* set, int16_t i);
int16_t NOLKDatIndexNumber(NolkDat* dat);
int16_t NOLKDatPopNum(NolkDat* dat);
int16_t NOLKIthDatPopNum(NolkSet* set, int16_t i);
int32_t NOLKDatSegmentCount(NolkDat* dat);
int16_t NOLKDatHierLevel(const void* handle);
int16_t NOLKFieldValueWidth(const void* handle);
int16_t NOLKIthDatHierLevel(NolkSet* set, int16_t i);
int32_t NOLKDatRateSuppress(NolkDat* dat);
int32_t NOLKIthDatRateSuppress(NolkSet* set, int16_t i);
int16_t NOLKDatIsVariableB(NolkDat* dat);
int16_t NOLKIthDatIsVariableB(NolkSet* set, int16_t i);
int16_t NOLKDatHasWeightsB(NolkDat* dat);
int16_t NOLKIthDatHasWeightsB(NolkSet* set, int16_t i);
int16_t NOLKDatIsPopFileB(NolkDat* dat);
int16_t NOLKIthDatIsPopFileB(NolkSet* set, int16_t i);
int16_t NOLKDatCompressedB(NolkDat* dat);
int16_t NOLKIthDatCompressedB(NolkSet* set, int16_t i);
int16_t NOLKDatRateWeightB(NolkDat* dat);
int16_t NOLKIthDatRateWeightB(NolkSet* set, int16_t i);
int16_t NOLKDatDependentWeightB(NolkDat* dat);
int16_t NOLKIthDatDependentWeightB(NolkSet* set, int16_t i);
int16_t NOLKDatForcedWeightB(NolkDat* dat);
int16_t NOLKIthDatForcedWeightB(NolkSet* set, int16_t i);
char* NOLKDatPath(NolkDat* dat);
char* NOLKIthDatPath(NolkSet* set, int16_t i);
char* NOLKDatError(NolkDat* dat);
int32_t NOLKDatErrorLine(NolkDat* dat);
int32_t NOLKDatErrorOffset(NolkDat* dat);
int16_t NOLKDatSetWeight(NolkDat* dat, int16_t field);
/* 1 when record `record` (from 1) is in the dat's current query result, else 0. */
int16_t NOLKDatRecordIsFound(NolkDat* dat, int32_t record);

/* Fields. */
/* Has the engine ask `poll(context)` now and then, from the calling thread alone, while it reads
   a field's codes (NOLKIthFieldOpen, NOLKFieldOpen), their labels (NOLKFieldCodeLabels) or compares
   them with conditions (NOLKQueryCodesMeet): 0 gives the reading up, which then fails as on a
   damaged file, with no message. Null asks nothing. The poll set before goes in *before (may be
   null), and its context in *beforeContext. */
void NOLKSetReadPoll(int (*poll)(void* context), void* context, int (**before)(void*), void** beforeContext);
NolkField* NOLKIthFieldOpen(NolkDat* dat, int16_t i, int16_t subscript, int32_t loadCodes);
NolkField* NOLKFieldOpen(NolkDat* dat, const char* name, int32_t loadCodes);
void NOLKFieldClose(NolkField* field);
int16_t NOLKFieldNameI(NolkDat* dat, const char* name, int16_t* subscript);

char* NOLKIthFieldName(NolkDat* dat, int16_t i);
int16_t NOLKIthFieldNameVB(NolkDat* dat, int16_t i, char* buffer);
char* NOLKIthFieldLabel(NolkDat* dat, int16_t i);
int16_t NOLKIthFieldLabelVB(NolkDat* dat, int16_t i, char* buffer);
int16_t NOLKIthFieldStart(NolkDat* dat, int16_t i);
int16_t NOLKIthFieldLen(NolkDat* dat, int16_t i);
int16_t NOLKIthFieldStop(NolkDat* dat, int16_t i);
int16_t NOLKIthFieldType(NolkDat* dat, int16_t i);
int16_t NOLKIthFieldImplied(NolkDat* dat, int16_t i);
int16_t NOLKIthFieldPK(NolkDat* dat, int16_t i);
int32_t NOLKIthFieldCodeCount(NolkDat* dat, int16_t i);
int32_t NOLKIthFieldValueCount(NolkDat* dat, int16_t i);
int32_t NOLKIthFieldRateGroupCount(NolkDat* dat, int16_t i);
int16_t NOLKIthFieldDepGroupCount(NolkDat* dat, int16_t i);
int32_t NOLKIthFieldValueLocation(NolkDat* dat, int16_t i);
int32_t NOLKIthFieldDepGroup(NolkDat* dat, int16_t i);
int32_t NOLKIthFieldRateGroup(NolkDat* dat, int16_t i);
int16_t NOLKIthFieldValueWidth(NolkDat* dat, int16_t i);
int16_t NOLKIthFieldRepeat(NolkDat* dat, int16_t i);
int16_t NOLKIthFieldRepeatSec(NolkDat* dat, int16_t i);
int16_t NOLKIthFieldRepeatLen(NolkDat* dat, int16_t i);
int16_t NOLKIthFieldRepeatsB(NolkDat* dat, int16_t i);
int16_t NOLKIthFieldHiddenB(NolkDat* dat, int16_t i);
int16_t NOLKIthFieldDistinctB(NolkDat* dat, int16_t i);
int16_t NOLKIthFieldIndexedB(NolkDat* dat, int16_t i);
int16_t NOLKIthFieldHugeB(NolkDat* dat, int16_t i);
int16_t NOLKIthFieldRateWeightB(NolkDat* dat, int16_t i);
int16_t NOLKIthFieldAltMissB(NolkDat* dat, int16_t i);
int16_t NOLKIthFieldMissingB(NolkDat* dat, int16_t i);
int16_t NOLKIthFieldDepWeightB(NolkDat* dat, int16_t i);
int16_t NOLKIthFieldCompressedB(NolkDat* dat, int16_t i);
int16_t NOLKIthFieldValuesExistB(NolkDat* dat, int16_t i);
int16_t NOLKIthFieldIgnoreB(NolkDat* dat, int16_t i);
int16_t NOLKIthFieldFixedB(NolkDat* dat, int16_t i);
int16_t NOLKIthFieldKeyB(NolkDat* dat, int16_t i);
int16_t NOLKIthFieldFreeTextB(NolkDat* dat, int16_t i);
int16_t NOLKIthFieldFewB(NolkDat* dat, int16_t i);
int16_t NOLKIthFieldWeightedB(NolkDat* dat, int16_t i);
int32_t NOLKIthFieldHVlbRecLen(NolkDat* dat, int16_t i);
char* NOLKIthFieldMissingValue(NolkDat* dat, int16_t i);
int16_t NOLKIthFieldMissingValueVB(NolkDat* dat, int16_t i, char* buffer);
double NOLKIthFieldWeightSum(NolkDat* dat, int16_t i);

char* NOLKFieldName(const void* handle);
char* NOLKFieldLabel(NolkField* field);
int16_t NOLKFieldLabelVB(NolkField* field, char* buffer);
int16_t NOLKFieldStart(NolkField* field);
int16_t NOLKFieldLen(NolkField* field);
int16_t NOLKFieldType(NolkField* field);
int16_t NOLKFieldImplied(NolkField* field);
int16_t NOLKFieldPK(NolkField* field);
int32_t NOLKFieldCodeCount(NolkField* field);
int32_t NOLKFieldValueCount(NolkField* field);
int16_t NOLKFieldRepeatsB(NolkField* field);
char* NOLKFieldMissingValue(NolkField* field);
int16_t NOLKFieldMissingValueVB(NolkField* field, char* buffer);
int16_t NOLKFieldHiddenB(NolkField* field);
int16_t NOLKFieldDistinctB(NolkField* field);
int16_t NOLKFieldIndexedB(NolkField* field);
int16_t NOLKFieldHugeB(NolkField* field);
int16_t NOLKFieldRateWeightB(NolkField* field);
int16_t NOLKFieldAltMissB(NolkField* field);
int16_t NOLKFieldDepWeightB(NolkField* field);
int16_t NOLKFieldCompressedB(NolkField* field);
int16_t NOLKFieldValuesExistB(NolkField* field);
int16_t NOLKFieldIgnoreB(NolkField* field);
int16_t NOLKFieldFixedB(NolkField* field);
int16_t NOLKFieldKeyB(NolkField* field);
int16_t NOLKFieldFreeTextB(NolkField* field);
int16_t NOLKFieldFewB(NolkField* field);
int16_t NOLKFieldWeightedB(NolkField* field);

/* Layouts and field-name series. */
int32_t NOLKLayOutCount(NolkDat* dat);
int16_t NOLKIthLayOutFieldI(NolkDat* dat, int16_t i);
int16_t NOLKIthLayOutStart(NolkDat* dat, int16_t i);
int16_t NOLKIthLayOutEnd(NolkDat* dat, int16_t i);
int16_t NOLKIthLayOutSubscript(NolkDat* dat, int16_t i);
char* NOLKIthLayOutName(NolkDat* dat, int16_t i, int16_t withSubscript);
int16_t NOLKIthLayOutNameVB(NolkDat* dat, int16_t i, char* buffer, int16_t withSubscript);

NolkNameSeries* NOLKSeriesFieldNHOpen(NolkDat* dat, uint8_t mask);
NolkNameSeries* NOLKSeriesFieldNHOpenDependent(NolkDat* dat, int16_t i);
int32_t NOLKSeriesFieldNHCount(NolkNameSeries* series);
char* NOLKSeriesFieldNHIthName(NolkNameSeries* series, int32_t i);
int16_t NOLKSeriesFieldNHIthNameVB(NolkNameSeries* series, int32_t i, char* buffer);
int16_t NOLKSeriesFieldNHIthHandle(NolkNameSeries* series, int32_t i);
void NOLKSeriesFieldNHClose(NolkNameSeries* series);

/* Records. Record numbers count from 1; -1 gives the template record, which shows where each
   field begins. */
char* NOLKDatRecord(NolkDat* dat, int32_t n);
char* NOLKDatRecordAZ(NolkDat* dat, int32_t n);
int16_t NOLKDatRecordVB(NolkDat* dat, int32_t n, char* buffer);

/* Value labels, by value number j (from 0) or by code. */
char* NOLKCodeLabel(NolkField* field, const char* code);
int16_t NOLKCodeLabelVB(NolkField* field, const char* code, char* buffer);
char* NOLKIthValue(NolkDat* dat, int16_t i, int32_t j);
int16_t NOLKIthValueVB(NolkDat* dat, int16_t i, int32_t j, char* buffer);
char* NOLKIthValueLabel(NolkDat* dat, int16_t i, int32_t j);
/* Calls take(context, i, label) for each code i of an open field, in code order, with the label of
   that code as listed (NULL when none), reading the field's value list once. A real's listed code
   is its value, already scaled by the implied decimals. Returns the number of codes, -1 when the
   field's codes are not loaded. */
int32_t NOLKFieldCodeLabels(NolkField* field, void (*take)(void* context, int32_t i, const char* label),
                            void* context);
int16_t NOLKIthValueLabelVB(NolkDat* dat, int16_t i, int32_t j, char* buffer);
/* Calls take(context, j, code, label) for each value j of field i's value list in one pass, with
   the code whole (NOLKIthValue keeps a string code's first 15 characters) in the form NOLKIthValue
   gives it, and the label. Returns the number of values passed, -1 when the field has no list. */
int32_t NOLKIthFieldValueList(NolkDat* dat, int16_t i,
                              void (*take)(void* context, int32_t j, const char* code, const char* label),
                              void* context);

/* Value index, record lists and codes. An index entry in its exchange form: the value is always
   text. Version-1 sets have two index files: `which` 0 is the .IDF, 1 the .IDR; version-2 sets have
   one and ignore `which`. The sort forms and conversions return static buffers that the next call
   of the same export overwrites. */
typedef struct NolkIndexEntry {
  int16_t indexNumber;
  int16_t itemNumber;
  int16_t reserved;
  int16_t type;
  int16_t subscript;
  int16_t flags;
  int32_t count;
  int32_t location;
  int32_t child;
  char value[16];
} NolkIndexEntry;
typedef struct NolkRecordList NolkRecordList;

char* NOLKInt2SortForm(int32_t value);
int32_t NOLKSortForm2Int(const char* text);
char* NOLKStrImageFloat2SortForm(const char* text, int32_t scale, int32_t checkText);
double NOLKSortForm2Float(const char* text);
/* The text a record holds for a real as the engine lists it (NOLKIthCode, NOLKIthValue: its value,
   "1.5"): the text that NOLKStrImageFloat2SortForm with `scale` (minus the field's implied
   decimals) and `checkText` (its Fixed flag) reads back as exactly that value ("150" with two
   implied decimals), as code labels by code text and the selection language read it. Plain digits
   where they fit in `size` bytes with the end, else with an exponent. Returns its length; 0 when
   `shown` is no number or no text within `size` reads back exactly. */
int32_t NOLKFloat2StrImage(const char* shown, int32_t scale, int32_t checkText, char* buffer,
                           int32_t size);
/* The code that selects the records of a listed real in a record expression: NOLKFloat2StrImage's
   text where it has no decimal point, else (a code with its point being the amount it states) the
   listed value itself, written plainly ("-0.015" where records hold "-1.5" with two implied
   decimals). Its length; 0 as NOLKFloat2StrImage. */
int32_t NOLKFloat2SelectionCode(const char* shown, int32_t scale, int32_t checkText, char* buffer, int32_t size);
/* A real field's code without a decimal point is read as its records hold it, scaled by the
   field's implied decimals (with two, "5000" stands for 50.00); a code with its decimal point is
   the amount it states ("1999.99" is 1999.99, as "199999" is). For the record expressions
   texts[0..n-1] of the dat (each as NOLKQueryOpen reads it), the advice on each code written with
   a decimal point and compared with a real field that has implied decimals: per field its name,
   its decimals and, for each such code, the value it is read as and the text its records hold for
   it ("199999" for 1999.99). "" when there is none, also for a text that
   does not read (its own check reports that, this is silent). Nothing is counted or selected. The
   text lives in an engine buffer that the next call overwrites. */
char* NOLKScaledCodeAdvice(NolkDat* dat, int32_t n, const char* const* texts);
/* The same for every code compared with a real field that has implied decimals, with or without
   a decimal point: what each is read as ("2000 is read as 20.00" with two) and, for a whole code,
   what to write for the amount its digits state ("2000.00" or "200000"), for a check that says
   how a text will count. "" when there is none. The text lives in an engine buffer that the next
   call overwrites. */
char* NOLKScaledCodeReadings(NolkDat* dat, int32_t n, const char* const* texts);
/* NOLKScaledCodeReadings less the codes that `answered` lists, each as NOLKScaledCodesOf lists
   them, so that a code a user has answered for is not questioned again. */
char* NOLKScaledCodeReadingsBut(NolkDat* dat, int32_t n, const char* const* texts, const char* answered);
/* The codes of the record expression `text` compared with real fields that have implied decimals,
   one a line ("HHINCOME 500000\n"), each once. The text lives in an engine buffer that the next
   call overwrites. */
char* NOLKScaledCodesOf(NolkDat* dat, const char* text);
/* The record expression `text` of the dat with each code that is compared with a real field that
   has implied decimals, written as one plain piece, put as the value it is read as, in the
   field's units with its decimals (":0 to 199999" on a field with two is ":0.00 to 1999.99"), as
   tables and exports show such codes. The text as it is when it does not read. The text lives in
   an engine buffer that the next call overwrites. */
char* NOLKScaledCodeText(NolkDat* dat, const char* text);
int16_t NOLKIndexGlobalDocFile(NolkSet* set);
int16_t NOLKIndexGlobalFieldLabels(NolkSet* set);
void* NOLKAux(NolkSet* set); /* the open .AUX buffered file, NULL when not open */

int32_t NOLKIndexFirst(NolkSet* set, int16_t which);
int32_t NOLKIndexLast(NolkSet* set, int16_t which);
int32_t NOLKIndexNext(NolkSet* set, int16_t which, NolkIndexEntry* entry);
int32_t NOLKIndexPrev(NolkSet* set, int16_t which, NolkIndexEntry* entry);
int32_t NOLKIndexLocate(NolkSet* set, int16_t which, NolkIndexEntry* entry);
int32_t NOLKIndexCountFF(NolkSet* set, int16_t which, NolkIndexEntry* entry);
int32_t NOLKIndexAdd(NolkSet* set, const void* pageEntry, int32_t sortFormValue);
NolkIndexEntry* NOLKE32ToVb(const void* entry);
NolkIndexEntry* NOLKFvToVb(const void* entry);
NolkIndexEntry* NOLKMvToVb(const void* entry);
NolkRecordList* NOLKRLOpen(NolkSet* set, const NolkIndexEntry* entry, const NolkIndexEntry* entry2);
int32_t NOLKRLGet(NolkSet* set, NolkRecordList* list);

int32_t NOLKIthFieldCodeCountDistinct(NolkDat* dat, int16_t i, int16_t n);
int16_t NOLKIthFieldStr2Val(NolkDat* dat, int16_t i, const char* text, void* out);
int16_t NOLKIthFieldVal2Str(NolkDat* dat, int16_t i, char* text, const void* value);
char* NOLKIthCode(NolkField* field, int32_t i);
int16_t NOLKIthCodeVB(NolkField* field, int32_t i, char* buffer);
/* The value of code i of an open real field whole, where its listed text (NOLKIthCode) keeps only
   15 characters ("-1.2345678901e-" for -1.2345678901e-10). Returns 1, or 0 when the field is no
   real or i is out of range. */
int16_t NOLKIthCodeReal(NolkField* field, int32_t i, double* value);

/* Record maps: one bit per record of a dat, in pages of 32576 records (version 1: 48608). A map
   file holds maps one after another with a cache of pages in front; a page is fetched for the
   map file's current map and page. */
typedef struct NolkMapFile NolkMapFile;
NolkMapFile* NOLKMap(NolkSet* set); /* the set's maps; NULL for a version-1 set or without M */
void* NOLKRetrieveMap32(NolkMapFile* map);
void* NOLKRetrieveMap16(NolkMapFile* map);
int32_t NOLKIthDatMapCreate(NolkSet* set, int16_t i);
void NOLKMapAdd(NolkMapFile* map, int32_t record);

/* Projections: a program attached to a dat that turns each record into an output record (text
   pieces with a delimiter and a record end, or binary items). NOLKViewPrjOpen compiles it (0 with
   the dat's error text, line and offset set); NOLKViewPrj runs it for one record (without a
   projection it gives the record itself). Outputs are zero-terminated, the terminator not counted
   in the length, and stay valid until the dat's next run. Procedure arguments are separated by
   blanks; key slots hold the key fields of the last record read. */
int16_t NOLKViewPrjOpen(NolkDat* dat, const char* text);
char* NOLKViewPrj(NolkDat* dat, int32_t record, int16_t* length, int16_t countFlag,
                  int16_t* count);
int16_t NOLKViewPrjVB(NolkDat* dat, int32_t record, char* buffer);
char* NOLKViewPrjProc(NolkDat* dat, const char* name, const char* arguments, int32_t record,
                      int16_t* length);
int16_t NOLKViewPrjProcVB(NolkDat* dat, const char* name, const char* arguments, int32_t record,
                          char* buffer);
char* NOLKViewPrjExit(NolkDat* dat, int32_t record, int16_t* length);
int16_t NOLKViewPrjExitVB(NolkDat* dat, int32_t record, char* buffer);
void NOLKViewPrjClose(NolkDat* dat);
int16_t NOLKViewPrjIsOpen(NolkDat* dat);
int16_t NOLKViewPrjSave(NolkDat* dat, const char* path);
int16_t NOLKViewPrjLoad(NolkDat* dat, const char* path);
/* The output of the first record whose key fields have the values in `keys` (one per hierarchy
   level, each followed by a tab), through the view selection, which it replaces; NULL when no
   record has them. */
char* NOLKViewPrjHierGet(NolkDat* dat, const char* keys);
char* NOLKViewPrjHierKey(NolkDat* dat, int16_t i);
/* The field index of the dat's key of level `i` (from 0), -1 when the dat has no such key. */
int16_t NOLKDatKeyField(NolkDat* dat, int16_t i);

/* Building a version-2 set. Each setter changes one item of a stored dat or field record and
   writes the record back; they return 1, or 0 when nothing was written (version-1 sets are never
   written). A field setter at position field count adds a new field. Flag setters take non-zero
   for set and 0 for clear. */
NolkSet* NOLKNew(const char* path);
int16_t NOLKInit(NolkSet* set);
int16_t NOLKPut(NolkSet* set);
int16_t NOLKHierMaxSet(NolkSet* set, int16_t value);
NolkDat* NOLKDatNew(NolkSet* set);
int16_t NOLKLabelSet(NolkSet* set, const char* label);
int16_t NOLKDatNameSet(NolkDat* dat, const char* name);
int16_t NOLKDatLabelLocationSet(NolkDat* dat, int32_t location);
int16_t NOLKDatIthPKSet(NolkDat* dat, int16_t k, int16_t field);
int16_t NOLKDatRecLenSet(NolkDat* dat, int16_t length);
int16_t NOLKIthDatRecLenSet(NolkSet* set, int16_t i, int16_t length);
int16_t NOLKDatRecordCountSet(NolkDat* dat, int32_t count);
int16_t NOLKIthDatRecordCountSet(NolkSet* set, int16_t i, int32_t count);
int16_t NOLKDatHierLevelSet(NolkDat* dat, int16_t level);
int16_t NOLKIthDatHierLevelSet(NolkSet* set, int16_t i, int16_t level);
int16_t NOLKIthDatPopNumSet(NolkSet* set, int16_t i, int16_t number);
int16_t NOLKDatRateSuppressSet(NolkDat* dat, int32_t value);
int16_t NOLKIthDatRateSuppressSet(NolkSet* set, int16_t i, int32_t value);
int16_t NOLKDatHasWeightsBSet(NolkDat* dat, int32_t on);
int16_t NOLKIthDatIsPopFileBSet(NolkSet* set, int16_t i, int32_t on);
int16_t NOLKDatRateWeightBSet(NolkDat* dat, int32_t on);
int16_t NOLKDatDependentWeightBSet(NolkDat* dat, int32_t on);
int16_t NOLKDatForcedWeightBSet(NolkDat* dat, int32_t on);
int16_t NOLKIthDatForcedWeightBSet(NolkSet* set, int16_t i, int32_t on);
int16_t NOLKIthFieldNameSet(NolkDat* dat, int16_t i, const char* name);
int16_t NOLKIthFieldImpliedSet(NolkDat* dat, int16_t i, int16_t value);
int16_t NOLKIthFieldStartSet(NolkDat* dat, int16_t i, int16_t value);
int16_t NOLKIthFieldLenSet(NolkDat* dat, int16_t i, int16_t value);
int16_t NOLKIthFieldTypeSet(NolkDat* dat, int16_t i, int16_t value);
int16_t NOLKIthFieldCodeCountSet(NolkDat* dat, int16_t i, int32_t value);
int16_t NOLKIthFieldValueLocationSet(NolkDat* dat, int16_t i, int32_t value);
int16_t NOLKIthFieldValueCountSet(NolkDat* dat, int16_t i, int32_t value);
int16_t NOLKIthFieldValueWidthSet(NolkDat* dat, int16_t i, int16_t value);
int16_t NOLKIthFieldPKSet(NolkDat* dat, int16_t i, int16_t value);
int16_t NOLKIthFieldRepeatSet(NolkDat* dat, int16_t i, int16_t value);
int16_t NOLKIthFieldRepeatLenSet(NolkDat* dat, int16_t i, int16_t value);
int16_t NOLKIthFieldHiddenBSet(NolkDat* dat, int16_t i, int32_t on);
int16_t NOLKIthFieldDistinctBSet(NolkDat* dat, int16_t i, int32_t on);
int16_t NOLKIthFieldIndexedBSet(NolkDat* dat, int16_t i, int32_t on);
int16_t NOLKIthFieldHugeBSet(NolkDat* dat, int16_t i, int32_t on);
int16_t NOLKIthFieldRateWeightBSet(NolkDat* dat, int16_t i, int32_t on);
int16_t NOLKIthFieldValuesExistBSet(NolkDat* dat, int16_t i, int32_t on);
int16_t NOLKIthFieldIgnoreBSet(NolkDat* dat, int16_t i, int32_t on);
int16_t NOLKIthFieldFixedBSet(NolkDat* dat, int16_t i, int32_t on);
int16_t NOLKIthFieldKeyBSet(NolkDat* dat, int16_t i, int32_t on);
int16_t NOLKIthFieldFreeTextBSet(NolkDat* dat, int16_t i, int32_t on);
int16_t NOLKIthFieldFewBSet(NolkDat* dat, int16_t i, int32_t on);
int16_t NOLKIthFieldWeightedBSet(NolkDat* dat, int16_t i, int32_t on);

/* What a built dat holds beyond its records of fields. The labels, value lists and missing codes
   go to the end of the .FDC, so a dat's fields must all be set before them; records are appended
   to the dat's data file beside the set, weights and record lists to the .AUX. The value index
   calls need the set opened with I and M writable. Each returns 1, or 0 when nothing was written.
   NOLKDatLabelsPut: the field labels in field order, then the dat's label.
   NOLKIthFieldValuesPut: codes as the field's records hold them; a string code may hold no "="
   and no label a line feed.
   NOLKIthFieldWeightsAdd: the next weights of a Weighted field, the first call placing them;
   NOLKIthFieldWeightsEnd adds their sum after the last.
   NOLKIthFieldIndexHead: the field becomes a Key field of `distinct` codes.
   NOLKIthFieldIndexCode: one code and the records (from 1, ascending) that hold it: a single
   record, a record list or, where smaller, a record map. */
int16_t NOLKDatLabelsPut(NolkDat* dat, const char* datLabel, const char* const* fieldLabels);
int16_t NOLKIthFieldValuesPut(NolkDat* dat, int16_t i, int32_t count, const char* const* codes,
                              const char* const* labels);
int16_t NOLKIthFieldMissingPut(NolkDat* dat, int16_t i, const char* code);
int16_t NOLKDatRecordsPut(NolkDat* dat, const char* records, int32_t count);
int16_t NOLKIthFieldWeightsAdd(NolkDat* dat, int16_t i, const double* weights, int32_t count);
int16_t NOLKIthFieldWeightsEnd(NolkDat* dat, int16_t i, double sum);
int16_t NOLKIthFieldIndexHead(NolkDat* dat, int16_t i, int32_t distinct);
int16_t NOLKIthFieldIndexCode(NolkDat* dat, int16_t i, const char* code, const int32_t* records,
                              int32_t count);
/* A built set's documents, all in one call once its dats are made (their index numbers follow the
   dats'); the set opened with F and I writable. Each has a name (at most 15 characters, its text
   file's beside the set), a label (no line feed) and a text of lines ending in LF or CR LF, a line
   of a form feed alone beginning a new page. Writes the text and control files, the document
   outline file (.ACF) that lists them, the labels and the index entries that the document list,
   the viewer and document searches read. */
int16_t NOLKDocsPut(NolkSet* set, int16_t count, const char* const* names, const char* const* labels,
                    const char* const* texts);

/* Documents (the set opened with D): positions run from 0 to NOLKDocCount - 1, lines and pages
   from 1. A document handle and a list handle share one type and are closed by NOLKDocClose.
   NOLKDocLine returns the line followed by one blank, in the handle's buffer that the next read
   overwrites; a line longer than 255 characters is cut to 255. */
typedef struct NolkDoc NolkDoc;
NolkDoc* NOLKIthDocOpen(NolkSet* set, int16_t i);
NolkDoc* NOLKDocOpen(NolkSet* set, const char* name);
void NOLKDocClose(NolkDoc* doc);
char* NOLKDocName(NolkDoc* doc);
int16_t NOLKDocNameVB(NolkDoc* doc, char* buffer);
char* NOLKDocLabel(NolkDoc* doc);
int16_t NOLKDocLabelVB(NolkDoc* doc, char* buffer);
int32_t NOLKDocLineCount(NolkDoc* doc);
int16_t NOLKDocPageCount(NolkDoc* doc);
char* NOLKDocLine(NolkDoc* doc, int32_t l);
int16_t NOLKDocLineVB(NolkDoc* doc, int32_t l, char* buffer);
int32_t NOLKDocTOPLine(NolkDoc* doc, int16_t p);
char* NOLKIthDocName(NolkSet* set, int16_t i);
int16_t NOLKIthDocNameVB(NolkSet* set, int16_t i, char* buffer);
char* NOLKIthDocLabel(NolkSet* set, int16_t i);
int16_t NOLKIthDocLabelVB(NolkSet* set, int16_t i, char* buffer);
int32_t NOLKIthDocLineCount(NolkSet* set, int16_t i);
int16_t NOLKIthDocPageCount(NolkSet* set, int16_t i);
int16_t NOLKDocNameI(NolkSet* set, const char* name);

/* Searching documents and label lists. A search splits its text at blanks into words: plain
   words, wildcards ("*", "?") and regular expressions (".", "[", "\\"); it returns the number of
   items found (lines, fields, values, documents or dats), which the walks give counted from 0
   (-1 when there is none) and the document forms as line numbers from 1 (0 when none). */
typedef struct NolkDocToken {
  int16_t type; /* 0 plain word, 1 wildcard, 2 regular expression */
  char* word;
} NolkDocToken;
typedef struct NolkDocTokens {
  NolkDocToken* words;
  int32_t count;
  char* text;
} NolkDocTokens;
NolkDoc* NOLKFieldLabelsOpen(NolkDat* dat);
NolkDoc* NOLKValueLabelsOpen(NolkDat* dat, int16_t field);
NolkDoc* NOLKGlobalDocOpen(NolkSet* set);
NolkDoc* NOLKGlobalFieldLabelsOpen(NolkSet* set);
int32_t NOLKDocSearch(NolkDoc* doc, const char* text, int16_t combine, int16_t zeroBased);
int32_t NOLKFieldLabelsSearch(NolkDoc* list, const char* text);
int32_t NOLKValueLabelsSearch(NolkDoc* list, const char* text);
int32_t NOLKGlobalDocSearch(NolkDoc* list, const char* text);
int32_t NOLKGlobalFieldLabelsSearch(NolkDoc* list, const char* text);
int32_t NOLKValueLabelsFirstI(NolkDoc* list);
int32_t NOLKFieldLabelsFirstI(NolkDoc* list);
int32_t NOLKGlobalDocFirstI(NolkDoc* list);
int32_t NOLKGlobalFieldLabelsFirstI(NolkDoc* list);
int32_t NOLKValueLabelsNextI(NolkDoc* list);
int32_t NOLKFieldLabelsNextI(NolkDoc* list);
int32_t NOLKGlobalDocNextI(NolkDoc* list);
int32_t NOLKGlobalFieldLabelsNextI(NolkDoc* list);
int32_t NOLKValueLabelsPrevI(NolkDoc* list);
int32_t NOLKFieldLabelsPrevI(NolkDoc* list);
int32_t NOLKGlobalDocPrevI(NolkDoc* list);
int32_t NOLKGlobalFieldLabelsPrevI(NolkDoc* list);
int32_t NOLKValueLabelsLastI(NolkDoc* list);
int32_t NOLKFieldLabelsLastI(NolkDoc* list);
int32_t NOLKGlobalDocLastI(NolkDoc* list);
int32_t NOLKGlobalFieldLabelsLastI(NolkDoc* list);
void NOLKValueLabelsClose(NolkDoc* list);
void NOLKFieldLabelsClose(NolkDoc* list);
void NOLKGlobalDocClose(NolkDoc* list);
void NOLKGlobalFieldLabelsClose(NolkDoc* list);
int32_t NOLKDocFirstLN(NolkDoc* doc);
int32_t NOLKDocNextLN(NolkDoc* doc);
int32_t NOLKDocPrevLN(NolkDoc* doc);
int32_t NOLKDocLastLN(NolkDoc* doc);
int16_t NOLKDocLineIsFound(NolkDoc* doc, int32_t l);
int32_t NOLKDocFoundCount(NolkDoc* doc);
NolkDocTokens* NOLKDocTokens(NolkDoc* doc);

/* The outline of a set (the set, its documents as its .ACF files arrange them, its dats) written
   to a new temporary text file that belongs to the caller; its path goes into the buffer (256
   characters). NOLKDocOutline brings the document outline file (.ocf) beside the set file up to
   date. */
int16_t NOLKOutlineVB(NolkSet* set, char* buffer);
int16_t NOLKOutline(NolkSet* set, char* buffer);
int16_t NOLKDocOutline(NolkSet* set);

/* Queries (result slot 1) and view selections (result slot 0): a record expression, or one
   condition on a key field (operator 1 "=", 2 "<", 3 "<=", 4 ">=", 5 ">", 6 "!=", codes joined by
   "|" and "&"), evaluated into the slot; combine 0 replaces the slot's result, 8 intersects, 9
   unites, 10 takes the symmetric difference. A query is restricted to the open view selection.
   Errors are warnings and a 0 return. Walks give 1-based record numbers. */
int NOLKQueryOpen(NolkDat* dat, const char* text, int checkOnly);
int NOLKQueryMod(NolkDat* dat, const char* text, int combine);
/* A comparison or range on an amount may take in records that hold the field's missing code
   ("HHINCOME>=500000" takes in those coded 999999999, "Not stated"). Of the records that the last
   selection into result slot `slot` (0 the view selection, 1 the query) selected, those holding
   the missing code of the i-th (from 0) numeric field that one of its comparisons or ranges other
   than "=" named: their number, with the field's index in *field and its missing code, without
   the blanks around it, in `code` (`size` bytes with the end). 0 past the last such field. */
int32_t NOLKSelectionMissingTaken(NolkDat* dat, int16_t slot, int32_t i, int16_t* field, char* code, int32_t size);
int NOLKQueryIthFC(NolkDat* dat, int field, int subscript, int op, const char* codes, int combine);
void NOLKQueryClose(NolkDat* dat);
int32_t NOLKQueryCount(NolkDat* dat);
double NOLKQueryCountWeighted(NolkDat* dat);
int32_t NOLKQueryFirst(NolkDat* dat); /* 0 when none */
int32_t NOLKQueryLast(NolkDat* dat);  /* 0 when none */
int32_t NOLKQueryNext(NolkDat* dat);  /* -1 past the last */
int32_t NOLKQueryPrev(NolkDat* dat);  /* 0 before the first */
/* Counts n queries at once: for each text, counts[i] (NOLKQueryCount after NOLKQueryOpen, -1
   when the query is refused) and weighted[i] (NOLKQueryCountWeighted). When the dat's chosen
   weights do not fit in memory they are read once for all the texts rather than once for each.
   The query is empty afterwards. 1 when every text was counted or refused on its own (n <= 0
   included); 0 when nothing was counted: for a null dat (warning 13392; counts and weighted are
   not written), or when no memory is left for the window of weights that the texts share
   (warning 2304 "Out of memory..."; every counts[i] is -1 and weighted[i] 0). */
int NOLKQueryCountBatch(NolkDat* dat, int32_t n, const char* const* texts, int32_t* counts,
                        double* weighted);
/* Whether the records holding each of n codes of a key field (field index from 0, subscript 0
   for none; each code as "FIELD=code" takes it) meet each of m record expressions, told from the
   codes alone: met[j * n + i] for code i and expression j is 1 when every such record meets it, 0
   when none does, -1 when the codes do not tell (the expression is not one comparison of the same
   field and subscript, the field repeats, the code is not a single plain code). The query is
   untouched. 1, or 0 when an expression does not read (after its warning) or the dat is null. */
/* The statistics of a number of each record over the records that each of n record expressions
   selects (as NOLKQueryCountBatch counts them), weighted by the dat's chosen weight: values[r - 1]
   is record r's number (`count` of them), a NaN leaving the record out. For text i, stats[i].used
   is the records used (-1 when the text is refused), weights the sum of their weights (their number
   without a weight), weighted the sum of weight times number (both infinite when a weight is -1.0),
   least and greatest their smallest and largest number (0 when none is used). The query is empty
   afterwards. 1, or 0 for a null dat (warning 13392; stats not written). */
typedef struct NolkCellStats {
  int32_t used;
  double weights, weighted, least, greatest;
} NolkCellStats;
int NOLKQueryStatBatch(NolkDat* dat, int32_t n, const char* const* texts, const double* values, int32_t count,
                       NolkCellStats* stats);
/* The same with the numbers in four bytes a record: values[r - 1] stands for values[r - 1] / 10^decimals
   (decimals from 0 to 9, the quotient correctly rounded as a double), INT32_MIN for a record left
   out; the statistics are those of NOLKQueryStatBatch given those quotients, to the last bit. 0
   also for decimals out of range (stats not written). */
int NOLKQueryStatBatchNarrow(NolkDat* dat, int32_t n, const char* const* texts, const int32_t* values,
                             int32_t decimals, int32_t count, NolkCellStats* stats);
int NOLKQueryCodesMeet(NolkDat* dat, int16_t field, int16_t subscript, int32_t m, const char* const* texts,
                       int32_t n, const char* const* codes, int8_t* met);
/* Cross counts: the cells of several tables of categories counted together in one pass over the
   dat's records. Each variable is a list of categories, each a record expression (a null text: a
   category nobody counts). A table crosses some of the variables (`which`, each at most once); its
   cell for categories c[0..k-1] is at index ((c[0] * n[1] + c[1]) * n[2] + c[2]) ... (n[i] the
   category count of variable which[i]; one cell for a table of no variable) and holds what
   NOLKQueryCount and NOLKQueryCountWeighted give after NOLKQueryOpen of the text
   "(selection) and <category c[0]> and <category c[1]> ..." (without the selection part when the
   selection is null or empty): the same records, their weights added in the same order, so the
   same numbers to the last bit.
   A table may also gather statistics of a value of its records (`column` >= 0, `stats` room for
   its cells): `values` is then asked, page by page of records in ascending order, for the values
   of column `column` of the records [first, first + count) (record numbers from 1) whose bits are
   set in `wanted` (record first + j is bit j % 32 of wanted[j / 32]); it writes values[j] and sets
   bit j of `used` (cleared by the caller) for each value that counts, leaves the bit clear for a
   record left out (a missing code), and returns 1, or 0 to give the whole count up. It may read the
   dat's records (NOLKDatRecord) and calls nothing else of the engine. Each cell's statistic takes
   the records of the cell whose value counts: their number, the sum of their weights (1 each
   without a weight), the sum of weight times value, both in record order, and the least and
   greatest value (both 0 when no value counts). A weight of -1.0 makes both sums of its cell
   infinite, as it makes a weighted count infinite. A table with statistics may leave `counts` and
   `weighted` null (both): it then takes its statistics alone.
   1 when every cell was counted; 0 when the cells are to be counted one by one instead (nothing
   written is to be used): a text the language refuses (after its warning), a view selection, a
   selection by random draws over a dat too large to be walked in one piece, weights the .AUX does
   not hold, a set file that cannot be read, memory, tables larger than their categories allow.
   The query is empty afterwards. */
typedef struct NolkCrossVariable {
  int32_t categories;
  const char* const* texts;
} NolkCrossVariable;
typedef struct NolkCrossStat {
  int32_t used;
  double sumWeights, sumProducts, least, greatest;
} NolkCrossStat;
typedef struct NolkCrossTable {
  int32_t variables;
  const int32_t* which;
  int32_t* counts;
  double* weighted;
  int32_t column; /* -1: no statistics */
  NolkCrossStat* stats;
  int32_t noExtremes; /* non-zero: the statistics leave least and greatest out (0) */
  /* Instead of asking `values`: the value of every record of the dat at hand, record r's at
     numbers[r - 1] (`numberCount` of them, a record past them left out), NaN for a record left
     out. Null: `values` is asked. */
  const double* numbers;
  int32_t numberCount;
  /* With `numbers`, optionally: bit (r - 1) mod 32 of word (r - 1) / 32 set exactly where
     numbers[r - 1] is no NaN, (numberCount + 31) / 32 words: records left out are then passed over
     without looking at their numbers. Null: each number is looked at. */
  const uint32_t* numbersCounted;
  /* Instead of `numbers` (then null): the same numbers in four bytes a record, record r's
     narrowNumbers[r - 1] standing for narrowNumbers[r - 1] / 10^narrowDecimals (decimals from 0 to
     9, the quotient correctly rounded as a double) and INT32_MIN for a record left out; with
     `numberCount` and, optionally, `numbersCounted` as for `numbers`. The cells are those of
     `numbers` holding those quotients, to the last bit. */
  const int32_t* narrowNumbers;
  int32_t narrowDecimals;
  /* Optionally, for a table of counts: the cell of each record it counts, record r's written at
     cellOfRecord[r - 1] (`cellOfRecordCount` of them); the other records' are left as they were.
     A table whose categories share records has no one cell a record: the count is then 0.
     `cellsRepeatable` is set to 1 when the selection and the categories take the same records at
     every count (none drawn at random), else 0. */
  int32_t* cellOfRecord;
  int32_t cellOfRecordCount;
  int32_t cellsRepeatable;
} NolkCrossTable;
typedef int (*NolkCrossValues)(void* context, int32_t column, int32_t first, int32_t count,
                               const uint32_t* wanted, double* values, uint32_t* used);
/* The set's memory budget in bytes (what its caches and kept numberings may take); 0 for null. */
int64_t NOLKMemoryBudget(NolkSet* set);
/* The budget a set opened from now on takes: the one set by NOLKSetDefaultMemoryBudget, else the
   machine's share (a quarter of the memory this process may use, the physical memory bounded by
   its cgroup's limit, from 64 MB to 32 GB). */
int64_t NOLKDefaultMemoryBudget(void);
int64_t NOLKMachineMemoryBudget(void);
/* Sets the budget of the sets opened from now on (0: the machine's share); the one set before
   (0 for none). Sets open now keep theirs. */
int64_t NOLKSetDefaultMemoryBudget(int64_t bytes);
int NOLKQueryCrossCount(NolkDat* dat, const char* selection, int32_t nvars, const NolkCrossVariable* vars,
                        int32_t ntables, NolkCrossTable* tables, NolkCrossValues values, void* context);
/* The same, asking `poll` (from the calling thread, every 20 ms or so) whether to go on, with the
   records counted so far and all the dat's records: 0 stops the count, which then returns 0. The
   records are counted on the processors the process may use (its affinity and its cgroup's CPU
   quota; NOLK_THREADS, when set, says how many threads); `values` is asked by one thread at a
   time, from any of them. */
typedef int (*NolkCrossPoll)(void* context, int64_t done, int64_t total);
int NOLKQueryCrossCountPolled(NolkDat* dat, const char* selection, int32_t nvars, const NolkCrossVariable* vars,
                              int32_t ntables, NolkCrossTable* tables, NolkCrossValues values, NolkCrossPoll poll,
                              void* context);
/* The same, `values` asked by several of the threads at once, each for pages of records of its
   own: it must not read the dat's records through the engine's reader (NOLKDatRecord), but by
   means that several threads may use together. */
int NOLKQueryCrossCountTogether(NolkDat* dat, const char* selection, int32_t nvars, const NolkCrossVariable* vars,
                                int32_t ntables, NolkCrossTable* tables, NolkCrossValues values, NolkCrossPoll poll,
                                void* context);
int NOLKViewSelOpen(NolkDat* dat, const char* text);
int NOLKViewSelMod(NolkDat* dat, const char* text, int combine);
int NOLKViewSelIthFC(NolkDat* dat, int16_t field, int subscript, int op, const char* codes,
                     int combine);
void NOLKViewSelClose(NolkDat* dat); /* drops the cursor; the result and its count stay */
int NOLKViewSelIsOpen(NolkDat* dat);
int32_t NOLKViewSelCount(NolkDat* dat);
double NOLKViewSelCountWeighted(NolkDat* dat);
char* NOLKViewSelFields(NolkDat* dat); /* the fields named in the view selection, "," between */
int32_t NOLKViewSelFirst(NolkDat* dat); /* -1 when none */
int32_t NOLKViewSelLast(NolkDat* dat);
int32_t NOLKViewSelNext(NolkDat* dat);
int32_t NOLKViewSelPrev(NolkDat* dat);
/* Recodes of a dat: a name (at most 15 characters, no field's name), a label, a base field and
   category lines, each a condition appended to the base field's name (or "@" and a whole record
   expression), optionally a tab and the category's label. Recode i counts from the newest. */
typedef struct NolkRecode NolkRecode;
int32_t NOLKRecodeAdd(NolkDat* dat, const char* name, const char* label, const char* field,
                      const char* categories);
NolkRecode* NOLKRecodeFind(NolkDat* dat, const char* name);
int32_t NOLKRecodeDelete(NolkDat* dat, const char* name);
void NOLKRecodeDeleteAll(NolkDat* dat);
int32_t NOLKRecodeCount(NolkDat* dat);
char* NOLKIthRecodeName(NolkDat* dat, int32_t i);
char* NOLKIthRecodeLabel(NolkDat* dat, int32_t i);
char* NOLKIthRecodeFieldName(NolkDat* dat, int32_t i);
int32_t NOLKRecodeCategoryCount(NolkRecode* recode);
char* NOLKRecodeLabel(NolkRecode* recode);
char* NOLKRecodeIthLabel(NolkRecode* recode, int32_t i);
char* NOLKRecodeIthExpression(NolkRecode* recode, int32_t i);
char* NOLKRecodeIthCategoryJth(NolkDat* dat, int32_t i, int32_t j);
#ifdef __cplusplus
}
#endif

#endif
