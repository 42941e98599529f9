// Programs of fields, delimiters and record ends run by moves alone after their first record: their
// outputs must be the operations' outputs to the byte and the piece, whatever the record length
// (records shorter than 16 bytes take the moves field by field, longer ones are shuffled in 16 bytes
// at a time), the fields' lengths (one byte, one over 16, one ending the record) and the output's
// length (one to several 16-byte chunks).
#include <random>

#include "fixture.h"

namespace {

struct Layout {
  int16_t recordLength;
  std::vector<mkset::Field> fields;
};

std::vector<Layout> layouts() {
  using fixture::field;
  return {
      {10, {field("A", 1, 3, 1), field("B", 4, 1, 1), field("C", 5, 6, 1)}},
      {16, {field("A", 1, 7, 1), field("B", 8, 1, 1), field("C", 9, 8, 1)}},
      {26, {field("A", 1, 3, 1), field("B", 4, 17, 1), field("C", 21, 6, 1)}},
      {48, {field("A", 1, 7, 1), field("B", 8, 2, 1), field("C", 10, 1, 1), field("D", 11, 3, 1),
            field("E", 14, 2, 1), field("F", 16, 9, 1), field("G", 25, 4, 1),
            field("H", 29, 20, 1)}},
  };
}

// A program putting out `count` fields of the layout (repeats allowed) with a delimiter of 0 to 3
// bytes or one longer than 16 (16-byte chunks of the output without a field), and now and then a
// record end.
std::string program(const Layout& layout, std::mt19937& random) {
  static const char* const delimiters[] = {"''", "','", "'; '", "\"', '\"", "'-------------------'"};
  std::string text = "_delimiter = " + std::string(delimiters[random() % 5]) + "; ";
  if (random() % 2) text += "_recordend = '\\r\\n'; ";
  text += "_out ";
  const int count = 1 + int(random() % 9);
  for (int k = 0; k < count; ++k)
    text += (k ? ", " : "") + layout.fields[random() % layout.fields.size()].name;
  return text + ";";
}

TEST(FilledOutputs, GiveWhatTheOperationsGiveAtEveryRecordLength) {
  std::mt19937 random(51);
  for (const Layout& layout : layouts()) {
    SCOPED_TRACE(layout.recordLength);
    mkset::Set set;
    set.name = "FILL";
    mkset::Dat d;
    d.name = "D";
    d.fields = layout.fields;
    d.recordLength = layout.recordLength;
    d.records.emplace();
    for (int n = 0; n < 6; ++n) {
      std::string record;
      for (int16_t c = 0; c < layout.recordLength; ++c) record += char('!' + random() % 90);
      d.records->push_back(record);
    }
    set.dats = {d};
    harness::TempDir dir;
    harness::ScriptedSink sink;
    const auto placement = mkset::write(set, dir.str());
    NolkSet* s = NOLKOpen(placement.setPath.c_str(), "SrFrR", 0, 0);
    ASSERT_NE(s, nullptr);
    NolkDat* dat = NOLKDatOpen(s, "D");
    ASSERT_NE(dat, nullptr);
    auto run = [&](int32_t n, int16_t& pieces) {
      int16_t length = -1;
      const char* out = NOLKViewPrj(dat, n, &length, 1, &pieces);
      return out ? std::string(out, size_t(length)) : std::string("(none)");
    };
    for (int k = 0; k < 40; ++k) {
      const std::string text = program(layout, random);
      SCOPED_TRACE(text);
      // Each record's output from the operations: the first run after a compilation.
      std::vector<std::string> expected;
      std::vector<int16_t> expectedPieces;
      for (int32_t n = 1; n <= 6; ++n) {
        ASSERT_EQ(NOLKViewPrjOpen(dat, text.c_str()), 1) << NOLKDatError(dat);
        int16_t pieces = -1;
        expected.push_back(run(n, pieces));
        expectedPieces.push_back(pieces);
      }
      ASSERT_EQ(NOLKViewPrjOpen(dat, text.c_str()), 1);
      for (int32_t n = 1; n <= 6; ++n) {
        int16_t pieces = -1;
        EXPECT_EQ(run(n, pieces), expected[size_t(n - 1)]) << n;
        EXPECT_EQ(pieces, expectedPieces[size_t(n - 1)]) << n;
      }
      const nolk::PrjProgram& p = *nolk::projectionState(dat).program;
      ASSERT_TRUE(p.filled);
      // The plan writes every byte of the output, whatever its buffer held before.
      const std::string garbage(size_t(p.filledLength) + 16, '\x7f');
      for (int32_t n = 1; n <= 6; ++n) {
        nolk::PrjOutput& output = nolk::projectionState(dat).output;
        output.clear();
        output.append(garbage.data(), garbage.size());
        int16_t pieces = -1;
        EXPECT_EQ(run(n, pieces), expected[size_t(n - 1)]) << n;
      }
#if defined(__x86_64__) || defined(__i386__)
      EXPECT_EQ(p.shuffled, layout.recordLength >= 16 && __builtin_cpu_supports("ssse3"));
#endif
    }
    EXPECT_TRUE(sink.prompts.empty()) << sink.lastText();
    NOLKDatClose(dat);
    NOLKClose(s);
  }
}

}  // namespace
