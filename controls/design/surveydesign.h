// The sampling design of a dat: how its records were drawn, which a table's standard errors,
// margins and coefficients of variation are computed from. A design names the full-sample weight
// and either replicate weights with their method, or the strata, clusters and finite population
// of a linearised (Taylor series) variance. It is read from and written to a design file: text,
// one statement a line, "#" comments, several designs each starting at its "design <dat>" line:
//
//   design HOUSEHLD
//   weight HHWEIGHT
//   replicates HHREPW1-HHREPW80 sdr
//   confidence 90
//
// Callers may rely on: a file is read whole or refused with one message naming its line; a
// design checked against its dat's fields names those fields as the dat has them and holds each
// replicate weight once; a file written is replaced whole. Nothing here reads records: a stratum
// of one PSU is found by whoever reads them (the Tab control), through lonelyStratum.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace survey {

// How replicate weights were made, which fixes the constant C of the variance
// C * sum over replicates of (e_r - e)^2.
enum class Method { None, Sdr, Jk1, Brr, Fay, Bootstrap, Scale };
// What a stratum of one PSU does to a linearised variance (as R's survey.lonely.psu).
enum class Lonely { Fail, Certainty, Adjust, Average };

struct Design {
  std::string dat;     // as written after "design"
  std::string weight;  // "" for unweighted (weights of 1)
  // Replicate weights: the fields (a range is expanded by check), as written in the file.
  std::vector<std::string> replicates;
  std::string replicatesText;  // "HHREPW1-HHREPW80" or "W1 W2 W3", as written
  Method method = Method::None;
  double rho = 0;         // fay
  double scale = 0;       // scale <C>
  bool centreMean = false;
  // Linearisation ("" when not given).
  std::string strata, cluster, fpc;
  Lonely lonely = Lonely::Fail;
  double confidence = 90;
  // The file's line of each statement (0 when not written), for messages about them.
  int line = 0, weightLine = 0, replicatesLine = 0, strataLine = 0, clusterLine = 0, fpcLine = 0, lonelyLine = 0,
      confidenceLine = 0;

  bool replicated() const { return method != Method::None; }
  // The constant C of the replicate variance for R replicates.
  double constant() const;
  // The normal quantile of the confidence: 1.645 (to the full digits) at 90%.
  double z() const;
};

// Parses the text of a design file. False with `error` ("Line 4: ...") for the first bad line.
bool parseDesigns(const std::string& text, std::vector<Design>& out, std::string& error);
// Reads a design file (at most 1 MB). False with `error` naming the file or its line.
bool readDesignFile(const std::string& path, std::vector<Design>& out, std::string& error);
// The design of `dat` (ignoring case) among those of a file; null when none is.
const Design* designFor(const std::vector<Design>& designs, const std::string& dat);

// A field of the dat, as a design check needs it.
struct FieldInfo {
  std::string name;
  bool numeric = false;   // a long or a real
  bool weighted = false;  // a weight field
};
// Checks `d` against its dat's fields, in dat order: every field named exists (ignoring case; the
// design then holds the name as the dat has it), the weight is a weight field, every replicate is
// numeric (a range A1-A80 taken as the fields A1, A2, ... A80, or where the names do not number
// alike, the fields from the first to the last in dat order), the confidence within (50, 99.9).
// False with `error` naming the line.
bool checkDesign(Design& d, const std::vector<FieldInfo>& fields, std::string& error);
// The message refusing a stratum of one PSU under "lonely fail"; `stratum` as the record states it.
std::string lonelyStratum(const Design& d, const std::string& stratum);

// The file's lines of one design, each ending in "\n"; of several, one after another with a blank
// line between.
std::string designText(const Design& d);
std::string designsText(const std::vector<Design>& designs);
// Writes the designs as a design file, replacing it whole (a temporary, then a rename). False with
// `error` when it cannot be written.
bool writeDesignFile(const std::string& path, const std::vector<Design>& designs, std::string& error);
// `designs` with `d` put in place of the design of its dat, or added after them.
std::vector<Design> withDesign(std::vector<Design> designs, const Design& d);

// The design in words, as a table's footnote names it: "80 replicate weights HHREPW1-HHREPW80,
// successive difference"; "linearisation with strata STRATA, clusters PSU, finite population NPSU";
// "independent records weighted by W" for a table without a design.
std::string designInWords(const Design& d);
// The method's word in a file ("sdr", "fay 0.5", "scale 0.05").
std::string methodWord(const Design& d);
// The formula's tail of "?" mode: "replicates HHREPW1-HHREPW80 sdr", "strata S cluster P lonely adjust",
// "independent" without a design.
std::string designFormula(const Design& d);
// "A17" as "A" and 17; false when the name does not end in digits (or in more than six).
bool numberedName(const std::string& name, std::string& stem, long& n);

}  // namespace survey
