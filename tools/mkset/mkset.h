// mkset: writes one logical description of a set in the set's own binary formats (version 1 or 2),
// for tests and for the demo set. It shares no code with the engine, so the engine is checked
// against an independent writer. It also damages files on purpose (the corruptor) for the
// robustness tests.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mkset {

// A description error (bad description text, a name that does not fit its record, ...). Bytes
// that a terminal would not show as themselves (control characters, bytes above 0x7E) are written
// as \xHH, so a damaged description cannot garble the message.
struct Error : std::runtime_error {
  explicit Error(const std::string& what) : std::runtime_error(printable(what)) {}
  static std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
      if (c >= 0x20 && c < 0x7F) {
        out += char(c);
      } else {
        const char* hex = "0123456789ABCDEF";
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    return out;
  }
};

struct ValueLabel {
  std::string code;   // as text; number fields store it in their type's form
  std::string label;
};

// How survey data fills a field: the first rule whose conditions all hold draws one of its items,
// by weight. An item is a record text, or a range of whole numbers drawn evenly.
struct DrawItem {
  std::string code;         // when not a range
  bool range = false;
  int64_t low = 0, high = 0;
  double weight = 1;
};
struct DrawCondition {
  std::string field;  // a field of the same record, filled before this one
  std::string op;     // < <= = != >= >
  double value = 0;
};
struct DrawRule {
  std::vector<DrawCondition> when;
  std::vector<DrawItem> items;
};

// How a field of a survey dat follows from others once the records and weights are made (see
// applyDesignRules): a replicate weight from the full-sample weight, a cluster (PSU) number from
// runs of another field's values, a stratum number from runs of clusters, or the number of clusters
// of a stratum's population.
struct DesignRule {
  enum class Kind { None, Replicate, Cluster, Strata, Fpc };
  Kind kind = Kind::None;
  // Replicate: the full-sample weight; Cluster: the field whose runs of equal values are the
  // units; Strata: the cluster field; Fpc: the strata field.
  std::string of;
  std::string cluster;               // Fpc: the cluster field
  std::string method;                // Replicate: "sdr" or "jk1"
  int replicate = 0, replicates = 0; // Replicate: r (from 1) of R
  int size = 0;                      // Cluster: units a cluster; Strata: clusters a stratum
  double fraction = 0;               // Fpc: the sampling fraction of clusters, in (0, 1]
};

struct Field {
  std::string name;
  std::string label;
  int16_t start = 1;
  int16_t length = 1;
  uint8_t type = 1;      // 1 string, 2 long, 3 double
  int8_t implied = 0;    // implied decimals
  // Flag byte A (AltMiss follows `missing`).
  bool hidden = false, distinct = false, indexed = false, huge = false, rateWeight = false,
       depWeight = false;
  // Flag byte B (ValuesExist follows `values`).
  bool compressed = false, ignore = false, fixed = false, key = false, freeText = false,
       few = false, weighted = false;
  uint8_t pk = 0;
  uint8_t lastOccurrence = 0;  // occurrences - 1 of a repeating group
  uint8_t group = 0;           // repeating group number, 0 for none
  int16_t stride = 0;          // bytes between two occurrences
  int32_t codeCount = 0;
  uint8_t valueWidth = 0;
  std::vector<ValueLabel> values;
  // The index of an earlier field of the same dat whose value list this field shares: the list is
  // written once and both fields name its location (`values` says what it holds, as for the first).
  int sharesValuesOf = -1;
  std::vector<std::string> depGroup;   // members of a dependent-weight group (sets depWeight)
  std::optional<std::string> missing;  // alternate missing value, blank-padded to the length
  std::vector<double> weights;         // a Weighted field: one weight per record of its dat
  std::vector<DrawRule> draws;         // survey data: how the field is drawn
  DesignRule rule;                     // survey design: filled from other fields, not drawn
  // Key fields: a value held by at least this many records gets a record map in the index, as a
  // Few field's values do (0: only Few fields get maps).
  int32_t mapFrom = 0;
  // Raw bits or-ed into the stored flag bytes, for records no ordinary description makes.
  uint8_t extraFlagsA = 0, extraFlagsB = 0;
};

