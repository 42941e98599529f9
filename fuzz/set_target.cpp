// The set target: one component file of a small set is replaced by the input, then the set is
// opened with every component and walked whole. The sets are written by mkset into the scratch
// directory once per process; after each run the replaced file gets its own bytes back.
//
// Input: the first byte chooses the set and the file (modulo their number, in the order below),
// the rest is the file's new content.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "fuzz.h"
#include "mkset.h"
#include "nolk32.h"

namespace nolkfuzz {

namespace {

namespace fs = std::filesystem;

// Households with weights, value labels, a Few field with record maps and missing values; persons
// in a variable-length dat found through the data path list; trips compressed, with a repeating
// group. Small, so that a run opens and walks everything quickly.
const char* const kDescription = R"(
set FZ file FZSET label "Fuzz set" minor 1 words
nolksys "import directory = DATA;\r\n"
dat HOUSE label "Households" level 1 key 1 HHID hasweights data survey 7 records 12
field HHID label "Household" start 1 len 4 type 2 key indexed pk 1
field REGION label "Region" start 5 len 1 type 1 key indexed few
  value 1 "North"
  value 2 "South"
  draw 1 2
field SIZE label "Persons" start 6 len 1 type 2 key indexed
  draw 1-3
field INCOME label "Income" start 7 len 6 type 3 implied 2 key indexed missing "999999"
  draw 100-99999
field WT label "Weight" start 13 len 6 type 3 weights random 3 0.5 2.5
dat PERSON label "Persons" level 2 key 1 HHID key 2 PNUM variable path "C:\\DATA\\PERSON.DAT" data survey 8 parent HOUSE count SIZE
field HHID label "Household" start 1 len 4 type 2 key indexed
field PNUM label "Person" start 5 len 1 type 2 key indexed pk 2
field AGE label "Age" start 6 len 2 type 2 key indexed huge
  value 10 "Ten"
  value 20 "Twenty"
  draw 10 20 30-40
field SEX label "Sex" start 8 len 1 type 1 key indexed hidden
  value M "Male"
  value F "Female"
  draw M F
dat TRIP label "Trips" compressed data random 5 records 25
field MODE label "Mode" start 1 len 2 type 1 key indexed distinct
  value "1" "Car"
field LEG label "Leg" start 3 len 2 type 2 repeat 2 1 3 key
field NOTE label "Note" start 5 len 2 type 1 freetext
document GUIDE.TXT label "User guide" number 1
line "Household survey guide" "Persons living in a household are counted once"
page
line "Region codes: North, South"
document NOTES.TXT label "Notes" number 2 noend
line "Notes of the archive"
codebook BOOK.TXT label "Codebook" number 3
outline FZ1.ACF title "Fuzz documents"
entry "Guides" ":FZ2.ACF"
entry "Notes" "NOTES.TXT"
outline FZ2.ACF title "Guides"
entry "User guide" "GUIDE.TXT"
entry "Codebook" "BOOK.TXT"
)";

struct Variant {
  const char* directory;
  mkset::Version version;
  bool compressedMaps;
};
// Version 2 with plain record maps; version 1 (two index files) with compressed ones.
const Variant kVariants[] = {{"v2", mkset::Version::V2, false}, {"v1", mkset::Version::V1, true}};

struct Component {
  std::string path;
  std::string bytes;  // as written
};

struct Sets {
  std::vector<std::string> setPaths;  // one per variant
  std::vector<std::pair<size_t, Component>> files;  // variant, file
};

const Sets& sets() {
  static const Sets s = [] {
    Sets out;
    for (const Variant& v : kVariants) {
      mkset::Set set = mkset::parse(kDescription);
      set.mapsCompressed = v.compressedMaps;
      std::string dir = scratch() + "/" + v.directory;
      mkset::Placement p = mkset::write(set, dir, {v.version});
      out.setPaths.push_back(p.setPath);
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().string());
      std::sort(names.begin(), names.end());
      for (const std::string& n : names)
        out.files.push_back({out.setPaths.size() - 1, Component{n, readFile(n)}});
    }
    return out;
  }();
  return s;
}

