// Every export that takes a handle, given a null one, returns its failure value without reading
// through it, shows no box (NOLKInit alone warns), and leaves the caller's buffers alone. Null texts
// get the same treatment where a caller could plausibly pass one.
#include <cstring>
#include <functional>
#include <vector>

#include "engine.h"
#include "fixture.h"
#include "harness.h"
#include "nolk32.h"

namespace {

// One export called with a null argument, together with the value it must return; warns marks a
// call that is expected to show the "No set pointer" box.
template <typename T>
struct Row {
  const char* name;
  std::function<T()> call;
  T failure;
  bool warns = false;
};

// Only a comparison with nullptr is made, so any object pointer result fits through the conversion
// to const void*.
struct PointerRow {
  const char* name;
  std::function<const void*()> call;
};

// A call that returns nothing, for which only the quiet checks of checkQuiet apply.
struct VoidRow {
  const char* name;
  std::function<void()> call;
};

// Fill byte for buf. A write of this same byte would go unseen, but a write of any other byte,
// such as a string's terminating NUL, is caught.
constexpr char kUntouched = 0x5A;

// Every test runs a table of calls against shared state: buf and out are what a call could write
// through, and sink records each box shown. checkQuiet resets all three between rows.
class NullHandles : public ::testing::Test {
 protected:
  // Refilled before each test; checkQuiet also refills it after a failure, so a row is judged only
  // on its own writes.
  void SetUp() override { std::memset(buf, kUntouched, sizeof buf); }

  // What every call must leave behind: no box unless the export warns, buffers as they were.
  void checkQuiet(const char* name, bool warns) {
    // Many rows run in one test, so the export's name is attached to every failure raised here.
    SCOPED_TRACE(name);
    if (warns) {
      // Message 224 of the engine's module; in these tables only the NOLKInit row sets warns.
      EXPECT_TRUE(harness::hasMessage(sink, nolk::module(), 224, "No set pointer"));
      // Exactly one box: a warning followed by any other prompt still fails.
      EXPECT_EQ(sink.prompts.size(), 1u);
      if (!sink.prompts.empty()) {
        // Guarded, so an empty prompt list gives a failed expectation instead of an out-of-range
        // read.
        EXPECT_EQ(sink.prompts[0].icon, prompt::Icon::Warning);
      }
    } else {
      EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
    }
    // Scans the whole buffer and reports the first changed byte.
    for (std::size_t k = 0; k < sizeof buf; ++k) {
      if (buf[k] != kUntouched) {
        ADD_FAILURE() << "buffer changed at byte " << k;
        // The refill lets the rows that follow start from the fill byte again, so one bad export
        // does not also fail every later row.
        std::memset(buf, kUntouched, sizeof buf);
        break;
      }
    }
    // out is the int16 passed by pointer to exports such as NOLKFirstNonIndexedField,
    // NOLKFieldNameI and NOLKViewPrj; 7 is not the failure value of any row, so a write through it
    // is seen.
    EXPECT_EQ(out, 7);
    // Resetting the sink and out here is what lets all the rows of a table share one fixture.
    sink.clear();
    out = 7;
  }

  // For each row the call is made once, inside EXPECT_EQ, and its result compared exactly with the
  // row's failure value, including the double rows.
  template <typename T>
  void runAll(const std::vector<Row<T>>& rows) {
    for (const Row<T>& row : rows) {
      EXPECT_EQ(row.call(), row.failure) << row.name;
      checkQuiet(row.name, row.warns);
    }
  }
  // Pointer rows have no warns field, so a box from any of them is a failure.
  void runAll(const std::vector<PointerRow>& rows) {
    for (const PointerRow& row : rows) {
      EXPECT_EQ(row.call(), nullptr) << row.name;
      checkQuiet(row.name, false);
    }
  }
  // Closers return nothing, so each row passes when the call returns without a box and without
  // writing to buf or out.
  void runAll(const std::vector<VoidRow>& rows) {
    for (const VoidRow& row : rows) {
      row.call();
      checkQuiet(row.name, false);
    }
  }

