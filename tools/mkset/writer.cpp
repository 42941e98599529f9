// Writes a set description as a set file, .FDC, .AUX, .pth and nolk.sys.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "fundo2.h"
#include "mkset.h"
#include "mkset_index.h"

namespace mkset {

namespace {

namespace fs = std::filesystem;

// Little-endian image of one file, grown as items are placed at their offsets.
struct Bytes {
  // The bytes of the image; any offset past the end that an item touches is first filled with zero
  // bytes by reserve.
  std::string data;
  // Only ever grows the image, and the new bytes are zero, so room between placed items (unwritten
  // fields, the tail of a short name) reads as zero.
  void reserve(size_t end) {
    if (data.size() < end) data.resize(end, '\0');
  }
  void u8(size_t at, uint8_t v) {
    reserve(at + 1);
    data[at] = char(v);
  }
  // Low byte first: for example, -2 is 0xFFFE and becomes the bytes FE FF.
  void i16(size_t at, int16_t v) {
    u8(at, uint8_t(uint16_t(v) & 0xFF));
    u8(at + 1, uint8_t(uint16_t(v) >> 8));
  }
  // Written low byte first, like i16: for example 0x01020304 becomes the bytes 04 03 02 01.
  void i32(size_t at, int32_t v) {
    for (int k = 0; k < 4; ++k) u8(at + k, uint8_t(uint32_t(v) >> (8 * k)));
  }
  // Copies the double's bit pattern unchanged and writes it low byte first.
  void f64(size_t at, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int k = 0; k < 8; ++k) u8(at + k, uint8_t(bits >> (8 * k)));
  }
  // Writes no terminator; a name shorter than its room ends in the zero bytes reserve left there.
  void text(size_t at, const std::string& s) {
    reserve(at + s.size());
    std::memcpy(&data[at], s.data(), s.size());
  }
  // Cuts first, then pads: "AB" in width 4 becomes "AB  ", and "ABCDEF" in width 4 becomes "ABCD".
  void padded(size_t at, const std::string& s, size_t width) {  // blank-padded, cut to width
    std::string t = s.substr(0, width);
    t.resize(width, ' ');
    text(at, t);
  }
  size_t end() const { return data.size(); }
};

void need(bool ok, const std::string& what) {
  if (!ok) throw Error(what);
}

// trunc replaces any existing file; the second check catches a write that failed after the file
// was opened.
void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  need(bool(out), "cannot create " + path.string());
  out.write(bytes.data(), std::streamsize(bytes.size()));
  need(bool(out), "cannot write " + path.string());
}

// The record sizes and name rooms of one version: header, dat record, field record and label in
// bytes, then the longest field name and the longest dat name.
struct Geometry {
  bool v1;
  int header, datRecord, fieldRecord, label, nameRoom, datNameRoom;
};

Geometry geometry(Version v) {
  // A field name has at most 15 characters: the reader's sorted name series (and its languages)
  // hold no more, although the version-2 record has room for 18.
  if (v == Version::V2) return {false, 312, 128, 60, 256, 15, 12};
  // Every version other than V2, V1_1 included, takes the version-1 sizes: 113-byte header,
  // 112-byte dat records, 48-byte field records, 64-byte labels and 8-character field names.
  return {true, 113, 112, 48, 64, 8, 12};
}

// Stored value form of a code of a number field: 16 bytes.
std::string storedValue(const Field& f, const std::string& code) {
  // Sixteen zero bytes: a type-2 code fills the first four with a 32-bit integer, any other type
  // fills the first eight with a double, and the rest stays zero.
  Bytes b;
  b.reserve(16);
  try {
    if (f.type == 2) {
      b.i32(0, int32_t(std::stol(code)));
    } else {
      // As the engine reads a code: with the implied decimals (two read "150" as 1.5), kept to 12
      // significant digits.
      double x = std::stod(code);
      if (f.implied) x *= std::pow(10.0, -f.implied);
      char text[40];
      // "%.11e" prints one digit before the point and eleven after, 12 significant digits, and
      // strtod reads that back; so, with implied 2, "150" is stored as 1.5.
      std::snprintf(text, sizeof text, "%.11e", x);
      b.f64(0, std::strtod(text, nullptr));
    }
  } catch (const std::exception&) {
    throw Error("field " + f.name + ": code '" + code + "' is not a number");
  }
  return b.data;
}

