// The Tab control's sampling design: a design file's design of the bound dat, checked against the
// dat's fields and, for a linearised design, against its records (the strata and their PSUs).
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "fundo2.h"
#include "nolk32.h"
#include "prompt.h"
#include "tabinternal.h"

namespace tabctl {

namespace {

// A null C string reads as "", so a field without a name gives an empty name rather than a crash.
std::string str(const char* p) { return p ? p : ""; }

// Up to 15 significant digits in the shortest form printf gives, so 50 reads "50" and 0.25 reads
// "0.25" in the messages below.
std::string numberText(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.15g", v);
  return b;
}

// The dat's fields as checkDesign takes them: types 2 and 3 count as numeric, and the weighted
// flag comes from the dat itself.
std::vector<survey::FieldInfo> fieldsOf(NolkDat* dat) {
  std::vector<survey::FieldInfo> fields;
  for (int16_t i = 0, n = NOLKDatFieldCount(dat); i < n; ++i) {
    survey::FieldInfo f;
    f.name = str(NOLKIthFieldName(dat, i));
    const int type = NOLKIthFieldType(dat, i);
    f.numeric = type == 2 || type == 3;
    f.weighted = NOLKIthFieldWeightedB(dat, i) != 0;
    fields.push_back(f);
  }
  return fields;
}

// The lookup runs with prompts silenced; the subscript it reports is not used, so a field is
// always read at subscript 0.
int16_t fieldIndex(NolkDat* dat, const std::string& name) {
  prompt::QuietScope quiet;
  int16_t subscript = 0;
  return NOLKFieldNameI(dat, name.c_str(), &subscript);
}

}  // namespace

// Fills `out` from a fresh frame. On a false return, `error` names the design line at fault and
// `out` may hold a partial frame. A field that cannot be read, or a record with no value for it,
// refuses the whole design.
bool readDesignFrame(NolkDat* dat, const survey::Design& d, DesignFrame& out, std::string& error) {
  out = DesignFrame();
  const int32_t records = NOLKDatRecordCount(dat);
  auto read = [&](const std::string& name, int line, std::vector<double>& v) {
    std::string failed;
    if (!fieldValues(dat, fieldIndex(dat, name), 0, v, failed)) {
      error = "Line " + std::to_string(line) + ": " + (failed.empty() ? name + " could not be read." : failed);
      return false;
    }
    for (size_t r = 0; r < v.size(); ++r)
      if (std::isnan(v[r])) {
        error = "Line " + std::to_string(line) + ": record " + std::to_string(r + 1) + " states no " + name + ".";
        return false;
      }
    return true;
  };
  std::vector<double> strata, clusters, fpc;
  if (!d.strata.empty() && !read(d.strata, d.strataLine, strata)) return false;
  if (!d.cluster.empty() && !read(d.cluster, d.clusterLine, clusters)) return false;
  if (!d.fpc.empty() && !read(d.fpc, d.fpcLine, fpc)) return false;
  // Strata numbered in the order of their codes; PSUs within their stratum, in the order found.
  std::map<double, int32_t> stratumOf;
  // Strata are numbered by ascending code: codes 7, 3, 7, 5 give 3→0, 5→1, 7→2. With no strata
  // field, every record falls in one stratum 0.
  for (double s : strata) stratumOf.emplace(s, 0);
  if (stratumOf.empty()) stratumOf.emplace(0.0, 0);
  int32_t k = 0;
  for (auto& [code, at] : stratumOf) at = k++;
  const size_t nStrata = stratumOf.size();
  auto stratum = [&](int32_t r) { return strata.empty() ? 0 : stratumOf[strata[size_t(r)]]; };
  out.psusInStratum.assign(nStrata, 0);
  // A PSU is keyed by its stratum and cluster code together, so cluster 4 in two strata makes two
  // PSUs. Numbers follow the first record of each PSU.
  if (!clusters.empty()) {
    std::map<std::pair<int32_t, double>, int32_t> psuOf;
    out.psu.resize(size_t(records));
    for (int32_t r = 0; r < records; ++r) {
      const int32_t h = stratum(r);
      auto [it, fresh] = psuOf.emplace(std::make_pair(h, clusters[size_t(r)]), out.psus);
      if (fresh) {
        ++out.psus;
        out.stratumOfPsu.push_back(h);
        ++out.psusInStratum[size_t(h)];
      }
      out.psu[size_t(r)] = it->second;
    }
  } else {
    // With no cluster field, each record is its own PSU.
    out.psus = records;
    out.stratumOfPsu.resize(size_t(records));
    for (int32_t r = 0; r < records; ++r) {
      out.stratumOfPsu[size_t(r)] = stratum(r);
      ++out.psusInStratum[size_t(stratum(r))];
    }
  }
  out.fraction.assign(nStrata, 0.0);
  // The fpc is read only after every stratum's PSU count is known, since a population is turned
  // into a fraction with that count.
  if (!fpc.empty()) {
    std::vector<double> seen(nStrata, -1);
    for (int32_t r = 0; r < records; ++r) {
      const int32_t h = stratum(r);
      const double v = fpc[size_t(r)];
      if (seen[size_t(h)] >= 0 && seen[size_t(h)] != v) {
        error = "Line " + std::to_string(d.fpcLine) + ": " + d.fpc + " differs within a stratum (record " +
                std::to_string(r + 1) + ").";
        return false;
      }
      seen[size_t(h)] = v;
      const double n = out.psusInStratum[size_t(h)];
      // Above 1 a population of PSUs, else a sampling fraction, as R's survey reads it.
      const double f = v > 1 ? n / v : v;
      if (!(v > 0) || f > 1) {
        error = "Line " + std::to_string(d.fpcLine) + ": " + d.fpc + " of record " + std::to_string(r + 1) +
                " (" + numberText(v) + ") is no population of the stratum's " + numberText(n) + " PSUs.";
        return false;
      }
      out.fraction[size_t(h)] = f;
    }
  }
  // Under Lonely::Fail, any stratum with a single PSU refuses the design, and the message names
  // the stratum's code.
  if (d.lonely == survey::Lonely::Fail)
    for (auto& [code, h] : stratumOf)
      if (out.psusInStratum[size_t(h)] == 1) {
        error = survey::lonelyStratum(d, numberText(code));
        return false;
      }
  return true;
}

// The file is read and checked into locals before any state changes, so a raise leaves the earlier
// design, path and frame whole. A blank path drops all three. A replicated design is checked
// against fields only, with no frame read from the records.
void Tab::setDesign(const std::string& path) {
  State& s = *s_;
  if (s.busy) raise(1, "A table is being built.");
  if (!s.bound()) raise(4, "No dat is bound.");
  const std::string given = fundo2::trim(path, " \t\r\n");
  if (given.empty()) {
    s.designPath.clear();
    s.design.reset();
    s.frame = DesignFrame();
    return;
  }
  std::error_code ec;
  // If the path cannot be made absolute, the text as given is read and kept instead.
  const std::string absolute = std::filesystem::absolute(given, ec).lexically_normal().string();
  std::vector<survey::Design> designs;
  std::string error;
  if (!survey::readDesignFile(ec ? given : absolute, designs, error)) raise(6, error);
  const survey::Design* found = survey::designFor(designs, s.datName);
  if (!found) raise(6, given + " holds no design of " + s.datName + ".");
  survey::Design d = *found;
  DesignFrame frame;
  if (!survey::checkDesign(d, fieldsOf(s.dat), error) ||
      (!d.replicated() && !readDesignFrame(s.dat, d, frame, error)))
    raise(6, given + ": " + error);
  // The design's weight is set before the design is stored, through the same setter a host uses.
  if (!d.weight.empty()) setWeight(d.weight);
  s.designPath = ec ? given : absolute;
  s.design = std::move(d);
  s.frame = std::move(frame);
}

// Nothing is reported while unbound, even if state from an earlier binding remains.
std::string Tab::Design() const { return s_->bound() ? s_->designPath : ""; }

std::string Tab::DesignText() const {
  return s_->bound() && s_->design ? survey::designText(*s_->design) : "";
}

std::optional<survey::Design> Tab::DesignModel() const {
  return s_->bound() ? s_->design : std::nullopt;
}

std::string Tab::DesignInWords() const {
  if (!s_->bound()) return "";
  if (s_->design) return survey::designInWords(*s_->design);
  // Without a design, the words describe an empty design that carries only the chosen weight:
  // independent records.
  survey::Design none;
  none.weight = s_->weight;
  return survey::designInWords(none);
}

}  // namespace tabctl