// Bounds on the work of one run, far below what a damaged count claims, so a run costs about the
// same whatever the count says and the fuzzer makes many more of them. Records and lines stay above
// what the set holds; the index walk reads the first entries, their record lists and pages, and
// reaches the rest of the pages from the end and by locating.
constexpr int kEntries = 150;  // index entries forward, each with its record list
constexpr int32_t kRecords = 60;
constexpr int32_t kLines = 80;  // lines of a document
constexpr int kFound = 60;  // labels or documents a search found

void walkIndex(NolkSet* set, int16_t which) {
  NolkIndexEntry e, previous{};
  bool havePrevious = false;
  if (!NOLKIndexFirst(set, which)) return;
  for (int k = 0; k < kEntries && NOLKIndexNext(set, which, &e); ++k) {
    // A record list from a version-2 entry or a version-1 pair.
    NolkRecordList* list = NOLKRLOpen(set, &e, havePrevious ? &previous : nullptr);
    for (int n = 0; list && n < 1000; ++n)
      if (!NOLKRLGet(set, list)) list = nullptr;
    if (list) {  // a list longer than any of the sets holds: finish it so it is freed
      while (NOLKRLGet(set, list)) {
      }
    }
    previous = e;
    havePrevious = true;
  }
  NOLKIndexLast(set, which);
  for (int k = 0; k < 20 && NOLKIndexPrev(set, which, &e); ++k) {
  }
  if (havePrevious) {
    NolkIndexEntry key = previous;
    NOLKIndexLocate(set, which, &key);
    key = previous;
    NOLKIndexCountFF(set, which, &key);
  }
}

void walkField(NolkDat* dat, int16_t i, char* buffer) {
  NOLKIthFieldName(dat, i);
  NOLKIthFieldLabelVB(dat, i, buffer);
  NOLKIthFieldMissingValueVB(dat, i, buffer);
  NOLKIthFieldWeightSum(dat, i);
  NOLKIthFieldCodeCountDistinct(dat, i, 0);
  int32_t values = std::min<int32_t>(NOLKIthFieldValueCount(dat, i), 40);
  for (int32_t j = 0; j < std::max<int32_t>(values, 2); ++j) {
    NOLKIthValueVB(dat, i, j, buffer);
    NOLKIthValueLabelVB(dat, i, j, buffer);
  }
  char text[64] = "12";
  uint8_t value[16] = {};
  if (NOLKIthFieldStr2Val(dat, i, text, value)) NOLKIthFieldVal2Str(dat, i, text, value);
  NolkField* f = NOLKIthFieldOpen(dat, i, 0, 1);
  if (!f) return;
  NOLKFieldLabelVB(f, buffer);
  for (const char* code : {"1", "M", "10", "999999"}) NOLKCodeLabelVB(f, code, buffer);
  int32_t codes = std::min<int32_t>(NOLKFieldCodeCount(f), 100);
  for (int32_t c = 0; c < codes; ++c) NOLKIthCodeVB(f, c, buffer);
  NOLKFieldClose(f);
}

// Walks a list of labels or documents found by a search, both ways.
template <class First, class Next, class Prev>
void walkFound(NolkDoc* list, First first, Next next, Prev prev) {
  int32_t k = first(list);
  for (int n = 0; k >= 0 && n < kFound; ++n) k = next(list);
  k = prev(list);
  for (int n = 0; k >= 0 && n < kFound; ++n) k = prev(list);
}

