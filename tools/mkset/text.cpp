// The text description language of mkset: one statement a line, each a keyword and its
// arguments; `set`, `dat` and `field` open the thing that the words after them, and the lines
// after them, describe. Words are split at blanks; a text in double quotes may hold blanks and the
// escapes \n, \r, \" and \\; "#" starts a comment outside quotes.
//
//   set NAME          file BASE  label TEXT  minor N  docs N  hiermax N  datcount N
//                     mapscompressed  flags BITS
//   nolksys TEXT      (the whole nolk.sys file)
//   dat NAME          label TEXT  records N  reclen N  level N  index N  pop N  ratesuppress N
//                     key LEVEL FIELD  path TEXT  variable hasweights popfile compressed
//                     rateweight depweight forcedweight  flags BITS  crlf  data random SEED
//                     data survey SEED [parent DAT count FIELD]
//   record TEXT...    records of the current dat, in order
//   field NAME        label TEXT  start N  len N  type 1|2|3  implied N  pk N  codes N  width N
//                     repeat LAST GROUP STRIDE  hidden distinct indexed huge rateweight
//                     depweight compressed ignore fixed key freetext few weighted
//                     flagsa BITS  flagsb BITS  missing TEXT  value CODE TEXT
//                     group NAME...  weights W...  weights random SEED LOW HIGH
//   draw [when FIELD OP NUMBER]... ITEM...
//                     a rule of the current field for survey data
//   replicates PREFIX R METHOD WEIGHT  start N  len N  label TEXT
//                     R replicate weights PREFIX1 ... PREFIXR of the current dat (real fields of
//                     len N one after another from start N), made from WEIGHT by METHOD, sdr or
//                     jk1 (see applyDesignRules in mkset.h)
//   design FILE DAT...
//                     a design file beside the set with the sampling designs of the dats
// and, as words of a field, its design rule: "cluster FIELD SIZE" (runs of FIELD's values, SIZE a
// cluster), "strata CLUSTER SIZE" (SIZE clusters a stratum), "fpc STRATA CLUSTER FRACTION".
//   words             (a set word) word entries of the field and value labels in the index
//   dcfdir TEXT       (a set word) where the .dcf goes
//   document NAME     label TEXT  number N  dir TEXT  listed TEXT  at TEXT  noend
//   line TEXT...      lines of the current document's current page; "page" starts a new page
//   codebook NAME     label TEXT  number N  dir TEXT: a document generated from the description
//   outline FILE      title TEXT  announce N  dir TEXT  (an .ACF document outline file)
//   entry LABEL NAME  an entry of the current outline (":FILE" names a nested outline)
//
// "data random" fills each record with codes and characters that fit the layout. "data survey"
// makes records that hang together (see makeSurveyData in mkset.h): the dat's key of its level
// numbers its records; with "parent", each record of that dat is followed by as many records as
// its FIELD says, which copy its keys, and the parent's counts are fitted to the dat's "records"
// when it gives them. A field of a survey dat takes the first of its "draw" rules whose "when"
// conditions all hold (OP is < <= = != >= >, FIELD one drawn before, or a key); an ITEM is a record
// text or a range LOW-HIGH of whole numbers, each with an optional weight after a ":" (1 when
// left off); a field without rules takes one of its value codes, and a Weighted one its weight.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "mkset.h"

namespace mkset {

namespace {

std::vector<std::string> words(const std::string& line, int number) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '#') {
      break;
    } else if (c == '"') {
      std::string w;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char d = line[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d == '\\' && i < line.size()) {
          char e = line[i++];
          w += e == 'n' ? '\n' : e == 'r' ? '\r' : e;
        } else {
          w += d;
        }
      }
      if (!closed) throw Error("line " + std::to_string(number) + ": unterminated text");
      out.push_back(w);
    } else {
      size_t j = i;
      while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
      out.push_back(line.substr(i, j - i));
      i = j;
    }
  }
  return out;
}