struct Dat {
  std::string name;
  std::string label;
  int16_t indexNumber = 0;  // 0: position in the set + 1
  int16_t popNumber = 0;
  uint16_t recordLength = 0;  // 0: the end column of the last field
  int32_t recordCount = 0;
  bool variable = false, hasWeights = false, popFile = false, compressed = false;
  bool rateWeight = false, depWeight = false, forcedWeight = false;
  uint8_t hierLevel = 0;
  std::array<int16_t, 8> keys{};  // field index of the key of levels 1 to 8
  int32_t rateSuppress = 0;
  std::optional<std::string> dataPath;  // its line of the .pth file
  uint8_t extraFlagsA = 0;              // raw bits or-ed into flag byte A
  std::vector<Field> fields;
  // The dat's records as text. When given, the writer writes the data files in the storage that
  // `variable` and `compressed` choose (fixed-length otherwise), and the record count defaults to
  // their number. A record shorter than the record length is padded with blanks.
  std::optional<std::vector<std::string>> records;
  // Records made on the fly for large dats: record n (from 1) of `recordCount`; used when
  // `records` is not given.
  std::function<std::string(int32_t)> recordMaker;
  bool crlf = false;  // a variable-length data file with CR LF line ends
  // Survey data (see makeSurveyData): records drawn by the fields' rules from `surveySeed`; with a
  // parent, each parent record is followed by as many records as its `countField` says.
  struct Survey {
    uint32_t seed = 0;
    std::string parent, countField;  // both empty for a dat of its own
  };
  std::optional<Survey> survey;

  bool hasData() const { return records.has_value() || bool(recordMaker); }
  int32_t storedRecordCount() const {
    return records && !recordCount ? int32_t(records->size()) : recordCount;
  }

  int fieldIndex(const std::string& name) const;  // -1 when there is none
};

// A record map of the dat at index `dat` of the set: the records (from 1) whose bits are set.
struct RecordMap {
  int dat = 0;
  std::vector<int32_t> records;
};

// A document published with the set: a text file of CR LF lines and its .bcf control file (page
// and line tables), its entry and words in the value index and its label in the .FDC.
struct Document {
  std::string name;   // file name as the index holds it (at most 15 characters)
  std::string label;
  int16_t number = 0;  // k: its words lie under index number 10n + 2 + k; 0: position + 1
  std::vector<std::vector<std::string>> pages;  // the lines of each page
  bool lastLineEnd = true;  // false: the last line has no CR LF
  // Where the text and the .bcf go: a directory relative to the set's (or absolute); empty: the
  // set's own directory.
  std::string directory;
  // A document found only through the set's .dcf: the path its .dcf line names (as written, "\"
  // and a drive letter allowed), and where the text file is written (relative to the set's
  // directory, or absolute). Its .bcf stays in `directory`.
  std::optional<std::string> listed;
  std::string textAt;
};

// One .ACF document outline file: a title line, a blank line, the entry count, the labels, then
// the names (":FILE" names a nested outline file). Labels and names are written as given.
struct OutlineEntry {
  std::string label, name;
};
struct Outline {
  std::string file;  // file name, e.g. DEMO1.ACF
  std::string title;
  std::vector<OutlineEntry> entries;
  std::optional<int> announced;  // the count line; default the number of entries
  std::string directory;         // relative to the set's directory; empty: the set's own
};

struct Set {
  std::string name;      // header name: base name of the .FDC and .AUX
  std::string fileName;  // base name of the set file (.SET, .pth); empty: the header name
  std::string label;
  uint8_t minor = 0;
  int16_t docCount = 0;
  int16_t hierMax = -1;                 // -1: the highest hierarchy level of the dats
  std::optional<int16_t> datCount;      // header dat count; default the number of dats
  bool mapsCompressed = false;
  uint8_t extraFlags = 0;               // raw bits or-ed into the stored set flags
  std::optional<std::string> nolkSys;   // text of nolk.sys in the set's directory
  std::vector<Dat> dats;
  std::vector<RecordMap> maps;        // written in this order to the record-map file
  std::vector<Document> documents;
  std::vector<Outline> outlines;
  std::string dcfDirectory;  // where the .dcf goes (relative to the set's directory)
  // Word entries of the label lists in the value index: each dat's field labels, each field's
  // value labels and the set's field labels (documents always get theirs).
  bool wordIndex = false;