void walkDat(NolkSet* set, NolkDat* dat, char* buffer) {
  NOLKDatLabelVB(dat, buffer);
  NOLKDatPath(dat);
  NOLKDatSegmentCount(dat);
  int16_t fields = std::min<int16_t>(NOLKDatFieldCount(dat), 40);
  for (int16_t i = 0; i < fields; ++i) walkField(dat, i, buffer);
  int32_t layout = std::min<int32_t>(NOLKLayOutCount(dat), 100);
  for (int16_t i = 0; i < layout; ++i) NOLKIthLayOutNameVB(dat, i, buffer, 1);
  if (NolkNameSeries* names = NOLKSeriesFieldNHOpen(dat, 0xFF)) {
    for (int32_t k = 0; k < NOLKSeriesFieldNHCount(names) && k < 100; ++k)
      NOLKSeriesFieldNHIthNameVB(names, k, buffer);
    NOLKSeriesFieldNHClose(names);
  }
  int32_t records = std::min<int32_t>(NOLKDatRecordCount(dat), kRecords);
  for (int32_t n = -1; n <= records + 1; ++n) NOLKDatRecordVB(dat, n, buffer);
  for (int32_t n = 1; n <= records; n += 7) NOLKDatRecordIsFound(dat, n);
  NOLKFieldNameI(dat, "AGE", nullptr);
  // The label lists that the label search walks.
  if (NolkDoc* list = NOLKFieldLabelsOpen(dat)) {
    NOLKFieldLabelsSearch(list, "region a*e");
    walkFound(list, NOLKFieldLabelsFirstI, NOLKFieldLabelsNextI, NOLKFieldLabelsPrevI);
    NOLKFieldLabelsClose(list);
  }
  if (NolkDoc* list = NOLKValueLabelsOpen(dat, 1)) {
    NOLKValueLabelsSearch(list, "north m*");
    walkFound(list, NOLKValueLabelsFirstI, NOLKValueLabelsNextI, NOLKValueLabelsPrevI);
    NOLKValueLabelsClose(list);
  }
  (void)set;
}

void walkDocuments(NolkSet* set, char* buffer) {
  int16_t docs = std::min<int16_t>(NOLKDocCount(set), 8);
  for (int16_t i = 0; i < docs; ++i) {
    NOLKIthDocNameVB(set, i, buffer);
    NOLKIthDocLabelVB(set, i, buffer);
    NolkDoc* doc = NOLKIthDocOpen(set, i);
    if (!doc) continue;
    int32_t lines = std::min<int32_t>(NOLKDocLineCount(doc), kLines);
    for (int32_t l = 1; l <= lines + 1; ++l) NOLKDocLineVB(doc, l, buffer);
    for (int16_t p = 1; p <= std::min<int16_t>(NOLKDocPageCount(doc), 50) + 1; ++p) NOLKDocTOPLine(doc, p);
    // A plain word, a wildcard and a regular expression.
    NOLKDocSearch(doc, "household N*th [a-z]+ide", 0, 0);
    for (int32_t l = NOLKDocFirstLN(doc), n = 0; l > 0 && n < kLines; ++n) l = NOLKDocNextLN(doc);
    NOLKDocLastLN(doc);
    NOLKDocPrevLN(doc);
    NOLKDocClose(doc);
  }
  if (NolkDoc* doc = NOLKDocOpen(set, "GUIDE.TXT")) NOLKDocClose(doc);
  if (NolkDoc* list = NOLKGlobalDocOpen(set)) {
    NOLKGlobalDocSearch(list, "household north");
    walkFound(list, NOLKGlobalDocFirstI, NOLKGlobalDocNextI, NOLKGlobalDocPrevI);
    NOLKGlobalDocClose(list);
  }
  if (NolkDoc* list = NOLKGlobalFieldLabelsOpen(set)) {
    NOLKGlobalFieldLabelsSearch(list, "hou* age");
    walkFound(list, NOLKGlobalFieldLabelsFirstI, NOLKGlobalFieldLabelsNextI, NOLKGlobalFieldLabelsPrevI);
    NOLKGlobalFieldLabelsClose(list);
  }
  // The outline: a temporary file that belongs to the caller, and the .ocf beside the set file,
  // removed again so that the next run reads the outline files afresh.
  char path[300] = {};
  int16_t n = NOLKOutlineVB(set, path);
  if (n > 0 && n < int16_t(sizeof path)) {
    path[n] = 0;
    ::unlink(path);
  }
  NOLKDocOutline(set);
}

