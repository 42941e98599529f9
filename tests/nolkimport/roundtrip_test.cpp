// Files that R (haven), pandas and PSPP write, imported into a set and exported back to their own
// format by our writers: R haven and pandas then find in the exported file every value, field
// label, value label, missing value and the file label of the original, and ReadStat finds its
// weight. The scripts compare column by column, in order (a set may rename a field), and print one
// line a difference, then the number of cells compared.
#include <gtest/gtest.h>

#include <filesystem>

#include "automation.h"
#include "expctl.h"
#include "harness.h"
#include "importer.h"
#include "nolk32.h"
#include "statfiles.h"

namespace {

namespace fs = std::filesystem;
using statfiles::Format;

// Exports every field of the set's one dat to `path`; empty when it went well, else the error.
std::string exportBack(const std::string& setPath, Format format, const std::string& path) {
  // Opens the set with the mode string as given. A null handle returns at once with a message,
  // before any usage is registered, so nothing needs closing on that path.
  NolkSet* set = NOLKOpen(setPath.c_str(), "SrFrIrArMrR", 0, 0);
  if (!set) return "the set does not open";
  // The open set is registered as a usage handle because Exp::Use below takes the handle, not the
  // set pointer. It is dropped only after the export block has ended and before the set closes.
  const int32_t usage = automation::registerUsage(automation::HandleKind::Set, set);
  // Only the dat at index 0 is exported; both the field list and the records come from it.
  NolkDat* dat = NOLKIthDatOpen(set, 0);
  std::string fields;
  // Joins every field name in index order, e.g. "id,grp,x,town" for four fields. The first name
  // gets no leading comma.
  for (int16_t i = 0; i < NOLKDatFieldCount(dat); ++i) fields += std::string(i ? "," : "") + NOLKIthFieldName(dat, i);
  std::string error;
  {
    // This block scopes the Exp, the window and the writer so that all three are destroyed before
    // the dat closes, the usage is dropped and the set closes.
    expctl::Exp exp;
    exp.Use(usage, NOLKDatName(dat));
    // Projects all the fields collected above, so the written file has the dat's columns in the
    // dat's order.
    exp.setProjection(" << " + fields + ";");
    nolkascx::ExportWindow window;
    window.exp = &exp;
    // Derives the column layout from the Exp the window points to. The writer's begin takes this
    // window, so the layout must be built first.
    nolkascx::BuildColumnLayout(window);
    const int32_t count = NOLKDatRecordCount(dat);
    statfiles::Writer w(format);
    // ok chains every step. A failing begin skips all records, and a null record or a failing
    // write stops the loop at that record. Records are numbered from 1 to count inclusive.
    bool ok = w.begin(path, window, count);
    for (int32_t r = 1; ok && r <= count; ++r) {
      const char* record = NOLKDatRecord(dat, r);
      ok = record && w.record(record, size_t(NOLKDatRecLen(dat)));
    }
    // commit runs only if every record went in. Any failure stores the writer's message in error;
    // success leaves error empty.
    ok = ok && w.commit();
    if (!ok) error = w.error();
  }
  // The dat, the usage and the set are released in reverse order of opening, on both the success
  // and the failure path.
  NOLKDatClose(dat);
  automation::unregisterUsage(usage);
  NOLKClose(set);
  return error;
}

// R: values (tagged missing letters and SPSS user-missing kept as such), field labels, value labels,
// SPSS missing values and the file label.
const char* kCompareR = R"(
suppressMessages(library(haven))
a <- commandArgs(TRUE)[1]; b <- commandArgs(TRUE)[2]
rd <- function(f) if (grepl("dta$", f)) read_dta(f) else read_sav(f, user_na = TRUE)
x <- rd(a); y <- rd(b); cells <- 0
if (ncol(x) != ncol(y) || nrow(x) != nrow(y)) { cat("SHAPE", dim(x), dim(y), "\n"); quit() }
same <- function(p, q) isTRUE(all.equal(p, q, check.attributes = FALSE, tolerance = 0))
if (!same(attr(x, "label"), attr(y, "label"))) cat("FILE LABEL", attr(x, "label"), "|", attr(y, "label"), "\n")
for (i in seq_len(ncol(x))) {
  p <- x[[i]]; q <- y[[i]]; n <- names(x)[i]
  if (is.character(p)) {
    bad <- which(sub(" +$", "", p) != q)  # a set's fixed columns keep no trailing blanks
  } else {
    tp <- na_tag(unclass(p)); tq <- na_tag(unclass(q))
    bad <- which(xor(is.na(p), is.na(q)) | (!is.na(p) & as.numeric(p) != as.numeric(q)) |
                 xor(is.na(tp), is.na(tq)) | (!is.na(tp) & tp != tq))
  }
  for (r in head(bad, 3)) cat("VALUE", n, r, format(p[r], digits = 17), "|", format(q[r], digits = 17), "\n")
  cells <- cells + length(p)
  if (!same(attr(p, "label"), attr(q, "label"))) cat("LABEL", n, attr(p, "label"), "|", attr(q, "label"), "\n")
  lp <- attr(p, "labels"); lq <- attr(q, "labels")
  if (!is.null(lp) || !is.null(lq)) {
    lp <- lp[order(names(lp))]; lq <- lq[order(names(lq))]
    if (!same(names(lp), names(lq)) || !same(as.numeric(lp), as.numeric(lq)) ||
        (is.numeric(lp) && !same(na_tag(unclass(lp)), na_tag(unclass(lq)))))
      cat("VALUE LABELS", n, paste(names(lp), lp), "|", paste(names(lq), lq), "\n")
  }
  if (!same(attr(p, "na_values"), attr(q, "na_values"))) cat("MISSING", n, attr(p, "na_values"), "|", attr(q, "na_values"), "\n")
}
cat("CELLS", cells, "\n")
)";

