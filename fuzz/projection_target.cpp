// The projection targets: a projection text compiled and run on every record of a small dat, and a
// projection file loaded and run the same way. Runs are held to a small budget of operations so a
// program that never ends is a warning, not a hang.
#include <cstring>

#include "fuzz.h"
#include "mkset.h"
#include "nolk32.h"
#include "projection/prj.h"

namespace nolkfuzz {

namespace {

// Persons of two households: keys, text, numbers, a labelled code and a repeating field.
NolkDat* projectionDat() {
  // Built on the first call and kept open for the whole process, never closed. mkset writes a
  // one-dat set into the scratch directory and the set is opened read-only. If the open fails the
  // result is null, so both runners skip compiling but still call the close.
  static NolkDat* dat = [] {
    mkset::Set s;
    s.name = "PFZ";
    mkset::Dat d;
    d.name = "PERSON";
    auto field = [](const char* name, int16_t start, int16_t length, uint8_t type) {
      mkset::Field f;
      f.name = name;
      f.start = start;
      f.length = length;
      f.type = type;
      f.label = std::string("Label of ") + name;
      return f;
    };
    // Columns are 1-based. The first record "  1Ann     1.51 1 2" reads HH "  1", NAME "Ann   ",
    // RATE "  1.5", SEX "1", and R " 1" at 16 with its next occurrence " 2" two columns on.
    d.fields = {field("HH", 1, 3, 2), field("NAME", 4, 6, 1), field("RATE", 10, 5, 3),
                field("SEX", 15, 1, 1), field("R", 16, 2, 2)};
    d.fields[0].key = d.fields[0].indexed = true;
    d.fields[3].values = {{"1", "Male"}, {"2", "Female"}};
    d.fields[4].group = 1;
    d.fields[4].lastOccurrence = 1;
    d.fields[4].stride = 2;
    d.hierLevel = 1;
    d.records = std::vector<std::string>{"  1Ann     1.51 1 2", "  1Bob    -2  2 3 4",
                                         "  2Cy     1e3 3 5 6"};
    s.dats = {d};
    mkset::Placement p = mkset::write(s, scratch() + "/projection");
    NolkSet* set = NOLKOpen(p.setPath.c_str(), "SrFrIrArMrR", 0, 0);
    return set ? NOLKIthDatOpen(set, 0) : nullptr;
  }();
  return dat;
}

void runRecords(NolkDat* dat) {
  // The budget is set before every run, so a program that loops for ever stops within the same
  // bound each time.
  nolk::setProjectionStepLimit(20000);
  // Each of the three records of the dat in turn.
  for (int32_t n = 1; n <= 3; ++n) {
    int16_t length = 0, pieces = 0;
    NOLKViewPrj(dat, n, &length, 1, &pieces);
  }
  int16_t length = 0;
  // Calls the procedure named p, which the second seed program defines.
  NOLKViewPrjProc(dat, "p", "1 2", 1, &length);
  NOLKViewPrjHierGet(dat, "1\t");
  NOLKViewPrjExit(dat, 3, &length);
}

int runText(const uint8_t* data, size_t size) {
  NolkDat* dat = projectionDat();
  std::string text(reinterpret_cast<const char*>(data), size);  // ends with a terminator
  if (dat && NOLKViewPrjOpen(dat, text.c_str())) runRecords(dat);
  // Closed even when the open failed, so the next run starts without the previous program.
  NOLKViewPrjClose(dat);
  return 0;
}

int runFile(const uint8_t* data, size_t size) {
  NolkDat* dat = projectionDat();
  const std::string file = scratch() + "/projection.prj";
  writeFile(file, data, size);
  if (dat && NOLKViewPrjLoad(dat, file.c_str())) runRecords(dat);
  NOLKViewPrjClose(dat);
  return 0;
}

// The seeds cover delimiters, functions and procedures, entry and exit handlers, each loop form,
// binary output, string operators, and arithmetic on negative numbers.
const char* const kPrograms[] = {
    "_delimiter = ','; _recordend = '\\r\\n'; _out HH, NAME, R[2], SEX._code._label;",
    "_func f() _return $1 * $2 + 1; _proc p() _out f($1, 2); p(3); _out f(HH, RATE);",
    "_on _entry n = 0; n++; _if (n > 2) _out 'big'; _else _out n;",
    "_for (i = 0; i < 4; i++) { _if (i == 2) _continue; _out _field(i)._name; }",
    "i = 0; _while (i < 3) { _binary 'bldfs', i, i * 2, 1.5, 2.5, 'x'; i = i + 1; }",
    "_do { _out _str(NAME, 1, 2); a = a || 'x'; } _while (_len(a) < 4)",
    "s = NAME |- ' '; _out s |* 'a*', s |. '[A-Z]..', _log(RATE), _sqrt(-RATE), -2 ^ 0.5;",
    "_on _exit _out 'end'; _func g() { _if ($1 < 1) _return 0; _return 1; } _out g(HH);",
};

void textSeeds(const std::string& directory) {
  int k = 0;
  for (const char* t : kPrograms)
    writeFile(directory + "/program-" + std::to_string(k++), t, std::strlen(t));
}

// Each seed program is compiled for the dat and saved as a projection file. A program that does
// not compile writes nothing and does not advance k, so the file names stay consecutive.
void fileSeeds(const std::string& directory) {
  NolkDat* dat = projectionDat();
  int k = 0;
  for (const char* t : kPrograms) {
    if (dat && NOLKViewPrjOpen(dat, t))
      NOLKViewPrjSave(dat, (directory + "/file-" + std::to_string(k++)).c_str());
  }
  NOLKViewPrjClose(dat);
}

}  // namespace

// The names that NOLK_FUZZ_TARGET and fuzz_seeds look up in the table of targets.
Target projectionTextTarget() { return {"projection", runText, textSeeds}; }
Target projectionFileTarget() { return {"projection-file", runFile, fileSeeds}; }

}  // namespace nolkfuzz