struct Parser {
  Set set;
  bool haveSet = false;
  Dat* dat = nullptr;
  Field* field = nullptr;
  Document* doc = nullptr;
  Outline* outline = nullptr;
  struct CodebookRef {
    size_t document;
  };
  std::vector<CodebookRef> codebooks;
  // Keys and weights refer to fields and counts that may come later: resolved at the end.
  struct KeyRef {
    size_t dat;
    int level;
    std::string field;
    int line;
  };
  struct WeightGen {
    size_t dat, field;
    uint32_t seed;
    double low, high;
  };
  std::vector<KeyRef> keys;
  std::vector<WeightGen> weightGens;
  struct DataGen {
    size_t dat;
    uint32_t seed;
  };
  std::vector<DataGen> randomData;
  struct IndexLine {
    size_t dat;
    int line;
  };
  std::vector<IndexLine> indexLines;
  std::vector<std::string> w;
  size_t at = 0;
  int line = 0;

  // A name that becomes a file name beside the set.
  std::string plainName(const char* what) {
    std::string n = next(what);
    if (n.find('/') != std::string::npos || n.find("..") != std::string::npos || n == ".")
      fail(std::string(what) + " must not hold \"/\" or \"..\": " + n);
    return n;
  }

  [[noreturn]] void fail(const std::string& what) {
    throw Error("line " + std::to_string(line) + ": " + what);
  }
  std::string next(const char* what) {
    if (at >= w.size()) fail(std::string("missing ") + what);
    return w[at++];
  }
  long number(const char* what, long low, long high) {
    std::string t = next(what);
    size_t used = 0;
    long v = 0;
    try {
      v = std::stol(t, &used, 0);
    } catch (const std::exception&) {
      fail(std::string("bad ") + what + ": " + t);
    }
    if (used != t.size() || v < low || v > high) fail(std::string("bad ") + what + ": " + t);
    return v;
  }
  double real(const char* what) {
    std::string t = next(what);
    try {
      size_t used = 0;
      double v = std::stod(t, &used);
      if (used == t.size()) return v;
    } catch (const std::exception&) {
    }
    fail(std::string("bad ") + what + ": " + t);
  }

  // The rest of a "draw" line.
  DrawRule drawRule() {
    DrawRule r;
    while (at < w.size() && w[at] == "when") {
      ++at;
      DrawCondition c;
      c.field = next("condition field");
      c.op = next("condition");
      static const char* ops[] = {"<", "<=", "=", "!=", ">=", ">"};
      if (std::find(std::begin(ops), std::end(ops), c.op) == std::end(ops)) fail("bad condition: " + c.op);
      c.value = real("condition value");
      r.when.push_back(c);
    }
    while (at < w.size()) {
      std::string t = w[at++];
      DrawItem it;
      size_t colon = t.rfind(':');
      if (colon != std::string::npos) {
        try {
          size_t used = 0;
          it.weight = std::stod(t.substr(colon + 1), &used);
          if (used != t.size() - colon - 1) throw std::invalid_argument(t);
        } catch (const std::exception&) {
          fail("bad weight: " + t);
        }
        t.resize(colon);
      }
      size_t dash = t.find('-', 1);
      auto digits = [](const std::string& x) {
        return !x.empty() && x.find_first_not_of("0123456789") == std::string::npos && x.size() < 19;
      };
      if (dash != std::string::npos && digits(t.substr(0, dash)) && digits(t.substr(dash + 1))) {
        it.range = true;
        it.low = std::stoll(t.substr(0, dash));
        it.high = std::stoll(t.substr(dash + 1));
      } else {
        it.code = t;
      }
      r.items.push_back(it);
    }
    if (r.items.empty()) fail("draw without items");
    return r;
  }

  bool setWord(const std::string& k) {
    if (k == "file") set.fileName = plainName("file name");
    else if (k == "label") set.label = next("label");
    else if (k == "minor") set.minor = uint8_t(number("minor", 0, 255));
    else if (k == "docs") set.docCount = int16_t(number("docs", -32768, 32767));
    else if (k == "hiermax") set.hierMax = int16_t(number("hiermax", -1, 32767));
    else if (k == "datcount") set.datCount = int16_t(number("datcount", -32768, 32767));
    else if (k == "mapscompressed") set.mapsCompressed = true;
    else if (k == "flags") set.extraFlags = uint8_t(number("flags", 0, 255));
    else if (k == "words") set.wordIndex = true;
    else if (k == "dcfdir") set.dcfDirectory = next("directory");
    else return false;
    return true;
  }