// pandas: values (NaN for any missing), field labels and value labels of a Stata file.
const char* kComparePandas = R"(
import sys, math, pandas as pd
a, b = sys.argv[1], sys.argv[2]
ra, rb = pd.io.stata.StataReader(a), pd.io.stata.StataReader(b)
x, y = ra.read(convert_categoricals=False), rb.read(convert_categoricals=False)
la, lb = pd.io.stata.StataReader(a), pd.io.stata.StataReader(b)
va, vb = la.variable_labels(), lb.variable_labels()
ca, cb = la.value_labels(), lb.value_labels()
if x.shape != y.shape: print("SHAPE", x.shape, y.shape); sys.exit()
cells = 0
for i in range(x.shape[1]):
    p, q = x.iloc[:, i], y.iloc[:, i]
    for r in range(len(p)):
        u, v = p.iloc[r], q.iloc[r]
        nu = isinstance(u, float) and math.isnan(u); nv = isinstance(v, float) and math.isnan(v)
        if nu != nv or (not nu and (float(u) != float(v) if not isinstance(u, str) else u.rstrip(" ") != v)):
            print("VALUE", x.columns[i], r, repr(u), repr(v))
        cells += 1
    if va[x.columns[i]] != vb[y.columns[i]]: print("LABEL", x.columns[i], va[x.columns[i]], vb[y.columns[i]])
def norm(c): return sorted((float(k), l) for k, l in c.items())
for k in ca:
    same = [m for m in cb if norm(cb[m]) == norm(ca[k])]
    if not same: print("VALUE LABELS", k, norm(ca[k]))
print("CELLS", cells)
)";

// Each test gets its own sink and temporary directory. notes is overwritten by every import, so a
// test must read it right after the import it checks.
struct RoundTrip : ::testing::Test {
  harness::ScriptedSink sink;
  harness::TempDir dir;
  std::vector<std::string> notes;  // of the last import

  // Imports `file`, exports it back as `format`, and returns both paths' comparison by the reader.
  std::string importAndExport(const std::string& file, Format format, const nolkimport::ImportOptions& o = {}) {
    // Dots become underscores, so "api.dta" gives the stem "api_dta", the set "api_dta_set" and
    // the export "api_dta_back" plus the format's extension. Files that share a base name but
    // differ in extension therefore get different outputs.
    std::string stem = fs::path(file).filename().string();
    std::replace(stem.begin(), stem.end(), '.', '_');
    nolkimport::ImportResult r = nolkimport::importFile(file, dir.file(stem + "_set"), o);
    // A failed import counts as a test failure but does not abort the test. In that case an empty
    // path is returned and nothing is exported.
    EXPECT_TRUE(r.ok) << r.error;
    notes = r.notes;
    if (!r.ok) return {};
    const std::string out = dir.file(stem + "_back" + statfiles::Extension(format));
    // The export reads the set path that the importer reports, not the path it was asked to use.
    const std::string error = exportBack(r.setPath, format, out);
    EXPECT_EQ(error, "");
    return out;
  }
  std::string compareR(const std::string& a, const std::string& b) {
    harness::writeFile(dir.file("compare.R"), kCompareR);
    int status = -1;
    std::string out = harness::runProgram({"Rscript", dir.file("compare.R"), a, b}, &status);
    // A non-zero exit fails the test with the script's output attached. The output is still
    // returned so expectSame can show any differences.
    EXPECT_EQ(status, 0) << out;
    return out;
  }
  std::string comparePandas(const std::string& a, const std::string& b) {
    int status = -1;
    std::string out = harness::runProgram({"/usr/bin/python3", "-c", kComparePandas, a, b}, &status);
    EXPECT_EQ(status, 0) << out;
    return out;
  }
  // The index of the weight ReadStat finds in an SPSS file, -1 for none.
  int spssWeight(const std::string& path) {
    std::string error;
    auto source = nolkimport::openSource(path, {}, error);
    // Gives the header's weight index when the file opens and its header reads, else -2.
    return source && source->open(error) ? source->header().weight : -2;
  }
  void run(const std::vector<std::string>& argv) {
    int status = -1;
    std::string out = harness::runProgram(argv, &status);
    // An ASSERT inside a void helper returns only from this helper. The calling test carries on
    // after a failed script.
    ASSERT_EQ(status, 0) << out;
  }
};