// The fixed size of one huge value record: a text field's length plus 66 (version 1) or 258
// (version 2); a number field's is 81 or 273, holding its 16 stored bytes and the label room after
// them. A version-2 text field of length 3 gets 261.
int32_t huge_record_size(const Field& f, bool v1) {
  if (f.type == 1) return f.length + (v1 ? 66 : 258);
  return v1 ? 81 : 273;
}

// Values in their order: huge fields give fixed-size records with no line feed, text fields give
// "code=label" lines and number fields give 16 stored bytes followed by the label and a line feed.
// A line feed in a label is refused in every form.
std::string valueList(const Field& f, bool v1) {
  std::string out;
  for (const ValueLabel& v : f.values) {
    need(v.label.find('\n') == std::string::npos, "field " + f.name + ": label holds a line feed");
    if (f.type == 1) need(v.code.find('=') == std::string::npos, "field " + f.name + ": code holds '='");
    if (f.huge) {
      Bytes r;
      int32_t size = huge_record_size(f, v1);
      if (f.type == 1)
        r.padded(0, v.code + "=" + v.label, size_t(size));
      else {
        r.text(0, storedValue(f, v.code));
        r.padded(16, v.label, size_t(size - 16));
      }
      out += r.data;
    } else if (f.type == 1) {
      out += v.code + "=" + v.label + "\n";
    } else {
      out += storedValue(f, v.code) + v.label + "\n";
    }
  }
  return out;
}

// Bit 5 is set whenever a missing value is given, and bit 6 for a dependent weight or a dependent
// group; extraFlagsA is ORed in last, so it can set any bit.
uint8_t flagsA(const Field& f) {
  return uint8_t((f.hidden << 0) | (f.distinct << 1) | (f.indexed << 2) | (f.huge << 3) |
                 (f.rateWeight << 4) | (bool(f.missing) << 5) |
                 ((f.depWeight || !f.depGroup.empty()) << 6) | f.extraFlagsA);
}

// Bit 1 is set whenever the field has value labels; extraFlagsB is ORed in last, like extraFlagsA.
uint8_t flagsB(const Field& f) {
  return uint8_t((f.compressed << 0) | (!f.values.empty() << 1) | (f.ignore << 2) | (f.fixed << 3) |
                 (f.key << 4) | (f.freeText << 5) | (f.few << 6) | (f.weighted << 7) |
                 f.extraFlagsB);
}

// Places one field record at at: version 2 leaves gaps (after the name room, and before offsets
// 24, 40, 52 and 58), while version 1 packs its items. The name is written uncut because check has
// already held it to the version's room, and every byte not written stays zero.
void fieldRecord(Bytes& fdc, size_t at, const Field& f, int16_t index, int32_t valueLocation,
                 int32_t auxLocation, int32_t valueCount, const Geometry& g) {
  if (!g.v1) {
    fdc.text(at, f.name);
    fdc.u8(at + 19, uint8_t(f.implied));
    fdc.u8(at + 20, flagsA(f));
    fdc.i32(at + 24, valueLocation);
    fdc.i32(at + 28, auxLocation);
    fdc.i16(at + 32, f.start);
    fdc.i16(at + 34, f.length);
    fdc.u8(at + 36, f.type);
    fdc.i32(at + 40, f.codeCount);
    fdc.u8(at + 44, flagsB(f));
    fdc.u8(at + 45, f.pk);
    fdc.u8(at + 46, f.lastOccurrence);
    fdc.u8(at + 47, f.group);
    fdc.i16(at + 48, f.stride);
    fdc.i32(at + 52, valueCount);
    fdc.u8(at + 56, f.valueWidth);
    fdc.i16(at + 58, index);
  } else {
    fdc.text(at, f.name);
    fdc.u8(at + 16, uint8_t(f.implied));
    fdc.u8(at + 17, flagsA(f));
    fdc.i32(at + 18, valueLocation);
    fdc.i32(at + 22, auxLocation);
    fdc.i16(at + 26, f.start);
    fdc.i16(at + 28, f.length);
    fdc.u8(at + 30, f.type);
    fdc.i32(at + 31, f.codeCount);
    fdc.u8(at + 35, flagsB(f));
    fdc.u8(at + 36, f.pk);
    fdc.u8(at + 37, f.lastOccurrence);
    fdc.u8(at + 38, f.group);
    fdc.i16(at + 39, f.stride);
    fdc.i32(at + 41, valueCount);
    fdc.u8(at + 45, f.valueWidth);
    fdc.i16(at + 46, index);
  }
}

}  // namespace