  // Design files written beside the set: each holds the sampling designs of the dats named, as
  // their design rules make them.
  struct DesignFile {
    std::string file;
    std::vector<std::string> dats;
  };
  std::vector<DesignFile> designFiles;

  std::string setFileName() const { return fileName.empty() ? name : fileName; }
};

enum class Version { V2, V1, V1_1 };

struct Options {
  Version version = Version::V2;
  bool upperCaseNames = false;  // every file name in upper case, as published discs have them
  bool crlf = false;            // CR LF line ends in the text components (.pth)
};

// Where the writer put things, so tests can aim the corruptor at a count or an offset.
struct Placement {
  std::string setPath, fdcPath, auxPath, pthPath, nolkSysPath;
  int headerSize = 0, datRecordSize = 0, fieldRecordSize = 0, labelSize = 0;
  struct FieldPlace {
    int32_t record = 0;         // offset of the field record in the .FDC
    int32_t valueLocation = 0;  // value list or group in the .FDC
    int32_t auxLocation = 0;    // missing value in the .FDC, or weights in the .AUX
  };
  struct DatPlace {
    int32_t record = 0;        // offset of the dat record in the set file
    int32_t fieldRecords = 0;  // in the .FDC
    int32_t labels = 0;        // in the .FDC
    std::vector<FieldPlace> fields;
    // Data files, when the dat has records: the data file (fixed and variable), the offsets file
    // (variable), the block index and compressed blocks (compressed).
    std::string dataPath, rcfPath, ccfPath, cmpPath;
  };
  std::vector<DatPlace> dats;
  // The record-map file (.MAP), or its compressed form (.cmc and .cpm), and the base offset of
  // each map of the description (uncompressed offsets, as the value index names them).
  std::string mapPath, cmcPath, cpmPath;
  std::vector<int32_t> mapBases;
  // Documents, in the order of the description: text and control files; the .dcf; the .ACF
  // files; where the document labels begin in the .FDC.
  std::vector<std::string> docPaths, bcfPaths, outlinePaths;
  std::string dcfPath;
  int32_t docLabels = 0;
  std::vector<std::string> designPaths;  // in the order of the description
};

// Offsets of items inside the stored records, by version, for the corruptor.
struct RecordOffsets {
  int datFieldCount, datRecordCount, datFieldRecords, datLabels, datName;
  int fieldStart, fieldLength, fieldAuxLocation, fieldValueCount, fieldValueLocation;
  int headerDatCount;
};
RecordOffsets offsets(Version version);

// The record length the writer stores: the dat's own, or the end column of its last field.
uint16_t recordLength(const Dat& dat);

// Writes the dat's data files beside the set in `directory` (data file: its .pth path when it is
// absolute, else `directory` and the path's last component or the dat name); notes them in `place`.
void writeData(const Dat& dat, uint16_t recordLength, const std::string& directory,
               Placement::DatPlace& place);

// The document labels as the .FDC holds them (in the order of the documents' index entries), and
// the document files: texts, .bcf, .dcf and .ACF files, under `directory`. `write` calls both.
std::string documentLabels(const Set& set, Version version);
void writeDocuments(const Set& set, const std::string& directory, const Options& options,
                    Placement& placement);

// Lays out record maps one after another, in the set version's page form, and writes them as the
// record-map file of a set, plainly or compressed. Every set gets one, so that it opens with maps.
class MapWriter {
 public:
  explicit MapWriter(Version version);
  // Adds a map over `recordCount` records; returns its base offset.
  int32_t add(int32_t recordCount, const std::vector<int32_t>& records);
  // Writes the .MAP beside the set file, or the .cmc and .cpm when `compressed` (.CMC and .CPM
  // with `upperCase`).
  void write(const std::string& setPath, bool compressed, bool upperCase, Placement& placement) const;
  const std::string& image() const { return image_; }
  int32_t recordsPerPage() const;
  int32_t pageSize() const;

 private:
  bool v1_;
  std::string image_;
};

// Writes the set into `directory` (created when missing). Throws Error on a description that the
// formats cannot hold.
Placement write(const Set& set, const std::string& directory, const Options& options = {});

// The text description (the language is described in text.cpp; tools/demo/demo.set.txt is an
// example).
Set parse(const std::string& text);
Set parseFile(const std::string& path);

// The path with the extension of its last component (everything from its first ".") replaced by
// `extension`, which begins with its ".".
std::string replaceExtension(const std::string& path, const std::string& extension);