// The "only differences, then the count" form of both scripts: nothing but the count.
void expectSame(std::string report, int cells) {
  while (!report.empty() && (report.back() == ' ' || report.back() == '\n')) report.pop_back();
  // Trailing blanks and newlines are trimmed first, since both scripts end with the count line.
  // Any difference line printed before it makes the comparison fail and shows in the message.
  EXPECT_EQ(report, "CELLS " + std::to_string(cells));
}

TEST_F(RoundTrip, SurveyApiDataWrittenByHaven) {
  // Writes a 200-row, 10-column Stata file with value labels, a tagged missing .a in meals and a
  // file label. It then writes a 5-column SPSS subset in which 999 is a user-missing value of
  // api00.
  const std::string script = R"(
suppressMessages({library(haven); library(survey)})
data(api)
d <- apistrat[, c("cds", "stype", "name", "sname", "api00", "api99", "enroll", "meals", "pw", "fpc")]
d$stype <- labelled(as.integer(d$stype), c(Elementary = 1L, High = 2L, Middle = 3L), label = "School type")
attr(d$api00, "label") <- "API in 2000"
d$meals[c(3, 9)] <- tagged_na("a")
d$meals <- labelled(d$meals, c("Not asked" = tagged_na("a")), label = "Meals")
attr(d, "label") <- "Stratified sample of schools"
write_dta(d, file.path(commandArgs(TRUE)[1], "api.dta"), version = 15)
s <- d[, c("cds", "stype", "api00", "enroll", "pw")]
s$api00 <- labelled_spss(s$api00, na_values = c(999), label = "API in 2000")
write_sav(s, file.path(commandArgs(TRUE)[1], "apis.sav"))
)";
  harness::writeFile(dir.file("make.R"), script);
  // The script takes the temporary directory as its first argument and writes both files there.
  run({"Rscript", dir.file("make.R"), dir.str()});
  nolkimport::ImportOptions weighted;
  // pw is named as the weight for both imports.
  weighted.weight = "pw";
  const std::string dta = importAndExport(dir.file("api.dta"), Format::Dta, weighted);
  // The importer is expected to report, as a note, that the tagged missing .a of meals became the
  // field's missing code 999.
  EXPECT_NE(std::find(notes.begin(), notes.end(), "The missing value .a of meals is the field's missing code 999 in the set."),
            notes.end());
  // Ten columns of 200 rows give 2,000 cells for each script to compare.
  expectSame(compareR(dir.file("api.dta"), dta), 200 * 10);
  expectSame(comparePandas(dir.file("api.dta"), dta), 200 * 10);
  const std::string sav = importAndExport(dir.file("apis.sav"), Format::Sav, weighted);
  expectSame(compareR(dir.file("apis.sav"), sav), 200 * 5);
  // The weight index is zero-based. pw is the fifth of cds, stype, api00, enroll and pw, so the
  // expected index is 4.
  EXPECT_EQ(spssWeight(sav), 4);
}