  bool docWord(const std::string& k) {
    Document& d = *doc;
    if (k == "label") d.label = next("label");
    else if (k == "number") d.number = int16_t(number("number", -32768, 32767));
    else if (k == "dir") d.directory = next("directory");
    else if (k == "listed") d.listed = next("listed path");
    else if (k == "at") d.textAt = next("text path");
    else if (k == "noend") d.lastLineEnd = false;
    else return false;
    return true;
  }

  bool outlineWord(const std::string& k) {
    if (k == "title") outline->title = next("title");
    else if (k == "announce") outline->announced = int(number("announce", -100000, 100000));
    else if (k == "dir") outline->directory = next("directory");
    else return false;
    return true;
  }

  bool datWord(const std::string& k) {
    Dat& d = *dat;
    if (k == "label") d.label = next("label");
    else if (k == "records") d.recordCount = int32_t(number("records", 0, 0x7FFFFFFF));
    else if (k == "reclen") d.recordLength = uint16_t(number("reclen", 0, 65535));
    else if (k == "level") d.hierLevel = uint8_t(number("level", 0, 255));
    else if (k == "index") {
      d.indexNumber = int16_t(number("index", -32768, 32767));
      indexLines.push_back({set.dats.size() - 1, line});
    }
    else if (k == "pop") d.popNumber = int16_t(number("pop", -32768, 32767));
    else if (k == "ratesuppress") d.rateSuppress = int32_t(number("ratesuppress", -0x7FFFFFFF, 0x7FFFFFFF));
    else if (k == "path") {
      d.dataPath = next("path");
      if (d.dataPath->find("..") != std::string::npos) fail("a path must not hold \"..\": " + *d.dataPath);
    }
    else if (k == "variable") d.variable = true;
    else if (k == "hasweights") d.hasWeights = true;
    else if (k == "popfile") d.popFile = true;
    else if (k == "compressed") d.compressed = true;
    else if (k == "rateweight") d.rateWeight = true;
    else if (k == "depweight") d.depWeight = true;
    else if (k == "forcedweight") d.forcedWeight = true;
    else if (k == "crlf") d.crlf = true;
    else if (k == "data") {
      std::string kind = next("data kind");
      if (kind == "random") {
        // "data random <seed>": records made from the layout, one per record of the count.
        uint32_t seed = uint32_t(number("seed", 0, 0xFFFFFFFFL));
        randomData.push_back({set.dats.size() - 1, seed});
      } else if (kind == "survey") {
        Dat::Survey survey;
        survey.seed = uint32_t(number("seed", 0, 0xFFFFFFFFL));
        if (at < w.size() && w[at] == "parent") {
          ++at;
          survey.parent = next("parent dat");
          if (next("count") != "count") fail("parent takes: <dat> count <field>");
          survey.countField = next("count field");
        }
        d.survey = survey;
      } else {
        fail("data takes: random <seed>, or survey <seed>");
      }
    }
    else if (k == "flags") d.extraFlagsA = uint8_t(number("flags", 0, 255));
    else if (k == "key") {
      int level = int(number("key level", 1, 8));
      keys.push_back({set.dats.size() - 1, level, next("key field"), line});
    } else return false;
    return true;
  }