// An explicit length wins; otherwise it is the farthest byte any field reaches, repeats included.
// For example, start 10, len 3, repeat last 4 with stride 5 gives 10+3-1+20 = 32.
uint16_t recordLength(const Dat& d) {
  if (d.recordLength) return d.recordLength;
  int end = 0;
  for (const Field& f : d.fields)
    end = std::max(end, f.start + f.length - 1 + f.lastOccurrence * f.stride);
  return uint16_t(end);
}

namespace {

void datRecord(Bytes& set, size_t at, const Dat& d, int16_t indexNumber, int32_t labels,
               int32_t fields, const Geometry& g) {
  uint8_t a = uint8_t((d.variable << 0) | (d.hasWeights << 3) | (d.popFile << 6) |
                      (d.compressed << 7) | d.extraFlagsA);
  uint8_t b = uint8_t((d.rateWeight << 0) | (d.depWeight << 2) | (d.forcedWeight << 3));
  int16_t fieldCount = int16_t(d.fields.size());
  if (!g.v1) {
    set.text(at, d.name);
    // The number of 32576-record blocks, at least 1: 0 or 1 records give 1, 32576 gives 1 and
    // 32577 gives 2. Version 1 counts blocks of 48608.
    set.i32(at + 20, (d.storedRecordCount() - 1) / 32576 + 1);
    for (int k = 0; k < 8; ++k) set.i16(at + 32 + 2 * k, d.keys[k]);
    set.i16(at + 48, indexNumber);
    set.i16(at + 50, d.popNumber);
    set.i16(at + 52, int16_t(recordLength(d)));
    set.u8(at + 54, a);
    set.u8(at + 55, b);
    set.u8(at + 56, d.hierLevel);
    set.i32(at + 60, d.rateSuppress);
    set.i16(at + 64, fieldCount);
    set.i32(at + 68, d.storedRecordCount());
    set.i32(at + 80, labels);
    set.i32(at + 84, fields);
    // Reserves the whole record so that even the last dat's record has its full size of trailing
    // zero bytes.
    set.reserve(at + 128);
  } else {
    set.text(at, d.name);
    for (int k = 0; k < 8; ++k) set.i16(at + 29 + 2 * k, d.keys[k]);
    set.i16(at + 45, indexNumber);
    set.i16(at + 47, d.popNumber);
    set.i16(at + 49, int16_t(recordLength(d)));
    set.u8(at + 51, a);
    set.u8(at + 52, b);
    set.u8(at + 53, d.hierLevel);
    set.i32(at + 54, d.rateSuppress);
    set.i16(at + 58, fieldCount);
    set.i32(at + 60, d.storedRecordCount());
    set.i16(at + 64, int16_t((d.storedRecordCount() - 1) / 48608 + 1));
    set.i32(at + 70, labels);
    set.i32(at + 74, fields);
    set.reserve(at + 112);
  }
}

// A datCount or docCount left at zero falls back to the actual number of dats or documents, and a
// compressed map sets bit 5 of the flags.
void header(Bytes& set, const Set& s, const Options& o, int16_t hierMax) {
  int16_t datCount = s.datCount ? *s.datCount : int16_t(s.dats.size());
  uint8_t flags = uint8_t((s.mapsCompressed << 5) | s.extraFlags);
  if (o.version == Version::V2) {
    set.text(0, s.name);
    set.u8(9, 2);
    set.u8(10, s.minor);
    set.i16(12, s.docCount ? s.docCount : int16_t(s.documents.size()));
    set.padded(14, s.label, 64);
    set.i16(272, hierMax);
    set.i16(274, datCount);
    set.u8(308, flags);
    set.reserve(312);
  } else {
    set.text(0, s.name);
    // V1_1 writes '.' and minor 1 whatever the set's minor is; plain version 1 writes 1 and the
    // set's minor.
    set.u8(9, o.version == Version::V1_1 ? uint8_t('.') : 1);
    set.u8(10, o.version == Version::V1_1 ? 1 : s.minor);
    set.i16(11, s.docCount ? s.docCount : int16_t(s.documents.size()));
    set.padded(13, s.label, 64);
    set.i16(78, hierMax);
    set.i16(80, datCount);
    set.u8(112, flags);
    set.reserve(113);
  }
}

// A name that becomes a file name beside the set: no directory part, never "." or "..".
bool plainName(const std::string& name) {
  return name.find('/') == std::string::npos && name.find("..") == std::string::npos && name != ".";
}

// Runs before anything is created, since write calls it before making the directory, so a refused
// description leaves no directory and no file.
void check(const Set& s, const Geometry& g) {
  need(!s.name.empty() && s.name.size() <= 8, "set name must have 1 to 8 characters: " + s.name);
  need(s.name.find('/') == std::string::npos, "set name holds '/'");
  need(plainName(s.setFileName()), "set file name must be a plain file name: " + s.setFileName());
  const int datCount = int(s.dats.size());
  for (const Dat& d : s.dats) {
    need(!d.name.empty() && int(d.name.size()) <= g.datNameRoom, "dat name too long: " + d.name);
    need(plainName(d.name), "dat name must be a plain file name: " + d.name);
    need(!d.dataPath || d.dataPath->find("..") == std::string::npos,
         "dat " + d.name + ": path must not hold \"..\"");
    need(d.indexNumber == 0 || (d.indexNumber >= 1 && d.indexNumber <= datCount),
         "dat " + d.name + ": index number must be 1 to the dat count");
    // Records back to back are known to fit before any is made; the other storages are checked as
    // they are written.
    need(d.compressed || d.variable || int64_t(d.storedRecordCount()) * recordLength(d) <= INT32_MAX,
         "dat " + d.name + ": " + std::to_string(d.storedRecordCount()) + " records of " +
             std::to_string(recordLength(d)) + " bytes pass 2,147,483,647 bytes, the most a set's file can hold");
    for (const Field& f : d.fields) {
      need(!f.name.empty() && int(f.name.size()) <= g.nameRoom, "field name too long: " + f.name);
      // A weighted field must carry exactly one weight per stored record, since write places them
      // all in the .AUX file followed by their sum.
      need(!f.weighted || int32_t(f.weights.size()) == d.storedRecordCount(),
           "field " + f.name + ": a weighted field needs one weight per record");
      for (const std::string& m : f.depGroup)
        need(m.size() <= 9, "dependent-weight member name too long: " + m);
    }
  }
}

}  // namespace