// A deterministic record for the dat's layout: every occurrence of every field gets one of its
// value codes (right-aligned) when it has value labels, else digits (number fields) or letters.
std::string randomRecord(const Dat& dat, uint32_t seed, int32_t n);

// Fills `records` (and `recordCount`) of every dat that has a survey, parents before children:
// - the dat's own key (the key field of its hierarchy level) numbers its records 1, 2, ... within
//   each parent record, or over the whole dat without a parent;
// - a child's keys of the levels above copy its parent record's keys, and the children of one
//   parent record follow each other, in the parent's order;
// - a parent's count field says how many children each record has; when the child gives its
//   record count, counts are moved up or down (within the count field's draws) until they add up
//   to it;
// - other fields take the first of their draw rules that holds; a field without rules takes one of
//   its value codes, or digits (number fields) or letters;
// - each record draws from its own stream of the seed, so the data is the same on every run.
// Throws Error on a survey that cannot be made (an unknown parent or field, counts that cannot add
// up to the record count, a condition on a field drawn later).
void makeSurveyData(Set& set);

// Writes each Weighted field's weights (one per record, given) into the dat's records, as text
// with as many decimals as fit; makeSurveyData does it for the weights it finds.
void putWeights(Dat& dat);

// Fills the fields that have design rules, in field order, in every dat that has records (run
// after makeSurveyData and putWeights; the text parser does both):
// - Replicate r of R by successive difference ("sdr"): record i (from 1, in record order) takes the
//   rows a = (i-1) mod R and b = i mod R of a Hadamard matrix H of order R, and its weight
//   w * (1 + 2^-1.5 * (H[a][r] - H[b][r])), so neighbouring records share a row and the replicates'
//   variance of a total, 4/R * sum (t_r - t)^2, is the successive-difference variance.
// - Replicate r of R by the delete-a-group jackknife ("jk1"): the records fall into R groups of
//   consecutive records as even as can be (record i in group floor((i-1) * R / n)); replicate r
//   weighs its own group 0 and the others w * R / (R - 1).
// - Cluster: consecutive records with the same value of its field are one unit, and every `size`
//   units one cluster, numbered from 1.
// - Strata: every `size` clusters one stratum, numbered from 1; a last stratum of one cluster joins
//   the one before, so every stratum has at least two clusters, and every cluster lies in one
//   stratum.
// - Fpc: the clusters of the record's stratum divided by the fraction, rounded up.
// Throws Error where a rule cannot be kept (an unknown or later field, no Hadamard matrix of the
// order, a cluster in two strata, fewer than two clusters, a number that does not fit).
void applyDesignRules(Set& set);

// The text of a design file of the set: for each dat named, "design <dat>", its weight and its
// replicates or strata, cluster and finite population, as its design rules make them, and
// "confidence 90", with a blank line between two designs.
std::string designFileText(const Set& set, const Set::DesignFile& file);

// A Hadamard matrix of order n (entries +1 and -1, rows orthogonal), built from Sylvester's
// doubling and Paley's construction; empty when the writer knows none of that order.
std::vector<std::vector<int>> hadamard(int n);

// A real number as a field of `length` characters holds it, right-aligned, with as many decimals
// (4 at most, `fewest` at least) as fit; empty when it does not fit.
std::string realText(double value, int length, int fewest = 0);

// Deterministic weights in [low, high], rounded to 4 decimals.
std::vector<double> randomWeights(uint32_t seed, int32_t count, double low, double high);

// The words of a text as the value index keeps them: runs of letters and digits (bytes from 0x80
// count as letters), lower-cased, cut to 15 characters.
std::vector<std::string> indexWords(const std::string& text);

// A codebook document generated from the set's description: every dat with its fields, their
// labels and positions, and every code with its label; one page a dat.
Document codebook(const Set& set, const std::string& name, const std::string& label);

// The corruptor.
void truncateAt(const std::string& path, int64_t size);
void putBytes(const std::string& path, int64_t offset, const std::string& bytes);
void putInt16(const std::string& path, int64_t offset, int16_t value);
void putInt32(const std::string& path, int64_t offset, int32_t value);
void flipBytes(const std::string& path, int64_t offset, int64_t count);  // xor 0xFF
int64_t fileSize(const std::string& path);

}  // namespace mkset