TEST_F(RoundTrip, StataFileWrittenByPandas) {
  const std::string script = R"(
import sys, pandas as pd, numpy as np
d = pd.DataFrame({"id": np.arange(1, 7, dtype=np.int32), "grp": np.array([1, 2, 1, 3, 2, 1], dtype=np.int8),
                  "x": [0.5, -1e300, 2.5e-300, np.nan, 1.0/3, 123456.789],
                  "town": ["Z\u00fcrich", "", "S\u00e3o Paulo", "a,b", "\u20ac 5", "line"]})
d.to_stata(sys.argv[1], write_index=False, version=118, data_label="Written by pandas",
           variable_labels={"grp": "Group \u2013 one of three", "x": "A real"},
           value_labels={"grp": {1: "First", 2: "Second", 3: "Third \u00e9"}})
)";
  // pandas writes a version 118 Stata file of 6 rows and 4 columns. It holds non-ASCII text, an
  // empty string, a NaN and extreme doubles, so 24 cells are expected.
  run({"/usr/bin/python3", "-c", script, dir.file("pd.dta")});
  const std::string back = importAndExport(dir.file("pd.dta"), Format::Dta);
  expectSame(comparePandas(dir.file("pd.dta"), back), 6 * 4);
  expectSame(compareR(dir.file("pd.dta"), back), 6 * 4);
}

TEST_F(RoundTrip, SpssFileWrittenByPspp) {
  // Four records of five variables, with user-missing values for sex and income, value labels for
  // a numeric and a string field, a weight by w and a file label.
  const std::string syntax =
      "DATA LIST LIST /id (F4.0) sex (F1.0) income (F8.2) w (F6.3) region (A12).\n"
      "BEGIN DATA\n1 1 1200.50 1.250 North\n2 2 -99 0.500 \"South east\"\n3 9 0.01 2.000 \"\"\n"
      "4 1 . 1.000 West\nEND DATA.\n"
      "VARIABLE LABELS sex 'Sex of the person' income 'Monthly income'.\n"
      "VALUE LABELS sex 1 'Male' 2 'Female' 9 'Not stated' /region 'North' 'N\xC3\xB6rth'.\n"
      "MISSING VALUES sex (9) income (-99).\n"
      "WEIGHT BY w.\n"
      "FILE LABEL 'Written by PSPP'.\n"
      "SAVE OUTFILE='" + dir.file("pspp.sav") + "'.\n";
  harness::writeFile(dir.file("make.sps"), syntax);
  run({"pspp", dir.file("make.sps")});
  const std::string back = importAndExport(dir.file("pspp.sav"), Format::Sav);
  expectSame(compareR(dir.file("pspp.sav"), back), 4 * 5);
  // w is the fourth variable, so its index is 3. Checking both the original and the export shows
  // the weight survives the round trip.
  EXPECT_EQ(spssWeight(dir.file("pspp.sav")), 3);
  EXPECT_EQ(spssWeight(back), 3);
}

// Made here: every type, texts in UTF-8 beyond ASCII, empty texts, names longer than a set's, the
// largest and smallest numbers, and 1,000 fields.
TEST_F(RoundTrip, GeneratedFileOfEveryKind) {
  // The columns are row, four named ones and 995 generated ones, 1,000 in all. With 40 rows, that
  // gives 40,000 cells per format.
  const std::string script = R"(
suppressMessages(library(haven))
n <- 40
d <- data.frame(row = 1:n)
d$a_rather_long_variable_name <- as.integer(seq(-2147483647, 2147483620, length.out = n))
d$reals <- c(8.9e307, -8.9e307, 1e-300, 0.1, 1/3, rep(2.5, n - 5))
d$txt <- c("", "Caf\u00e9 \u2013 \u20ac", "x", rep(c("quote \" here", "tab\there"), length.out = n - 3))
d$lab <- labelled(rep(1:4, length.out = n), c("\u00c9t\u00e9" = 1, "Winter" = 2, "Spring" = 3, "Autumn" = 4),
                  label = "Season, \u00e0 la fran\u00e7aise")
for (k in 1:995) d[[sprintf("v%04d", k)]] <- (seq_len(n) * k) %% 97
write_dta(d, file.path(commandArgs(TRUE)[1], "wide.dta"))
write_sav(d, file.path(commandArgs(TRUE)[1], "wide.sav"))
)";
  harness::writeFile(dir.file("make.R"), script);
  run({"Rscript", dir.file("make.R"), dir.str()});
  // Each format's file is exported back in the same format and compared against its own original,
  // by the R script only.
  for (auto [file, format] : {std::pair{"wide.dta", Format::Dta}, std::pair{"wide.sav", Format::Sav}}) {
    const std::string back = importAndExport(dir.file(file), format);
    expectSame(compareR(dir.file(file), back), 40 * 1000);
  }
}

}  // namespace