  bool fieldWord(const std::string& k) {
    Field& f = *field;
    if (k == "label") f.label = next("label");
    else if (k == "start") f.start = int16_t(number("start", -32768, 32767));
    else if (k == "len") f.length = int16_t(number("len", -32768, 32767));
    else if (k == "type") f.type = uint8_t(number("type", 0, 255));
    else if (k == "implied") f.implied = int8_t(number("implied", -128, 127));
    else if (k == "pk") f.pk = uint8_t(number("pk", 0, 255));
    else if (k == "codes") f.codeCount = int32_t(number("codes", 0, 0x7FFFFFFF));
    else if (k == "width") f.valueWidth = uint8_t(number("width", 0, 255));
    else if (k == "repeat") {
      f.lastOccurrence = uint8_t(number("last occurrence", 0, 255));
      f.group = uint8_t(number("group", 0, 255));
      f.stride = int16_t(number("stride", -32768, 32767));
    } else if (k == "hidden") f.hidden = true;
    else if (k == "distinct") f.distinct = true;
    else if (k == "indexed") f.indexed = true;
    else if (k == "huge") f.huge = true;
    else if (k == "rateweight") f.rateWeight = true;
    else if (k == "depweight") f.depWeight = true;
    else if (k == "compressed") f.compressed = true;
    else if (k == "ignore") f.ignore = true;
    else if (k == "fixed") f.fixed = true;
    else if (k == "key") f.key = true;
    else if (k == "freetext") f.freeText = true;
    else if (k == "few") f.few = true;
    else if (k == "weighted") f.weighted = true;
    else if (k == "flagsa") f.extraFlagsA = uint8_t(number("flagsa", 0, 255));
    else if (k == "flagsb") f.extraFlagsB = uint8_t(number("flagsb", 0, 255));
    else if (k == "missing") f.missing = next("missing value");
    else if (k == "value") {
      std::string code = next("code");
      f.values.push_back({code, next("value label")});
    } else if (k == "draw") {
      f.draws.push_back(drawRule());
    } else if (k == "group") {
      while (at < w.size()) f.depGroup.push_back(w[at++]);
    } else if (k == "cluster" || k == "strata") {
      f.rule.kind = k == "cluster" ? DesignRule::Kind::Cluster : DesignRule::Kind::Strata;
      f.rule.of = next("field");
      f.rule.size = int(number("size", 1, 0x7FFFFFFF));
    } else if (k == "fpc") {
      f.rule.kind = DesignRule::Kind::Fpc;
      f.rule.of = next("strata field");
      f.rule.cluster = next("cluster field");
      f.rule.fraction = real("fraction");
      if (!(f.rule.fraction > 0 && f.rule.fraction <= 1)) fail("the fraction must lie in (0, 1]");
    } else if (k == "weights") {
      f.weighted = true;
      if (at < w.size() && w[at] == "random") {
        ++at;
        uint32_t seed = uint32_t(number("seed", 0, 0xFFFFFFFFL));
        double low = real("low weight"), high = real("high weight");
        weightGens.push_back({set.dats.size() - 1, dat->fields.size() - 1, seed, low, high});
      } else {
        while (at < w.size()) f.weights.push_back(real("weight"));
      }
    } else return false;
    return true;
  }

  // "replicates PREFIX R METHOD WEIGHT start N len N [label TEXT]": R fields of the current dat.
  void replicates() {
    if (!dat) fail("replicates before dat");
    const std::string prefix = next("prefix");
    const int count = int(number("replicates", 2, 1000));
    const std::string method = next("method");
    if (method != "sdr" && method != "jk1") fail("replicates are made by sdr or jk1, not " + method);
    const std::string weight = next("weight field");
    long start = 0, length = 0;
    std::string label = "Replicate weight";
    while (at < w.size()) {
      std::string k = next("keyword");
      if (k == "start") start = number("start", 1, 65535);
      else if (k == "len") length = number("len", 1, 64);
      else if (k == "label") label = next("label");
      else fail("unknown word: " + k);
    }
    if (!start || !length) fail("replicates need start and len");
    if (start + long(count) * length - 1 > 65535) fail("replicates run past the longest record");
    for (int r = 1; r <= count; ++r) {
      Field f;
      f.name = prefix + std::to_string(r);
      if (f.name.size() > 15) fail("field name longer than 15 characters: " + f.name);
      f.label = label + " " + std::to_string(r);
      f.start = int16_t(start + (r - 1) * length);
      f.length = int16_t(length);
      f.type = 3;
      f.rule.kind = DesignRule::Kind::Replicate;
      f.rule.of = weight;
      f.rule.method = method;
      f.rule.replicate = r;
      f.rule.replicates = count;
      dat->fields.push_back(f);
    }
    field = nullptr;
  }