// Returns the index of the first field with this name, or -1 when no field has it.
int Dat::fieldIndex(const std::string& n) const {
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].name == n) return int(i);
  return -1;
}

// Each number is an offset that header, datRecord or fieldRecord writes at in that version, for
// example 64 and 68 for the field count and the record count of a version-2 dat record.
RecordOffsets offsets(Version v) {
  if (v == Version::V2) return {64, 68, 84, 80, 0, 32, 34, 28, 52, 24, 274};
  return {58, 60, 74, 70, 0, 26, 28, 22, 41, 18, 80};
}

Placement write(const Set& s, const std::string& directory, const Options& o) {
  const Geometry g = geometry(o.version);
  check(s, g);
  fs::create_directories(directory);
  fs::path dir(directory);

  Placement p;
  p.headerSize = g.header;
  p.datRecordSize = g.datRecord;
  p.fieldRecordSize = g.fieldRecord;
  p.labelSize = g.label;
  // Upper-cases only the file name, never the directory it goes in.
  auto named = [&](std::string n) {
    return (dir / (o.upperCaseNames ? fundo2::upper(n) : n)).string();
  };
  p.setPath = named(s.setFileName() + ".SET");
  p.fdcPath = named(s.name + ".FDC");
  p.auxPath = named(s.name + ".AUX");

  int16_t hierMax = s.hierMax;
  // A negative hierMax becomes the highest level of any dat: dats of levels 1, 2 and 3 give 3.
  if (hierMax < 0) {
    hierMax = 0;
    for (const Dat& d : s.dats) hierMax = std::max<int16_t>(hierMax, d.hierLevel);
  }

  Bytes set, fdc, aux;
  header(set, s, o, hierMax);
  std::string pth;
  bool anyPath = false;
  for (size_t di = 0; di < s.dats.size(); ++di) {
    const Dat& d = s.dats[di];
    Placement::DatPlace dp;
    // Dat records follow the header back to back: in version 2 the third dat (di 2) sits at 312 +
    // 2*128 = 568.
    dp.record = g.header + int32_t(di) * g.datRecord;
    dp.fieldRecords = int32_t(fdc.end());
    // Each dat's part of the .FDC file holds its field records, then one label per field and the
    // dat's own label last, then its value lists, group names and missing values. With 5 version-2
    // fields the labels start 300 bytes in, and padding them reserves the field-record room as
    // zeros.
    dp.labels = dp.fieldRecords + int32_t(d.fields.size()) * g.fieldRecord;
    for (size_t i = 0; i < d.fields.size(); ++i)
      fdc.padded(size_t(dp.labels) + i * g.label, d.fields[i].label, size_t(g.label));
    fdc.padded(size_t(dp.labels) + d.fields.size() * g.label, d.label, size_t(g.label));
    for (size_t i = 0; i < d.fields.size(); ++i) {
      const Field& f = d.fields[i];
      Placement::FieldPlace fp;
      fp.record = dp.fieldRecords + int32_t(i) * g.fieldRecord;
      int32_t valueCount = 0;
      // A dependent group takes the place of value labels: its member names, 9 bytes each, are
      // counted as the values.
      if (!f.depGroup.empty()) {
        fp.valueLocation = int32_t(fdc.end());
        for (const std::string& m : f.depGroup) fdc.padded(fdc.end(), m, 9);
        valueCount = int32_t(f.depGroup.size());
      } else if (!f.values.empty() && f.sharesValuesOf >= 0 && size_t(f.sharesValuesOf) < i) {
        fp.valueLocation = dp.fields[size_t(f.sharesValuesOf)].valueLocation;
        valueCount = int32_t(f.values.size());
      } else if (!f.values.empty()) {
        fp.valueLocation = int32_t(fdc.end());
        fdc.text(fdc.end(), valueList(f, g.v1));
        valueCount = int32_t(f.values.size());
      }
      // A missing value takes precedence: it is padded to the field's length (0 when the length is
      // negative) in the .FDC file. Otherwise a weighted field's weights go to the .AUX file,
      // followed by their sum.
      if (f.missing) {
        fp.auxLocation = int32_t(fdc.end());
        fdc.padded(fdc.end(), *f.missing, size_t(std::max<int16_t>(f.length, 0)));
      } else if (f.weighted) {
        fp.auxLocation = int32_t(aux.end());
        double sum = 0;
        for (double w : f.weights) {
          aux.f64(aux.end(), w);
          sum += w;
        }
        aux.f64(aux.end(), sum);
      }
      fieldRecord(fdc, size_t(fp.record), f, int16_t(i), fp.valueLocation, fp.auxLocation,
                  valueCount, g);
      dp.fields.push_back(fp);
    }
    // An index number of 0 means the dat's position plus one.
    int16_t indexNumber = d.indexNumber ? d.indexNumber : int16_t(di + 1);
    datRecord(set, size_t(dp.record), d, indexNumber, dp.labels, dp.fieldRecords, g);
    // A dat without records still gets its (empty) data files, so that the reader opens it.
    if (d.hasData() || d.storedRecordCount() == 0) writeData(d, recordLength(d), directory, dp);
    p.dats.push_back(dp);
    if (d.dataPath) anyPath = true;
  }
  if (anyPath) {
    // Line k names the data file of the dat whose index number is k.
    std::vector<std::string> lines;
    for (size_t di = 0; di < s.dats.size(); ++di) {
      const Dat& d = s.dats[di];
      int16_t k = d.indexNumber ? d.indexNumber : int16_t(di + 1);
      if (k < 1 || !d.dataPath) continue;
      // Index numbers that have no path give empty lines, and a later dat with the same index
      // number overwrites an earlier one: a path only at index 3 gives two empty lines and then
      // the path.
      if (lines.size() < size_t(k)) lines.resize(size_t(k));
      lines[size_t(k - 1)] = d.dataPath.value_or("");
    }
    for (const std::string& l : lines) pth += l + (o.crlf ? "\r\n" : "\n");
    p.pthPath = named(s.setFileName() + ".pth");
    writeFile(p.pthPath, pth);
  }
  if (!s.documents.empty()) {
    // Document labels come after every dat's part of the .FDC file.
    p.docLabels = int32_t(fdc.end());
    fdc.text(fdc.end(), documentLabels(s, o.version));
  }
  writeDocuments(s, directory, o, p);
  MapWriter maps(o.version);
  for (const RecordMap& m : s.maps) {
    need(m.dat >= 0 && size_t(m.dat) < s.dats.size(), "map of a dat that is not there");
    p.mapBases.push_back(maps.add(s.dats[size_t(m.dat)].storedRecordCount(), m.records));
  }
  // The set, .FDC and .AUX files are written only after every dat, document and map has been
  // placed; the set index and the maps follow, given the set file's path.
  writeFile(p.setPath, set.data);
  writeFile(p.fdcPath, fdc.data);
  writeFile(p.auxPath, aux.data);
  writeSetIndex(s, p, o, &maps);
  maps.write(p.setPath, s.mapsCompressed, o.upperCaseNames, p);
  if (s.nolkSys) {
    p.nolkSysPath = named("nolk.sys");
    writeFile(p.nolkSysPath, *s.nolkSys);
  }
  for (const Set::DesignFile& d : s.designFiles) {
    p.designPaths.push_back((fs::path(directory) / d.file).string());
    writeFile(p.designPaths.back(), designFileText(s, d));
  }
  return p;
}

// A linear congruential sequence: the top 24 of its 32 bits give u in [0, 1), which is scaled to
// [low, high) and rounded to four decimals, so low 1, high 3 and u 0.5 give 2.0. Seed 0 acts as 1,
// and a count of zero or less gives no weights.
std::vector<double> randomWeights(uint32_t seed, int32_t count, double low, double high) {
  std::vector<double> out;
  out.reserve(size_t(std::max(count, 0)));
  uint32_t x = seed ? seed : 1;
  for (int32_t i = 0; i < count; ++i) {
    x = x * 1664525u + 1013904223u;
    double u = double(x >> 8) / double(1u << 24);
    double w = low + (high - low) * u;
    out.push_back(double(int64_t(w * 10000 + 0.5)) / 10000);
  }
  return out;
}

}  // namespace mkset
