// The CSV import's target: the input is a CSV file, imported into a set (the reader's two passes,
// the plan of its fields, the set built through the engine) and then read again as a dictionary of
// labels for itself. A damaged file must end in an error message, never a crash, a hang, a read out
// of bounds or memory out of proportion; a set that is made opens, with one record a data line.
#include <cstdlib>
#include <filesystem>

#include "fuzz.h"
#include "importer.h"
#include "nolk32.h"

namespace nolkfuzz {
namespace {

namespace fs = std::filesystem;

int runImport(const uint8_t* data, size_t size) {
  const std::string dir = scratch() + "/import";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  const std::string csv = dir + "/in.csv";
  writeFile(csv, data, size);
  nolkimport::ImportOptions options;
  options.maxCodes = 50;
  nolkimport::ImportResult r = nolkimport::importFile(csv, dir + "/SET", options);
  if (r.ok) {
    NolkSet* set = NOLKOpen(r.setPath.c_str(), "SrFrIrArMrR", 0, 0);
    if (!set) std::abort();
    NolkDat* dat = NOLKIthDatOpen(set, 0);
    if (!dat || NOLKDatRecordCount(dat) != r.records) std::abort();
    NOLKDatClose(dat);
    NOLKClose(set);
  } else if (r.error.empty()) {
    std::abort();  // a failure says what failed
  }
  options.labels = csv;
  options.replace = true;
  nolkimport::importFile(csv, dir + "/SET", options);
  fs::remove_all(dir, ec);
  return 0;
}

void put(const std::string& directory, const std::string& name, const std::string& bytes) {
  writeFile(directory + "/" + name, bytes.data(), bytes.size());
}

void importSeeds(const std::string& directory) {
  put(directory, "plain.csv", "id,sex,age,income,name\n1,1,34,1200.50,Smith\n2,2,,980.25,Jones\n");
  put(directory, "quoted-crlf-bom.csv",
      "\xEF\xBB\xBF" "a;b;c\r\n\"x;y\";\"two\r\nlines\";\"say \"\"hi\"\"\"\r\n1;2;3\r\n");
  put(directory, "cp1252-tab.tsv", "name\tval\n\xC9mile\t1e-300\nZo\xEB\t-0.5\n");
  put(directory, "dictionary-shaped.csv", "field,code,label\nfield,1,One\nfield,label\n");
  put(directory, "extremes.csv", "x,y\n1.7976931348623157e308,2147483647\n5e-324,-2147483648\n,\n");
}

}  // namespace

Target importTarget() { return {"import-csv", runImport, importSeeds}; }

}  // namespace nolkfuzz
