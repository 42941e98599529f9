// The design file: read statement by statement with the line of each kept for messages, checked
// against the dat's fields, written back whole, and told in words.
#include "surveydesign.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "fundo2.h"

namespace survey {

namespace {

// readDesignFile reads one byte more than this. Exactly 1 MiB is accepted; any more is refused.
constexpr size_t kMostBytes = size_t(1) << 20;
// The error messages spell the limit as "1,000" themselves, so they must change along with this
// value.
constexpr int kMostReplicates = 1000;

// Splits on whitespace; runs of blanks produce no empty words.
std::vector<std::string> wordsOf(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The text is accepted only when lstrisnum accepts it, parseReal consumes all of it, and the
// result is finite. v may still have been written when false is returned.
bool number(const std::string& text, double& v) {
  if (text.empty() || !fundo2::lstrisnum(text.c_str())) return false;
  char* end = nullptr;
  v = fundo2::parseReal(text.c_str(), &end);
  return end && *end == '\0' && std::isfinite(v);
}

// %.15g drops trailing zeros and the point, so 95.0 is written as "95" and 0.3 as "0.3".
std::string shortNumber(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.15g", v);
  return b;
}

std::string lineError(int line, const std::string& what) { return "Line " + std::to_string(line) + ": " + what; }

// The index of each word is the Method value parseDesigns stores for it (Method(k)), and
// methodWord reads the word back by int(method), so the order must not change. Slot 0 stands for
// no method and is never matched, because every scan starts at 1.
const char* const kMethods[] = {"", "sdr", "jk1", "brr", "fay", "bootstrap", "scale"};
// Index k is stored as Lonely(k), and designText, designInWords and designFormula write it back by
// int(lonely).
const char* const kLonely[] = {"fail", "certainty", "adjust", "average"};

// The inverse of the standard normal distribution: a rational start refined by Newton steps on
// erfc, to the last bits.
double normalQuantile(double p) {
  static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                             1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
  static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                             6.680131188771972e+01,  -1.328068155288572e+01};
  static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                             -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
  static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                             3.754408661907416e+00};
  double x;
  if (p < 0.02425) {
    const double q = std::sqrt(-2 * std::log(p));
    x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
  } else if (p <= 1 - 0.02425) {
    const double q = p - 0.5, r = q * q;
    x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
        (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
  } else {
    const double q = std::sqrt(-2 * std::log(1 - p));
    x = -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
  }
  // e is the error in probability at x. Multiplying it by sqrt(2π)·exp(x²/2), the reciprocal of
  // the normal density, turns it into a step in x. Three steps are always taken, with no test for
  // convergence.
  for (int i = 0; i < 3; ++i) {
    const double e = 0.5 * std::erfc(-x / std::sqrt(2.0)) - p;
    const double u = e * std::sqrt(2 * M_PI) * std::exp(x * x / 2);
    x = x - u / (1 + x * u / 2);
  }
  return x;
}

}  // namespace

// "A17" as "A" and 17; false when the name does not end in digits.
bool numberedName(const std::string& name, std::string& stem, long& n) {
  // Examples: "A17" gives "A" and 17, and "17" gives the stem "" and 17. "A1234567" (7 digits) and
  // "AB" return false. "A07" gives 7, so a name rebuilt from n would be "A7".
  size_t at = name.size();
  while (at > 0 && name[at - 1] >= '0' && name[at - 1] <= '9') --at;
  if (at == name.size() || name.size() - at > 6) return false;
  stem = name.substr(0, at);
  n = std::strtol(name.c_str() + at, nullptr, 10);
  return true;
}


// r is the number of replicate names held. A range such as A1-A80 is held as two names until
// checkDesign expands it, so this is meant to be called after checkDesign. Examples: JK1 with 80
// replicates gives 79/80, and Fay with rho 0.5 and 80 replicates gives 1/(80·0.25) = 0.05.
double Design::constant() const {
  const double r = double(replicates.size());
  switch (method) {
    case Method::Sdr: return 4 / r;
    case Method::Jk1: return (r - 1) / r;
    case Method::Brr: return 1 / r;
    case Method::Fay: return 1 / (r * (1 - rho) * (1 - rho));
    case Method::Bootstrap: return 1 / (r - 1);
    case Method::Scale: return scale;
    default: return 0;
  }
}

// A two-sided quantile: confidence 95 gives p 0.975 and z ≈ 1.96.
double Design::z() const { return normalQuantile(1 - (1 - confidence / 100) / 2); }

// Each statement is one line, and the keyword is case-insensitive while its arguments are kept as
// written. out is assigned only when the whole text passes, so a failure leaves it as it was.
// error carries the line number of the first fault.
bool parseDesigns(const std::string& text, std::vector<Design>& out, std::string& error) {
  std::vector<Design> designs;
  std::istringstream in(text);
  std::string raw;
  int line = 0;
  auto fail = [&](const std::string& what) {
    error = lineError(line, what);
    return false;
  };
  while (std::getline(in, raw)) {
    ++line;
    // '#' starts a comment that runs to the end of the line. Tabs and carriage returns become
    // blanks, so files with CRLF line ends parse the same.
    if (const size_t hash = raw.find('#'); hash != std::string::npos) raw.erase(hash);
    for (char& ch : raw)
      if (ch == '\t' || ch == '\r') ch = ' ';
    const std::vector<std::string> w = wordsOf(raw);
    if (w.empty()) continue;
    const std::string key = fundo2::lower(w[0]);
    // Counts the words after the keyword: args(1, 1) means exactly one argument.
    auto args = [&](size_t least, size_t most) { return w.size() - 1 >= least && w.size() - 1 <= most; };
    if (key == "design") {
      // Each design statement opens a new design, and every statement until the next one applies
      // to it.
      if (!args(1, 1)) return fail("\"design\" takes the name of one dat.");
      Design d;
      d.dat = w[1];
      d.line = line;
      designs.push_back(d);
      continue;
    }
    if (designs.empty()) return fail("a design starts with \"design <dat>\".");
    Design& d = designs.back();
    // A line number of 0 means the statement has not been given yet, since lines count from 1.
    // "centre" does not go through this check, so repeating it is allowed.
    auto once = [&](int& at) {
      if (at) return fail("\"" + w[0] + "\" is given twice in this design (line " + std::to_string(at) + ").");
      at = line;
      return true;
    };
    if (key == "weight") {
      if (!args(1, 1)) return fail("\"weight\" takes one field.");
      if (!once(d.weightLine)) return false;
      d.weight = w[1];
    } else if (key == "replicates") {
      if (!once(d.replicatesLine)) return false;
      // The fields, then the method and its number.
      size_t m = 1;
      // The field list ends at the first word that is a method name, case-insensitively. A field
      // whose name is a method word therefore cannot be listed as a replicate weight.
      while (m < w.size()) {
        const std::string word = fundo2::lower(w[m]);
        bool isMethod = false;
        for (int k = 1; k <= 6; ++k) isMethod = isMethod || word == kMethods[k];
        if (isMethod) break;
        ++m;
      }
      if (m == 1) return fail("\"replicates\" takes the replicate weight fields and then the method.");
      if (m == w.size())
        return fail("\"replicates\" needs a method: sdr, jk1, brr, fay <rho>, bootstrap or scale <C>.");
      const std::string method = fundo2::lower(w[m]);
      for (int k = 1; k <= 6; ++k)
        if (method == kMethods[k]) d.method = Method(k);
      const bool takesNumber = d.method == Method::Fay || d.method == Method::Scale;
      // For example, "replicates A1-A80 fay 0.5" has m 2 and needs 2 + 1 + 1 = 4 words.
      if (w.size() != m + 1 + (takesNumber ? 1 : 0))
        return fail(takesNumber ? "\"" + method + "\" takes one number." : "text after the method \"" + method + "\".");
      // A rho strictly between 0 and 1 keeps (1 - rho)² nonzero in constant().
      if (d.method == Method::Fay && (!number(w[m + 1], d.rho) || !(d.rho > 0 && d.rho < 1)))
        return fail("Fay's rho must be a number between 0 and 1: " + w[m + 1] + ".");
      if (d.method == Method::Scale && (!number(w[m + 1], d.scale) || !(d.scale > 0)))
        return fail("the scale must be a positive number: " + w[m + 1] + ".");
      for (size_t k = 1; k < m; ++k) {
        // The fields are also kept as written, so designText and designInWords can show a range
        // the way the user gave it.
        d.replicatesText += (k > 1 ? " " : "") + w[k];
        d.replicates.push_back(w[k]);
      }
      // A single word with a dash is a range, held as {from, to} until checkDesign expands it. The
      // count limits are checked there. "A1-" and "A1-A5-A9" are refused.
      if (m == 2 && w[1].find('-') != std::string::npos) {
        const size_t dash = w[1].find('-');
        const std::string from = w[1].substr(0, dash), to = w[1].substr(dash + 1);
        if (from.empty() || to.empty() || to.find('-') != std::string::npos)
          return fail("a range of replicate weights is written A1-A80: " + w[1] + ".");
        d.replicates = {from, to};
      } else {
        for (const std::string& r : d.replicates)
          if (r.find('-') != std::string::npos)
            return fail("a range of replicate weights stands alone: " + r + ".");
        if (d.replicates.size() < 2) return fail("a design needs at least 2 replicate weights.");
        if (d.replicates.size() > size_t(kMostReplicates)) return fail("a design takes at most 1,000 replicate weights.");
      }
    } else if (key == "centre" || key == "center") {
      if (!args(1, 1) || fundo2::lower(w[1]) != "mean") return fail("\"centre\" is followed by \"mean\".");
      d.centreMean = true;
    } else if (key == "strata") {
      if (!args(1, 1)) return fail("\"strata\" takes one field.");
      if (!once(d.strataLine)) return false;
      d.strata = w[1];
    } else if (key == "cluster") {
      if (!args(1, 1)) return fail("\"cluster\" takes one field.");
      if (!once(d.clusterLine)) return false;
      d.cluster = w[1];
    } else if (key == "fpc") {
      if (!args(1, 1)) return fail("\"fpc\" takes one field.");
      if (!once(d.fpcLine)) return false;
      d.fpc = w[1];
    } else if (key == "lonely") {
      if (!once(d.lonelyLine)) return false;
      // Exactly one word must follow, otherwise rule is "" and matches nothing. "lonely adjust"
      // stores Lonely(2).
      const std::string rule = w.size() == 2 ? fundo2::lower(w[1]) : "";
      bool known = false;
      for (int k = 0; k < 4; ++k)
        if (rule == kLonely[k]) d.lonely = Lonely(k), known = true;
      if (!known) return fail("\"lonely\" is followed by fail, certainty, adjust or average.");
    } else if (key == "confidence") {
      if (!args(1, 1)) return fail("\"confidence\" takes one number.");
      if (!once(d.confidenceLine)) return false;
      std::string t = w[1];
      // A trailing % is dropped, so "95%" reads as 95. Both bounds are open, so 50 and 99.9 are
      // themselves refused.
      if (!t.empty() && t.back() == '%') t.pop_back();
      if (!number(t, d.confidence) || !(d.confidence > 50 && d.confidence < 99.9))
        return fail("the confidence must be a percentage above 50 and below 99.9: " + w[1] + ".");
    } else {
      return fail("\"" + w[0] +
                  "\" is no statement of a design (design, weight, replicates, centre, strata, cluster, fpc, "
                  "lonely, confidence).");
    }
  }
  // Checks that need the whole file. line is set to the design's own line so that the error points
  // at its "design" statement.
  for (const Design& d : designs) {
    line = d.line;
    if (d.replicated() && (!d.strata.empty() || !d.cluster.empty() || !d.fpc.empty()))
      return fail("the design of " + d.dat + " has replicate weights and strata, clusters or fpc: choose one.");
    if (d.centreMean && !d.replicated()) return fail("\"centre mean\" needs replicate weights.");
    // Only the later of two designs is reported, at its own line, with the earlier one's line in
    // the message. The comparison of dat names ignores case.
    for (const Design& e : designs)
      if (&e != &d && fundo2::sameIgnoringCase(e.dat, d.dat) && e.line > d.line) {
        line = e.line;
        return fail("a second design of " + d.dat + " (the first at line " + std::to_string(d.line) + ").");
      }
  }
  out = std::move(designs);
  return true;
}

bool readDesignFile(const std::string& path, std::vector<Design>& out, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "Unable to open " + path;
    return false;
  }
  // Reads at most one byte past the limit. gcount then tells whether the file is larger than the
  // limit without reading any further.
  std::string text(kMostBytes + 1, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(size_t(in.gcount()));
  if (text.size() > kMostBytes) {
    error = path + " is too large for a design file.";
    return false;
  }
  if (text.find('\0') != std::string::npos) {
    error = path + " is not a design file (it holds binary data).";
    return false;
  }
  if (!parseDesigns(text, out, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

// Returns the first design whose dat matches, ignoring case, or null if none does. parseDesigns
// refuses two designs of the same dat.
const Design* designFor(const std::vector<Design>& designs, const std::string& dat) {
  for (const Design& d : designs)
    if (fundo2::sameIgnoringCase(d.dat, dat)) return &d;
  return nullptr;
}

// Resolves every name against the dat's fields, ignoring case, and rewrites it in the field's own
// spelling. d is changed as it goes, so after a failure it may already hold some resolved names.
bool checkDesign(Design& d, const std::vector<FieldInfo>& fields, std::string& error) {
  auto find = [&](const std::string& name) -> int {
    for (size_t i = 0; i < fields.size(); ++i)
      if (fundo2::sameIgnoringCase(fields[i].name, name)) return int(i);
    return -1;
  };
  auto notField = [&](int line, const std::string& name) {
    error = lineError(line, name + " is not a field of " + d.dat + ".");
    return false;
  };
  auto take = [&](std::string& name, int line, bool numeric) {
    if (name.empty()) return true;
    const int i = find(name);
    if (i < 0) return notField(line, name);
    if (numeric && !fields[size_t(i)].numeric) {
      error = lineError(line, name + " is not a numeric field of " + d.dat + ".");
      return false;
    }
    name = fields[size_t(i)].name;
    return true;
  };
  if (!d.weight.empty()) {
    const int i = find(d.weight);
    if (i < 0) return notField(d.weightLine, d.weight);
    if (!fields[size_t(i)].weighted) {
      error = lineError(d.weightLine, d.weight + " is not a weight field of " + d.dat + ".");
      return false;
    }
    d.weight = fields[size_t(i)].name;
  }
  // A dash in the written list can only come from the range form, because parseDesigns refuses a
  // dash in a list of separate names.
  if (d.replicated() && d.replicatesText.find('-') != std::string::npos && d.replicates.size() == 2) {
    const std::string from = d.replicates[0], to = d.replicates[1];
    std::string stemFrom, stemTo;
    long a = 0, b = 0;
    std::vector<std::string> names;
    // Both ends share a stem and form a run of at most 1,000 numbers: "rep1-rep80" gives rep1 to
    // rep80, which must still exist as fields. Otherwise every field between the two ends, in
    // field order, is taken.
    if (numberedName(from, stemFrom, a) && numberedName(to, stemTo, b) && fundo2::sameIgnoringCase(stemFrom, stemTo) &&
        a <= b && b - a < kMostReplicates) {
      for (long n = a; n <= b; ++n) names.push_back(stemFrom + std::to_string(n));
    } else {
      const int i = find(from), j = find(to);
      if (i < 0) return notField(d.replicatesLine, from);
      if (j < 0) return notField(d.replicatesLine, to);
      if (j <= i) {
        error = lineError(d.replicatesLine, to + " does not come after " + from + " in " + d.dat + ".");
        return false;
      }
      for (int k = i; k <= j; ++k) names.push_back(fields[size_t(k)].name);
    }
    if (names.size() < 2 || names.size() > size_t(kMostReplicates)) {
      error = lineError(d.replicatesLine, "a design takes from 2 to 1,000 replicate weights.");
      return false;
    }
    d.replicates = names;
  }
  // Every replicate weight must be numeric. In the quadratic duplicate scan that follows, at most
  // 1,000 names give about half a million comparisons.
  for (std::string& r : d.replicates)
    if (!take(r, d.replicatesLine, true)) return false;
  for (size_t i = 0; i < d.replicates.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (d.replicates[i] == d.replicates[j]) {
        error = lineError(d.replicatesLine, d.replicates[i] + " is named twice.");
        return false;
      }
  // Strata and clusters may be any field, but fpc must be numeric. Empty names are skipped.
  if (!take(d.strata, d.strataLine, false) || !take(d.cluster, d.clusterLine, false) ||
      !take(d.fpc, d.fpcLine, true))
    return false;
  // Checked here as well, so a Design that did not come from parseDesigns is held to the same
  // range.
  if (!(d.confidence > 50 && d.confidence < 99.9)) {
    error = lineError(d.confidenceLine, "the confidence must be a percentage above 50 and below 99.9.");
    return false;
  }
  return true;
}

std::string lonelyStratum(const Design& d, const std::string& stratum) {
  // The message points at the lonely statement, else the strata statement, else the design
  // statement.
  const int line = d.lonelyLine ? d.lonelyLine : d.strataLine ? d.strataLine : d.line;
  return lineError(line, "stratum " + stratum + " of " + d.strata + " has one PSU; \"lonely certainty\", "
                         "\"adjust\" or \"average\" says what to do with it.");
}

std::string methodWord(const Design& d) {
  // For example, "fay 0.5" or "scale 4". The other methods add no number.
  std::string w = kMethods[int(d.method)];
  if (d.method == Method::Fay) w += " " + shortNumber(d.rho);
  if (d.method == Method::Scale) w += " " + shortNumber(d.scale);
  return w;
}

// Statements are written in one fixed order, whatever order the file had. Comments and blank lines
// are not kept. Confidence is always written. Lonely is written only for a design without
// replicates whose rule is not Fail.
std::string designText(const Design& d) {
  std::string t = "design " + d.dat + "\n";
  if (!d.weight.empty()) t += "weight " + d.weight + "\n";
  if (d.replicated()) {
    // The words as written are preferred, so a range stays a range. Otherwise the resolved names
    // are joined with blanks.
    t += "replicates " + (d.replicatesText.empty() ? [&] {
      std::string all;
      for (const std::string& r : d.replicates) all += (all.empty() ? "" : " ") + r;
      return all;
    }() : d.replicatesText) + " " + methodWord(d) + "\n";
    if (d.centreMean) t += "centre mean\n";
  }
  if (!d.strata.empty()) t += "strata " + d.strata + "\n";
  if (!d.cluster.empty()) t += "cluster " + d.cluster + "\n";
  if (!d.fpc.empty()) t += "fpc " + d.fpc + "\n";
  if (!d.replicated() && d.lonely != Lonely::Fail) t += std::string("lonely ") + kLonely[int(d.lonely)] + "\n";
  t += "confidence " + shortNumber(d.confidence) + "\n";
  return t;
}

std::string designsText(const std::vector<Design>& designs) {
  std::string t;
  // A blank line separates the designs.
  for (const Design& d : designs) t += (t.empty() ? "" : "\n") + designText(d);
  return t;
}

bool writeDesignFile(const std::string& path, const std::vector<Design>& designs, std::string& error) {
  // The temporary file sits beside the target, and the process id keeps two processes from writing
  // the same name. rename then replaces the target in one step, so the path holds either the old
  // text or all of the new.
  const std::string temporary = path + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << designsText(designs);
    out.flush();
    // The inner block closes the stream before the rename. On any failure the temporary file is
    // removed and the target is left as it was.
    if (!out) {
      std::remove(temporary.c_str());
      error = "Unable to write " + path;
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    error = "Unable to write " + path;
    return false;
  }
  return true;
}

// Replaces the first design of the same dat, ignoring case, keeping its place in the list.
// Otherwise the new design is appended. The caller's vector is not changed.
std::vector<Design> withDesign(std::vector<Design> designs, const Design& d) {
  for (Design& e : designs)
    if (fundo2::sameIgnoringCase(e.dat, d.dat)) {
      e = d;
      return designs;
    }
  designs.push_back(d);
  return designs;
}

std::string designInWords(const Design& d) {
  static const char* const names[] = {"", "successive difference", "jackknife (JK1)", "balanced repeated replication",
                                      "Fay's method", "bootstrap", "scale"};
  // For example, "80 replicate weights A1-A80, jackknife (JK1), centred on their mean". Without
  // written words, the first and last names stand in as a range.
  if (d.replicated()) {
    std::string list = d.replicatesText;
    if (list.empty() && !d.replicates.empty()) list = d.replicates.front() + "-" + d.replicates.back();
    std::string method = names[int(d.method)];
    if (d.method == Method::Fay) method += " (rho " + shortNumber(d.rho) + ")";
    if (d.method == Method::Scale) method = "scale " + shortNumber(d.scale);
    std::string w = std::to_string(d.replicates.size()) + " replicate weights " + list + ", " + method;
    if (d.centreMean) w += ", centred on their mean";
    return w;
  }
  if (d.strata.empty() && d.cluster.empty() && d.fpc.empty())
    return d.weight.empty() ? "independent records, unweighted" : "independent records weighted by " + d.weight;
  std::string w = "linearisation";
  std::vector<std::string> parts;
  if (!d.strata.empty()) parts.push_back("strata " + d.strata);
  if (!d.cluster.empty()) parts.push_back("clusters " + d.cluster);
  if (!d.fpc.empty()) parts.push_back("finite population " + d.fpc);
  // The first part follows " with ", the last follows " and ", and the rest follow commas:
  // "linearisation with strata S, clusters C and finite population F".
  for (size_t i = 0; i < parts.size(); ++i) w += (i == 0 ? " with " : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  if (!d.strata.empty() && d.lonely != Lonely::Fail) w += std::string(", lonely PSUs ") + kLonely[int(d.lonely)];
  return w;
}

std::string designFormula(const Design& d) {
  // A one-line summary such as "replicates A1-A80 fay 0.5 centre mean" or "strata S cluster C
  // lonely adjust". The weight is never part of it, and a design with none of these statements
  // gives "independent".
  if (d.replicated())
    return "replicates " + (d.replicatesText.empty() ? d.replicates.front() + "-" + d.replicates.back()
                                                     : d.replicatesText) +
           " " + methodWord(d) + (d.centreMean ? " centre mean" : "");
  std::string f;
  if (!d.strata.empty()) f += "strata " + d.strata;
  if (!d.cluster.empty()) f += (f.empty() ? "" : " ") + std::string("cluster ") + d.cluster;
  if (!d.fpc.empty()) f += (f.empty() ? "" : " ") + std::string("fpc ") + d.fpc;
  if (!d.strata.empty() && d.lonely != Lonely::Fail) f += std::string(" lonely ") + kLonely[int(d.lonely)];
  return f.empty() ? "independent" : f;
}

}  // namespace survey