// Removes what a run wrote beside the set (the .ocf), so every run starts from the same files.
// Read with the system's own directory calls: this runs once per input, and should cost little
// beside the run itself.
void removeNewFiles(const Sets& s, size_t variant) {
  static std::vector<std::string> directories, known;  // per variant; names joined by '/'
  if (directories.empty()) {
    for (size_t v = 0; v < s.setPaths.size(); ++v) {
      directories.push_back(fs::path(s.setPaths[v]).parent_path().string());
      std::string names = "/";
      for (const auto& [w, c] : s.files)
        if (w == v) names += fs::path(c.path).filename().string() + "/";
      known.push_back(names);
    }
  }
  DIR* dir = ::opendir(directories[variant].c_str());
  if (!dir) return;
  char name[300];
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
    std::snprintf(name, sizeof name, "/%s/", e->d_name);
    if (known[variant].find(name) != std::string::npos) continue;
    std::snprintf(name, sizeof name, "%s/%s", directories[variant].c_str(), e->d_name);
    ::unlink(name);
  }
  ::closedir(dir);
}

int runSet(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Sets& s = sets();
  const auto& [variant, component] = s.files[data[0] % s.files.size()];
  writeFile(component.path, data + 1, size - 1);
  static char buffer[70000];
  if (NolkSet* set = NOLKOpen(s.setPaths[variant].c_str(), "SrFrArIrMrRDP", 0, 0)) {
    NOLKLabelVB(set, buffer);
    NOLKTopicVB(set, buffer);
    int16_t field = 0;
    NOLKFirstNonIndexedField(set, &field);
    if (NolkMapFile* maps = NOLKMap(set)) NOLKRetrieveMap32(maps);
    int16_t dats = std::min<int16_t>(NOLKDatCount(set), 8);
    for (int16_t k = 0; k < dats; ++k) {
      NOLKIthDatNameVB(set, k, buffer);
      if (NolkDat* dat = NOLKIthDatOpen(set, k)) {
        walkDat(set, dat, buffer);
        NOLKDatClose(dat);
      }
    }
    if (NolkDat* dat = NOLKDatOpen(set, "PERSON")) NOLKDatClose(dat);
    if (NolkDat* dat = NOLKIthDatOpenNumerator(set, 1)) NOLKDatClose(dat);
    walkIndex(set, 0);
    walkIndex(set, 1);
    walkDocuments(set, buffer);
    NOLKClose(set);
  }
  if (NolkSet* set = NOLKReference(s.setPaths[variant].c_str())) {
    if (NolkDat* dat = NOLKIthDatReference(set, 0)) NOLKDatClose(dat);
    NOLKClose(set);
  }
  writeFile(component.path, component.bytes.data(), component.bytes.size());
  removeNewFiles(s, variant);
  return 0;
}

void setSeeds(const std::string& directory) {
  const Sets& s = sets();
  for (size_t k = 0; k < s.files.size(); ++k) {
    std::string input(1, char(k));
    input += s.files[k].second.bytes;
    writeFile(directory + "/set-" + fs::path(s.files[k].second.path).parent_path().filename().string() +
                  "-" + fs::path(s.files[k].second.path).filename().string(),
              input.data(), input.size());
  }
}

}  // namespace

Target setTarget() { return {"set", runSet, setSeeds}; }

// Dat k of the version-2 fuzz set, open with its record maps and records for the life of the
// process (the language targets parse and select for it). Its files are never replaced: they lie
// in a directory of their own.
void* fuzzDat(int k) {
  // Never destroyed: the open set stays reachable until the process ends, so the leak check at
  // exit finds nothing of it.
  static const std::vector<NolkDat*>& dats = *[] {
    auto* out = new std::vector<NolkDat*>;
    mkset::Placement p = mkset::write(mkset::parse(kDescription), scratch() + "/languages");
    NolkSet* set = NOLKOpen(p.setPath.c_str(), "SrFrArIrMrR", 0, 0);
    for (int16_t i = 0; set && i < NOLKDatCount(set); ++i) out->push_back(NOLKIthDatOpen(set, i));
    return out;
  }();
  return k >= 0 && k < int(dats.size()) ? dats[size_t(k)] : nullptr;
}

}  // namespace nolkfuzz