  void statement() {
    std::string k = next("keyword");
    if (k == "set") {
      if (haveSet) fail("a second set");
      haveSet = true;
      set.name = plainName("set name");
    } else if (k == "nolksys") {
      set.nolkSys = next("nolk.sys text");
    } else if (k == "record") {
      // "record <text>...": records of the current dat, in order.
      if (!dat) fail("record before dat");
      if (!dat->records) dat->records.emplace();
      while (at < w.size()) dat->records->push_back(w[at++]);
      return;
    } else if (k == "document" || k == "codebook") {
      if (!haveSet) fail(k + " before set");
      set.documents.emplace_back();
      doc = &set.documents.back();
      doc->name = next("document name");
      if (k == "codebook") codebooks.push_back({set.documents.size() - 1});
      dat = nullptr;
      field = nullptr;
      outline = nullptr;
    } else if (k == "line" || k == "page") {
      if (!doc) fail(k + " before document");
      if (k == "page" || doc->pages.empty()) doc->pages.emplace_back();
      while (k == "line" && at < w.size()) doc->pages.back().push_back(w[at++]);
    } else if (k == "outline") {
      if (!haveSet) fail("outline before set");
      set.outlines.emplace_back();
      outline = &set.outlines.back();
      outline->file = next("outline file");
      dat = nullptr;
      field = nullptr;
      doc = nullptr;
    } else if (k == "entry") {
      if (!outline) fail("entry before outline");
      std::string label = next("entry label");
      outline->entries.push_back({label, next("entry name")});
    } else if (k == "dat") {
      if (!haveSet) fail("dat before set");
      doc = nullptr;
      outline = nullptr;
      set.dats.emplace_back();
      dat = &set.dats.back();
      dat->name = plainName("dat name");
      field = nullptr;
    } else if (k == "replicates") {
      replicates();
      return;
    } else if (k == "design") {
      if (!haveSet) fail("design before set");
      Set::DesignFile d;
      d.file = plainName("design file");
      while (at < w.size()) d.dats.push_back(w[at++]);
      if (d.dats.empty()) fail("a design file of no dat");
      set.designFiles.push_back(d);
      return;
    } else if (k == "field") {
      if (!dat) fail("field before dat");
      dat->fields.emplace_back();
      field = &dat->fields.back();
      field->name = next("field name");
      // The reader's field-name series keeps at most 15 characters of a name (a version-1 set's
      // field record 8, which the writer checks).
      if (field->name.size() > 15) fail("field name longer than 15 characters: " + field->name);
    } else {
      --at;
    }
    while (at < w.size()) {
      std::string word = next("keyword");
      bool known = field     ? fieldWord(word)
                   : dat     ? datWord(word)
                   : doc     ? docWord(word)
                   : outline ? outlineWord(word)
                   : haveSet ? setWord(word)
                             : false;
      if (!known) fail("unknown word: " + word);
    }
  }

  void finish() {
    if (!haveSet) throw Error("no set statement");
    for (const IndexLine& l : indexLines) {
      int16_t n = set.dats[l.dat].indexNumber;
      if (n < 1 || n > int(set.dats.size()))
        throw Error("line " + std::to_string(l.line) + ": index " + std::to_string(n) +
                    " is outside 1 to the dat count " + std::to_string(set.dats.size()));
    }
    for (const KeyRef& k : keys) {
      Dat& d = set.dats[k.dat];
      int i = d.fieldIndex(k.field);
      if (i < 0) throw Error("line " + std::to_string(k.line) + ": no field " + k.field);
      d.keys[size_t(k.level - 1)] = int16_t(i);
    }
    for (const DataGen& g : randomData) {
      Dat& d = set.dats[g.dat];
      Dat layout = d;  // the maker keeps its own copy of the layout
      uint32_t seed = g.seed;
      d.recordMaker = [layout, seed](int32_t n) { return randomRecord(layout, seed, n); };
    }
    makeSurveyData(set);  // before the weights: it sets the record counts of children
    for (const WeightGen& g : weightGens) {
      Dat& d = set.dats[g.dat];
      d.fields[g.field].weights = randomWeights(g.seed, d.recordCount, g.low, g.high);
    }
    for (Dat& d : set.dats)
      if (d.survey) putWeights(d);
    applyDesignRules(set);
    for (const CodebookRef& c : codebooks) {
      Document& d = set.documents[c.document];
      Document made = codebook(set, d.name, d.label);
      made.number = d.number;
      made.directory = d.directory;
      d = made;
    }
  }
};

}  // namespace

Set parse(const std::string& text) {
  Parser p;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) {
    ++p.line;
    p.w = words(l, p.line);
    p.at = 0;
    if (!p.w.empty()) p.statement();
  }
  p.finish();
  return p.set;
}

Set parseFile(const std::string& path) {
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) throw Error(path + " is a directory, not a description");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("cannot read " + path);
  std::stringstream s;
  s << in.rdbuf();
  return parse(s.str());
}

}  // namespace mkset