  harness::ScriptedSink sink;
  char buf[1024];
  int16_t out = 7;
};

// The lambdas capture by reference so they can hand the fixture's buf and out to the exports that
// write results.
TEST_F(NullHandles, PointerResultsAreNull) {
  // Each lambda returns its own pointer type, and std::function converts it to const void* so that
  // one table holds them all.
  runAll(std::vector<PointerRow>{
      {"NOLKName", [&] { return NOLKName(nullptr); }},
      {"NOLKLabel", [&] { return NOLKLabel(nullptr); }},
      {"NOLKFdcHandle", [&] { return NOLKFdcHandle(nullptr); }},
      {"NOLKIthDatOpen", [&] { return NOLKIthDatOpen(nullptr, 0); }},
      {"NOLKDatOpen", [&] { return NOLKDatOpen(nullptr, "A"); }},
      {"NOLKIthDatReference", [&] { return NOLKIthDatReference(nullptr, 0); }},
      {"NOLKDatReference", [&] { return NOLKDatReference(nullptr, "A"); }},
      {"NOLKIthDatOpenNumerator", [&] { return NOLKIthDatOpenNumerator(nullptr, 0); }},
      {"NOLKDatName", [&] { return NOLKDatName(nullptr); }},
      {"NOLKIthDatName", [&] { return NOLKIthDatName(nullptr, 0); }},
      {"NOLKDatLabel", [&] { return NOLKDatLabel(nullptr); }},
      {"NOLKIthDatLabel", [&] { return NOLKIthDatLabel(nullptr, 0); }},
      {"NOLKDatPath", [&] { return NOLKDatPath(nullptr); }},
      {"NOLKIthDatPath", [&] { return NOLKIthDatPath(nullptr, 0); }},
      {"NOLKDatError", [&] { return NOLKDatError(nullptr); }},
      {"NOLKIthFieldOpen", [&] { return NOLKIthFieldOpen(nullptr, 0, 0, 0); }},
      {"NOLKFieldOpen", [&] { return NOLKFieldOpen(nullptr, "A", 0); }},
      {"NOLKIthFieldName", [&] { return NOLKIthFieldName(nullptr, 0); }},
      {"NOLKIthFieldLabel", [&] { return NOLKIthFieldLabel(nullptr, 0); }},
      {"NOLKIthFieldMissingValue", [&] { return NOLKIthFieldMissingValue(nullptr, 0); }},
      {"NOLKFieldName", [&] { return NOLKFieldName(nullptr); }},
      {"NOLKFieldLabel", [&] { return NOLKFieldLabel(nullptr); }},
      {"NOLKFieldMissingValue", [&] { return NOLKFieldMissingValue(nullptr); }},
      {"NOLKIthLayOutName", [&] { return NOLKIthLayOutName(nullptr, 0, 0); }},
      {"NOLKSeriesFieldNHOpen", [&] { return NOLKSeriesFieldNHOpen(nullptr, 0); }},
      {"NOLKSeriesFieldNHOpenDependent", [&] { return NOLKSeriesFieldNHOpenDependent(nullptr, 0); }},
      {"NOLKSeriesFieldNHIthName", [&] { return NOLKSeriesFieldNHIthName(nullptr, 0); }},
      {"NOLKDatRecord", [&] { return NOLKDatRecord(nullptr, 0); }},
      {"NOLKDatRecordAZ", [&] { return NOLKDatRecordAZ(nullptr, 0); }},
      {"NOLKCodeLabel", [&] { return NOLKCodeLabel(nullptr, "A"); }},
      {"NOLKIthValue", [&] { return NOLKIthValue(nullptr, 0, 0); }},
      {"NOLKIthValueLabel", [&] { return NOLKIthValueLabel(nullptr, 0, 0); }},
      {"NOLKAux", [&] { return NOLKAux(nullptr); }},
      {"NOLKE32ToVb", [&] { return NOLKE32ToVb(nullptr); }},
      {"NOLKFvToVb", [&] { return NOLKFvToVb(nullptr); }},
      {"NOLKMvToVb", [&] { return NOLKMvToVb(nullptr); }},
      {"NOLKRLOpen", [&] { return NOLKRLOpen(nullptr, nullptr, nullptr); }},
      {"NOLKIthCode", [&] { return NOLKIthCode(nullptr, 0); }},
      {"NOLKMap", [&] { return NOLKMap(nullptr); }},
      {"NOLKRetrieveMap32", [&] { return NOLKRetrieveMap32(nullptr); }},
      {"NOLKRetrieveMap16", [&] { return NOLKRetrieveMap16(nullptr); }},
      {"NOLKDatNew", [&] { return NOLKDatNew(nullptr); }},
      {"NOLKViewPrj", [&] { return NOLKViewPrj(nullptr, 1, &out, 1, &out); }},
      {"NOLKViewPrjProc", [&] { return NOLKViewPrjProc(nullptr, "p", "", 1, &out); }},
      {"NOLKViewPrjExit", [&] { return NOLKViewPrjExit(nullptr, 1, &out); }},
      {"NOLKViewPrjHierGet", [&] { return NOLKViewPrjHierGet(nullptr, "1\t"); }},
      {"NOLKViewPrjHierKey", [&] { return NOLKViewPrjHierKey(nullptr, 0); }},
  });
}

// Most rows fail with 0. NOLKFirstNonIndexedField and NOLKFieldNameI fail with -1 because 0 is a
// real field position for them: lettercase_test has NOLKFieldNameI return 0 for a dat's first
// field.
TEST_F(NullHandles, ShortResultsAreTheirFailureValue) {
  // The only row here with warns set is NOLKInit, which must show one "No set pointer" warning
  // while still returning 0.
  runAll(std::vector<Row<int16_t>>{
      {"NOLKNameVB", [&] { return NOLKNameVB(nullptr, buf); }, 0},
      {"NOLKLabelVB", [&] { return NOLKLabelVB(nullptr, buf); }, 0},
      {"NOLKVersionMajor", [&] { return NOLKVersionMajor(nullptr); }, 0},
      {"NOLKVersionMinor", [&] { return NOLKVersionMinor(nullptr); }, 0},
      {"NOLKDatCount", [&] { return NOLKDatCount(nullptr); }, 0},
      {"NOLKDocCount", [&] { return NOLKDocCount(nullptr); }, 0},
      {"NOLKHierMax", [&] { return NOLKHierMax(nullptr); }, 0},
      {"NOLKMapCompressedB", [&] { return NOLKMapCompressedB(nullptr); }, 0},
      {"NOLKTopic", [&] { return NOLKTopic(nullptr, buf); }, 0},
      {"NOLKTopicVB", [&] { return NOLKTopicVB(nullptr, buf); }, 0},
      {"NOLKFirstNonIndexedField", [&] { return NOLKFirstNonIndexedField(nullptr, &out); }, -1},
      {"NOLKDatNameVB", [&] { return NOLKDatNameVB(nullptr, buf); }, 0},
      {"NOLKFieldNameVB", [&] { return NOLKFieldNameVB(nullptr, buf); }, 0},
      {"NOLKIthDatNameVB", [&] { return NOLKIthDatNameVB(nullptr, 0, buf); }, 0},
      {"NOLKDatLabelVB", [&] { return NOLKDatLabelVB(nullptr, buf); }, 0},
      {"NOLKIthDatLabelVB", [&] { return NOLKIthDatLabelVB(nullptr, 0, buf); }, 0},
      {"NOLKDatRecLen", [&] { return NOLKDatRecLen(nullptr); }, 0},
      {"NOLKIthDatRecLen", [&] { return NOLKIthDatRecLen(nullptr, 0); }, 0},
      {"NOLKDatFieldCount", [&] { return NOLKDatFieldCount(nullptr); }, 0},
      {"NOLKIthDatFieldCount", [&] { return NOLKIthDatFieldCount(nullptr, 0); }, 0},
      {"NOLKDatIndexNumber", [&] { return NOLKDatIndexNumber(nullptr); }, 0},
      {"NOLKDatPopNum", [&] { return NOLKDatPopNum(nullptr); }, 0},
      {"NOLKIthDatPopNum", [&] { return NOLKIthDatPopNum(nullptr, 0); }, 0},
      {"NOLKDatHierLevel", [&] { return NOLKDatHierLevel(nullptr); }, 0},
      {"NOLKFieldValueWidth", [&] { return NOLKFieldValueWidth(nullptr); }, 0},
      {"NOLKIthDatHierLevel", [&] { return NOLKIthDatHierLevel(nullptr, 0); }, 0},
      {"NOLKDatIsVariableB", [&] { return NOLKDatIsVariableB(nullptr); }, 0},
      {"NOLKIthDatIsVariableB", [&] { return NOLKIthDatIsVariableB(nullptr, 0); }, 0},
      {"NOLKDatHasWeightsB", [&] { return NOLKDatHasWeightsB(nullptr); }, 0},
      {"NOLKIthDatHasWeightsB", [&] { return NOLKIthDatHasWeightsB(nullptr, 0); }, 0},
      {"NOLKDatIsPopFileB", [&] { return NOLKDatIsPopFileB(nullptr); }, 0},
      {"NOLKIthDatIsPopFileB", [&] { return NOLKIthDatIsPopFileB(nullptr, 0); }, 0},
      {"NOLKDatCompressedB", [&] { return NOLKDatCompressedB(nullptr); }, 0},
      {"NOLKIthDatCompressedB", [&] { return NOLKIthDatCompressedB(nullptr, 0); }, 0},
      {"NOLKDatRateWeightB", [&] { return NOLKDatRateWeightB(nullptr); }, 0},
      {"NOLKIthDatRateWeightB", [&] { return NOLKIthDatRateWeightB(nullptr, 0); }, 0},
      {"NOLKDatDependentWeightB", [&] { return NOLKDatDependentWeightB(nullptr); }, 0},
      {"NOLKIthDatDependentWeightB", [&] { return NOLKIthDatDependentWeightB(nullptr, 0); }, 0},
      {"NOLKDatForcedWeightB", [&] { return NOLKDatForcedWeightB(nullptr); }, 0},
      {"NOLKIthDatForcedWeightB", [&] { return NOLKIthDatForcedWeightB(nullptr, 0); }, 0},
      {"NOLKDatSetWeight", [&] { return NOLKDatSetWeight(nullptr, 0); }, 0},
      {"NOLKDatRecordIsFound", [&] { return NOLKDatRecordIsFound(nullptr, 0); }, 0},
      {"NOLKFieldNameI", [&] { return NOLKFieldNameI(nullptr, "A", &out); }, -1},
      {"NOLKIthFieldNameVB", [&] { return NOLKIthFieldNameVB(nullptr, 0, buf); }, 0},
      {"NOLKIthFieldLabelVB", [&] { return NOLKIthFieldLabelVB(nullptr, 0, buf); }, 0},
      {"NOLKIthFieldStart", [&] { return NOLKIthFieldStart(nullptr, 0); }, 0},
      {"NOLKIthFieldLen", [&] { return NOLKIthFieldLen(nullptr, 0); }, 0},
      {"NOLKIthFieldStop", [&] { return NOLKIthFieldStop(nullptr, 0); }, 0},
      {"NOLKIthFieldType", [&] { return NOLKIthFieldType(nullptr, 0); }, 0},
      {"NOLKIthFieldImplied", [&] { return NOLKIthFieldImplied(nullptr, 0); }, 0},
      {"NOLKIthFieldPK", [&] { return NOLKIthFieldPK(nullptr, 0); }, 0},
      {"NOLKIthFieldDepGroupCount", [&] { return NOLKIthFieldDepGroupCount(nullptr, 0); }, 0},
      {"NOLKIthFieldValueWidth", [&] { return NOLKIthFieldValueWidth(nullptr, 0); }, 0},
      {"NOLKIthFieldRepeat", [&] { return NOLKIthFieldRepeat(nullptr, 0); }, 0},
      {"NOLKIthFieldRepeatSec", [&] { return NOLKIthFieldRepeatSec(nullptr, 0); }, 0},
      {"NOLKIthFieldRepeatLen", [&] { return NOLKIthFieldRepeatLen(nullptr, 0); }, 0},
      {"NOLKIthFieldRepeatsB", [&] { return NOLKIthFieldRepeatsB(nullptr, 0); }, 0},
      {"NOLKIthFieldHiddenB", [&] { return NOLKIthFieldHiddenB(nullptr, 0); }, 0},
      {"NOLKIthFieldDistinctB", [&] { return NOLKIthFieldDistinctB(nullptr, 0); }, 0},
      {"NOLKIthFieldIndexedB", [&] { return NOLKIthFieldIndexedB(nullptr, 0); }, 0},
      {"NOLKIthFieldHugeB", [&] { return NOLKIthFieldHugeB(nullptr, 0); }, 0},
      {"NOLKIthFieldRateWeightB", [&] { return NOLKIthFieldRateWeightB(nullptr, 0); }, 0},
      {"NOLKIthFieldAltMissB", [&] { return NOLKIthFieldAltMissB(nullptr, 0); }, 0},
      {"NOLKIthFieldMissingB", [&] { return NOLKIthFieldMissingB(nullptr, 0); }, 0},
      {"NOLKIthFieldDepWeightB", [&] { return NOLKIthFieldDepWeightB(nullptr, 0); }, 0},
      {"NOLKIthFieldCompressedB", [&] { return NOLKIthFieldCompressedB(nullptr, 0); }, 0},
      {"NOLKIthFieldValuesExistB", [&] { return NOLKIthFieldValuesExistB(nullptr, 0); }, 0},
      {"NOLKIthFieldIgnoreB", [&] { return NOLKIthFieldIgnoreB(nullptr, 0); }, 0},
      {"NOLKIthFieldFixedB", [&] { return NOLKIthFieldFixedB(nullptr, 0); }, 0},
      {"NOLKIthFieldKeyB", [&] { return NOLKIthFieldKeyB(nullptr, 0); }, 0},
      {"NOLKIthFieldFreeTextB", [&] { return NOLKIthFieldFreeTextB(nullptr, 0); }, 0},
      {"NOLKIthFieldFewB", [&] { return NOLKIthFieldFewB(nullptr, 0); }, 0},
      {"NOLKIthFieldWeightedB", [&] { return NOLKIthFieldWeightedB(nullptr, 0); }, 0},
      {"NOLKIthFieldMissingValueVB", [&] { return NOLKIthFieldMissingValueVB(nullptr, 0, buf); }, 0},
      {"NOLKFieldLabelVB", [&] { return NOLKFieldLabelVB(nullptr, buf); }, 0},
      {"NOLKFieldStart", [&] { return NOLKFieldStart(nullptr); }, 0},
      {"NOLKFieldLen", [&] { return NOLKFieldLen(nullptr); }, 0},
      {"NOLKFieldType", [&] { return NOLKFieldType(nullptr); }, 0},
      {"NOLKFieldImplied", [&] { return NOLKFieldImplied(nullptr); }, 0},
      {"NOLKFieldPK", [&] { return NOLKFieldPK(nullptr); }, 0},
      {"NOLKFieldRepeatsB", [&] { return NOLKFieldRepeatsB(nullptr); }, 0},
      {"NOLKFieldMissingValueVB", [&] { return NOLKFieldMissingValueVB(nullptr, buf); }, 0},
      {"NOLKFieldHiddenB", [&] { return NOLKFieldHiddenB(nullptr); }, 0},
      {"NOLKFieldDistinctB", [&] { return NOLKFieldDistinctB(nullptr); }, 0},
      {"NOLKFieldIndexedB", [&] { return NOLKFieldIndexedB(nullptr); }, 0},
      {"NOLKFieldHugeB", [&] { return NOLKFieldHugeB(nullptr); }, 0},
      {"NOLKFieldRateWeightB", [&] { return NOLKFieldRateWeightB(nullptr); }, 0},
      {"NOLKFieldAltMissB", [&] { return NOLKFieldAltMissB(nullptr); }, 0},
      {"NOLKFieldDepWeightB", [&] { return NOLKFieldDepWeightB(nullptr); }, 0},
      {"NOLKFieldCompressedB", [&] { return NOLKFieldCompressedB(nullptr); }, 0},
      {"NOLKFieldValuesExistB", [&] { return NOLKFieldValuesExistB(nullptr); }, 0},
      {"NOLKFieldIgnoreB", [&] { return NOLKFieldIgnoreB(nullptr); }, 0},
      {"NOLKFieldFixedB", [&] { return NOLKFieldFixedB(nullptr); }, 0},
      {"NOLKFieldKeyB", [&] { return NOLKFieldKeyB(nullptr); }, 0},
      {"NOLKFieldFreeTextB", [&] { return NOLKFieldFreeTextB(nullptr); }, 0},
      {"NOLKFieldFewB", [&] { return NOLKFieldFewB(nullptr); }, 0},
      {"NOLKFieldWeightedB", [&] { return NOLKFieldWeightedB(nullptr); }, 0},
      {"NOLKIthLayOutFieldI", [&] { return NOLKIthLayOutFieldI(nullptr, 0); }, 0},
      {"NOLKIthLayOutStart", [&] { return NOLKIthLayOutStart(nullptr, 0); }, 0},
      {"NOLKIthLayOutEnd", [&] { return NOLKIthLayOutEnd(nullptr, 0); }, 0},
      {"NOLKIthLayOutSubscript", [&] { return NOLKIthLayOutSubscript(nullptr, 0); }, 0},
      {"NOLKIthLayOutNameVB", [&] { return NOLKIthLayOutNameVB(nullptr, 0, buf, 0); }, 0},
      {"NOLKSeriesFieldNHIthNameVB", [&] { return NOLKSeriesFieldNHIthNameVB(nullptr, 0, buf); }, 0},
      {"NOLKSeriesFieldNHIthHandle", [&] { return NOLKSeriesFieldNHIthHandle(nullptr, 0); }, 0},
      {"NOLKDatRecordVB", [&] { return NOLKDatRecordVB(nullptr, 0, buf); }, 0},
      {"NOLKCodeLabelVB", [&] { return NOLKCodeLabelVB(nullptr, "A", buf); }, 0},
      {"NOLKIthValueVB", [&] { return NOLKIthValueVB(nullptr, 0, 0, buf); }, 0},
      {"NOLKIthValueLabelVB", [&] { return NOLKIthValueLabelVB(nullptr, 0, 0, buf); }, 0},
      {"NOLKIndexGlobalDocFile", [&] { return NOLKIndexGlobalDocFile(nullptr); }, 0},
      {"NOLKIndexGlobalFieldLabels", [&] { return NOLKIndexGlobalFieldLabels(nullptr); }, 0},
      {"NOLKIthFieldStr2Val", [&] { return NOLKIthFieldStr2Val(nullptr, 0, "A", buf); }, 0},
      {"NOLKIthFieldVal2Str", [&] { return NOLKIthFieldVal2Str(nullptr, 0, buf, buf); }, 0},
      {"NOLKIthCodeVB", [&] { return NOLKIthCodeVB(nullptr, 0, buf); }, 0},
      {"NOLKIthCodeReal", [&] { double x; return NOLKIthCodeReal(nullptr, 0, &x); }, 0},
      {"NOLKInit", [&] { return NOLKInit(nullptr); }, 0, true},
      {"NOLKPut", [&] { return NOLKPut(nullptr); }, 0},
      {"NOLKHierMaxSet", [&] { return NOLKHierMaxSet(nullptr, 0); }, 0},
      {"NOLKDatNameSet", [&] { return NOLKDatNameSet(nullptr, "A"); }, 0},
      {"NOLKDatIthPKSet", [&] { return NOLKDatIthPKSet(nullptr, 0, 0); }, 0},
      {"NOLKDatRecLenSet", [&] { return NOLKDatRecLenSet(nullptr, 0); }, 0},
      {"NOLKIthDatRecLenSet", [&] { return NOLKIthDatRecLenSet(nullptr, 0, 0); }, 0},
      {"NOLKDatRecordCountSet", [&] { return NOLKDatRecordCountSet(nullptr, 0); }, 0},
      {"NOLKIthDatRecordCountSet", [&] { return NOLKIthDatRecordCountSet(nullptr, 0, 0); }, 0},
      {"NOLKDatHierLevelSet", [&] { return NOLKDatHierLevelSet(nullptr, 0); }, 0},
      {"NOLKIthDatHierLevelSet", [&] { return NOLKIthDatHierLevelSet(nullptr, 0, 0); }, 0},
      {"NOLKIthDatPopNumSet", [&] { return NOLKIthDatPopNumSet(nullptr, 0, 0); }, 0},
      {"NOLKDatRateSuppressSet", [&] { return NOLKDatRateSuppressSet(nullptr, 0); }, 0},
      {"NOLKIthDatRateSuppressSet", [&] { return NOLKIthDatRateSuppressSet(nullptr, 0, 0); }, 0},
      {"NOLKDatHasWeightsBSet", [&] { return NOLKDatHasWeightsBSet(nullptr, 0); }, 0},
      {"NOLKIthDatIsPopFileBSet", [&] { return NOLKIthDatIsPopFileBSet(nullptr, 0, 0); }, 0},
      {"NOLKDatRateWeightBSet", [&] { return NOLKDatRateWeightBSet(nullptr, 0); }, 0},
      {"NOLKDatDependentWeightBSet", [&] { return NOLKDatDependentWeightBSet(nullptr, 0); }, 0},
      {"NOLKDatForcedWeightBSet", [&] { return NOLKDatForcedWeightBSet(nullptr, 0); }, 0},
      {"NOLKIthDatForcedWeightBSet", [&] { return NOLKIthDatForcedWeightBSet(nullptr, 0, 0); }, 0},
      {"NOLKIthFieldNameSet", [&] { return NOLKIthFieldNameSet(nullptr, 0, "A"); }, 0},
      {"NOLKIthFieldImpliedSet", [&] { return NOLKIthFieldImpliedSet(nullptr, 0, 0); }, 0},
      {"NOLKIthFieldStartSet", [&] { return NOLKIthFieldStartSet(nullptr, 0, 0); }, 0},
      {"NOLKIthFieldLenSet", [&] { return NOLKIthFieldLenSet(nullptr, 0, 0); }, 0},
      {"NOLKIthFieldTypeSet", [&] { return NOLKIthFieldTypeSet(nullptr, 0, 0); }, 0},
      {"NOLKIthFieldCodeCountSet", [&] { return NOLKIthFieldCodeCountSet(nullptr, 0, 0); }, 0},
      {"NOLKIthFieldValueLocationSet", [&] { return NOLKIthFieldValueLocationSet(nullptr, 0, 0); }, 0},
      {"NOLKIthFieldValueCountSet", [&] { return NOLKIthFieldValueCountSet(nullptr, 0, 0); }, 0},
      {"NOLKIthFieldValueWidthSet", [&] { return NOLKIthFieldValueWidthSet(nullptr, 0, 0); }, 0},
      {"NOLKIthFieldPKSet", [&] { return NOLKIthFieldPKSet(nullptr, 0, 0); }, 0},
      {"NOLKIthFieldRepeatSet", [&] { return NOLKIthFieldRepeatSet(nullptr, 0, 0); }, 0},
      {"NOLKIthFieldRepeatLenSet", [&] { return NOLKIthFieldRepeatLenSet(nullptr, 0, 0); }, 0},
      {"NOLKIthFieldHiddenBSet", [&] { return NOLKIthFieldHiddenBSet(nullptr, 0, 0); }, 0},
      {"NOLKIthFieldDistinctBSet", [&] { return NOLKIthFieldDistinctBSet(nullptr, 0, 0); }, 0},
      {"NOLKIthFieldIndexedBSet", [&] { return NOLKIthFieldIndexedBSet(nullptr, 0, 0); }, 0},
      {"NOLKIthFieldHugeBSet", [&] { return NOLKIthFieldHugeBSet(nullptr, 0, 0); }, 0},
      {"NOLKIthFieldRateWeightBSet", [&] { return NOLKIthFieldRateWeightBSet(nullptr, 0, 0); }, 0},
      {"NOLKIthFieldValuesExistBSet", [&] { return NOLKIthFieldValuesExistBSet(nullptr, 0, 0); }, 0},
      {"NOLKIthFieldIgnoreBSet", [&] { return NOLKIthFieldIgnoreBSet(nullptr, 0, 0); }, 0},
      {"NOLKIthFieldFixedBSet", [&] { return NOLKIthFieldFixedBSet(nullptr, 0, 0); }, 0},
      {"NOLKIthFieldKeyBSet", [&] { return NOLKIthFieldKeyBSet(nullptr, 0, 0); }, 0},
      {"NOLKIthFieldFreeTextBSet", [&] { return NOLKIthFieldFreeTextBSet(nullptr, 0, 0); }, 0},
      {"NOLKIthFieldFewBSet", [&] { return NOLKIthFieldFewBSet(nullptr, 0, 0); }, 0},
      {"NOLKIthFieldWeightedBSet", [&] { return NOLKIthFieldWeightedBSet(nullptr, 0, 0); }, 0},
      {"NOLKViewPrjOpen", [&] { return NOLKViewPrjOpen(nullptr, "_out 1;"); }, 0},
      {"NOLKViewPrjVB", [&] { return NOLKViewPrjVB(nullptr, 1, buf); }, 0},
      {"NOLKViewPrjProcVB", [&] { return NOLKViewPrjProcVB(nullptr, "p", "", 1, buf); }, 0},
      {"NOLKViewPrjExitVB", [&] { return NOLKViewPrjExitVB(nullptr, 1, buf); }, 0},
      {"NOLKViewPrjIsOpen", [&] { return NOLKViewPrjIsOpen(nullptr); }, 0},
      {"NOLKViewPrjSave", [&] { return NOLKViewPrjSave(nullptr, "/nonexistent/x.prj"); }, 0},
      {"NOLKViewPrjLoad", [&] { return NOLKViewPrjLoad(nullptr, "/nonexistent/x.prj"); }, 0},
  });
}

// Two tables in one test: the int32 rows, then a double row. checkQuiet has already reset the sink
// and out before the second table starts.
TEST_F(NullHandles, LongAndRealResultsAreTheirFailureValue) {
  // All of these fail with 0 except NOLKIthDatMapCreate, whose failure value is -1.
  runAll(std::vector<Row<int32_t>>{
      {"NOLKDatRecordCount", [&] { return NOLKDatRecordCount(nullptr); }, 0},
      {"NOLKIthDatRecordCount", [&] { return NOLKIthDatRecordCount(nullptr, 0); }, 0},
      {"NOLKDatSegmentCount", [&] { return NOLKDatSegmentCount(nullptr); }, 0},
      {"NOLKDatRateSuppress", [&] { return NOLKDatRateSuppress(nullptr); }, 0},
      {"NOLKIthDatRateSuppress", [&] { return NOLKIthDatRateSuppress(nullptr, 0); }, 0},
      {"NOLKDatErrorLine", [&] { return NOLKDatErrorLine(nullptr); }, 0},
      {"NOLKDatErrorOffset", [&] { return NOLKDatErrorOffset(nullptr); }, 0},
      {"NOLKIthFieldCodeCount", [&] { return NOLKIthFieldCodeCount(nullptr, 0); }, 0},
      {"NOLKIthFieldValueCount", [&] { return NOLKIthFieldValueCount(nullptr, 0); }, 0},
      {"NOLKIthFieldRateGroupCount", [&] { return NOLKIthFieldRateGroupCount(nullptr, 0); }, 0},
      {"NOLKIthFieldValueLocation", [&] { return NOLKIthFieldValueLocation(nullptr, 0); }, 0},
      {"NOLKIthFieldDepGroup", [&] { return NOLKIthFieldDepGroup(nullptr, 0); }, 0},
      {"NOLKIthFieldRateGroup", [&] { return NOLKIthFieldRateGroup(nullptr, 0); }, 0},
      {"NOLKIthFieldHVlbRecLen", [&] { return NOLKIthFieldHVlbRecLen(nullptr, 0); }, 0},
      {"NOLKFieldCodeCount", [&] { return NOLKFieldCodeCount(nullptr); }, 0},
      {"NOLKFieldValueCount", [&] { return NOLKFieldValueCount(nullptr); }, 0},
      {"NOLKLayOutCount", [&] { return NOLKLayOutCount(nullptr); }, 0},
      {"NOLKSeriesFieldNHCount", [&] { return NOLKSeriesFieldNHCount(nullptr); }, 0},
      {"NOLKIndexFirst", [&] { return NOLKIndexFirst(nullptr, 0); }, 0},
      {"NOLKIndexLast", [&] { return NOLKIndexLast(nullptr, 0); }, 0},
      {"NOLKIndexNext", [&] { return NOLKIndexNext(nullptr, 0, nullptr); }, 0},
      {"NOLKIndexPrev", [&] { return NOLKIndexPrev(nullptr, 0, nullptr); }, 0},
      {"NOLKIndexLocate", [&] { return NOLKIndexLocate(nullptr, 0, nullptr); }, 0},
      {"NOLKIndexCountFF", [&] { return NOLKIndexCountFF(nullptr, 0, nullptr); }, 0},
      {"NOLKIndexAdd", [&] { return NOLKIndexAdd(nullptr, nullptr, 0); }, 0},
      {"NOLKRLGet", [&] { return NOLKRLGet(nullptr, nullptr); }, 0},
      {"NOLKIthFieldCodeCountDistinct", [&] { return NOLKIthFieldCodeCountDistinct(nullptr, 0, 0); }, 0},
      {"NOLKIthDatMapCreate", [&] { return NOLKIthDatMapCreate(nullptr, 0); }, -1},
  });
  // The weight sum fails with -1.0, which is compared exactly. A real sum, such as HOUSE's 1.5 +
  // 2.25 + 3.0 = 6.75, is never negative in the fixture.
  runAll(std::vector<Row<double>>{
      {"NOLKIthFieldWeightSum", [&] { return NOLKIthFieldWeightSum(nullptr, 0); }, -1.0},
  });
}

// NOLKMapAdd returns nothing, so it joins the closers in being checked only for returning quietly
// on a null handle.
TEST_F(NullHandles, ClosersAndMapAddIgnoreNull) {
  runAll(std::vector<VoidRow>{
      {"NOLKClose", [&] { NOLKClose(nullptr); }},
      {"NOLKDatClose", [&] { NOLKDatClose(nullptr); }},
      {"NOLKFieldClose", [&] { NOLKFieldClose(nullptr); }},
      {"NOLKSeriesFieldNHClose", [&] { NOLKSeriesFieldNHClose(nullptr); }},
      {"NOLKMapAdd", [&] { NOLKMapAdd(nullptr, 0); }},
      {"NOLKViewPrjClose", [&] { NOLKViewPrjClose(nullptr); }},
  });
}

// A valid parent handle with a null child handle, entry or text.
class NullArguments : public NullHandles {
 protected:
  // The base SetUp runs first so buf is filled before anything else. An ASSERT failing here ends
  // SetUp early and the test body is skipped.
  void SetUp() override {
    NullHandles::SetUp();
    placement = mkset::write(fixture::threeDats(), dir.str());
    set = NOLKOpen(placement.setPath.c_str(), "SrFrIrArMr", 0, 0);
    ASSERT_NE(set, nullptr);
    dat = NOLKIthDatOpen(set, 0);
    ASSERT_NE(dat, nullptr);
    // REGION is field 1 of HOUSE, the first dat, and it has code values, so the code-label rows
    // below fail only because of the null text they are given.
    field = NOLKFieldOpen(dat, "REGION", 0);
    ASSERT_NE(field, nullptr);
    // Confirms through the dat that field 1 has values, so a code-label row cannot pass merely
    // because the field has none.
    ASSERT_EQ(NOLKIthFieldValuesExistB(dat, 1), 1);
  }
  // Closes child before parent. If SetUp stopped early, the handles it never set are still null,
  // and the closers accept null, as ClosersAndMapAddIgnoreNull checks.
  void TearDown() override {
    NOLKFieldClose(field);
    NOLKDatClose(dat);
    NOLKClose(set);
  }
  harness::TempDir dir;
  mkset::Placement placement;
  NolkSet* set = nullptr;
  NolkDat* dat = nullptr;
  NolkField* field = nullptr;
};

// The parent handles here are valid and only the child name, key or text is null. NOLKOpen,
// NOLKReference, NOLKNew and the sort-form converters take no handle, so their null path or null
// image is the only argument at fault.
TEST_F(NullArguments, GiveFailureValues) {
  runAll(std::vector<PointerRow>{
      {"NOLKOpen", [&] { return NOLKOpen(nullptr, "SrFr", 0, 0); }},
      {"NOLKReference", [&] { return NOLKReference(nullptr); }},
      {"NOLKNew", [&] { return NOLKNew(nullptr); }},
      {"NOLKDatOpen", [&] { return NOLKDatOpen(set, nullptr); }},
      {"NOLKDatReference", [&] { return NOLKDatReference(set, nullptr); }},
      {"NOLKFieldOpen", [&] { return NOLKFieldOpen(dat, nullptr, 0); }},
      {"NOLKCodeLabel", [&] { return NOLKCodeLabel(field, nullptr); }},
      {"NOLKStrImageFloat2SortForm", [&] { return NOLKStrImageFloat2SortForm(nullptr, 0, 0); }},
      {"NOLKRLOpen", [&] { return NOLKRLOpen(set, nullptr, nullptr); }},
  });
  // Field 1 is REGION, a real field, so the conversions can fail only through their null text.
  runAll(std::vector<Row<int16_t>>{
      {"NOLKFieldNameI", [&] { return NOLKFieldNameI(dat, nullptr, &out); }, -1},
      {"NOLKCodeLabelVB", [&] { return NOLKCodeLabelVB(field, nullptr, buf); }, 0},
      {"NOLKIthFieldStr2Val", [&] { return NOLKIthFieldStr2Val(dat, 1, nullptr, buf); }, 0},
      {"NOLKIthFieldVal2Str", [&] { return NOLKIthFieldVal2Str(dat, 1, buf, nullptr); }, 0},
      {"NOLKNameVB", [&] { return NOLKNameVB(set, nullptr); }, 0},
      {"NOLKLabelVB", [&] { return NOLKLabelVB(set, nullptr); }, 0},
      {"NOLKTopic", [&] { return NOLKTopic(set, nullptr); }, 0},
  });
  // The index and record-list calls get a real set with a null key or list.
  runAll(std::vector<Row<int32_t>>{
      {"NOLKIndexNext", [&] { return NOLKIndexNext(set, 0, nullptr); }, 0},
      {"NOLKIndexPrev", [&] { return NOLKIndexPrev(set, 0, nullptr); }, 0},
      {"NOLKIndexLocate", [&] { return NOLKIndexLocate(set, 0, nullptr); }, 0},
      {"NOLKIndexCountFF", [&] { return NOLKIndexCountFF(set, 0, nullptr); }, 0},
      {"NOLKIndexAdd", [&] { return NOLKIndexAdd(set, nullptr, 0); }, 0},
      {"NOLKRLGet", [&] { return NOLKRLGet(set, nullptr); }, 0},
      {"NOLKSortForm2Int", [&] { return NOLKSortForm2Int(nullptr); }, 0},
  });
  // Here the failure value is 0.0, unlike the -1.0 of NOLKIthFieldWeightSum.
  runAll(std::vector<Row<double>>{
      {"NOLKSortForm2Float", [&] { return NOLKSortForm2Float(nullptr); }, 0.0},
  });
}

// On a dat that can be written, a null name changes nothing, where a real one is stored.
TEST(NullNames, SettersOfABuiltSetWriteNothing) {
  // A test of its own, without the fixture: it starts from a set built by NOLKNew instead of one
  // written by mkset.
  harness::ScriptedSink sink;
  harness::TempDir dir;
  const std::string path = dir.file("ABC.SET"), fdc = dir.file("ABC.FDC");
  // NOLKNew creates the set at this path. The components file is expected beside it as ABC.FDC,
  // taken from the set's name.
  NolkSet* set = NOLKNew(path.c_str());
  ASSERT_NE(set, nullptr);
  NolkDat* dat = NOLKDatNew(set);
  ASSERT_NE(dat, nullptr);
  // Byte-for-byte snapshots of both files, taken before any setter runs.
  const std::string setBefore = harness::readFile(path), fdcBefore = harness::readFile(fdc);
  // A null name returns 0 and leaves both files exactly as they were snapshotted.
  EXPECT_EQ(NOLKDatNameSet(dat, nullptr), 0);
  EXPECT_EQ(NOLKIthFieldNameSet(dat, 0, nullptr), 0);
  EXPECT_EQ(harness::readFile(path), setBefore);
  EXPECT_EQ(harness::readFile(fdc), fdcBefore);
  // The same setters given real names return 1 and change both files. This shows the files stayed
  // the same above because the names were null, not because these setters never write.
  EXPECT_EQ(NOLKDatNameSet(dat, "D"), 1);
  EXPECT_EQ(NOLKIthFieldNameSet(dat, 0, "F"), 1);
  EXPECT_NE(harness::readFile(path), setBefore);
  EXPECT_NE(harness::readFile(fdc), fdcBefore);
  // No box on either path: a null name fails without a message.
  EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
  // The dat is closed before its set, matching the order in which they were opened.
  NOLKDatClose(dat);
  NOLKClose(set);
}

}  // namespace
