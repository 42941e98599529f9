// Extracts as statistical files, through the same Exp control and writer as the program's export:
// the control selects the records and hands each one as the dat holds it, the writer reads the
// fields from it (statextract.h).
#include "statextract.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "automation.h"
#include "errors.h"
#include "expctl.h"
#include "nolk32.h"
#include "prompt.h"
#include "statfiles.h"
#include "tempfolder.h"
#include "writers.h"

namespace web {

namespace fs = std::filesystem;

// Any format other than "sav" or "dta" gets the CSV type.
const char* extractType(const std::string& format) {
  if (format == "sav") return "application/x-spss-sav";
  if (format == "dta") return "application/x-stata-dta";
  return "text/csv; charset=utf-8";
}

StatExtract statExtract(OpenSet& set, const DatInfo& dat, const std::vector<std::string>& fields,
                        const std::string& selection, const std::string& format,
                        std::chrono::steady_clock::time_point deadline, size_t mostBytes) {
  // Every format but "sav" is written as a Stata file.
  const statfiles::Format kind = format == "sav" ? statfiles::Format::Sav : statfiles::Format::Dta;
  PrivateFolder folder;
  if (folder.path().empty()) throw ApiError(500, "internal", "The extract could not be written: no temporary folder.");
  const std::string path = folder.path() + "/extract" + statfiles::Extension(kind);

  // Engine messages are collected rather than shown; the last one explains a refused selection.
  prompt::QuietScope quiet;
  expctl::Exp exp;
  nolkascx::ExportWindow window;
  statfiles::Writer writer(kind);
  StatExtract out;
  try {
    exp.Use(set.usage, dat.name);
    // The fields by the names the dat holds (the request's names are matched ignoring case).
    NolkDat* h = set.handle(dat);
    if (!h) throw ApiError(500, "internal", "The dat " + dat.name + " cannot be read.");
    std::vector<std::string> entries;
    for (const std::string& f : fields) {
      const FieldInfo* fi = dat.field(f);
      // The request's name is matched ignoring case, and the name as the dat holds it is read
      // back; an unknown field is a 404.
      const char* raw = fi ? NOLKIthFieldName(h, fi->index) : nullptr;
      if (!raw) throw notFound("There is no field \"" + f + "\" in " + dat.name + ".");
      entries.push_back(raw);
    }
    exp.setProjection(" << " + exp.ProjectionList(entries) + ";");
    if (!selection.empty()) {
      exp.setSelection(selection);
      // A count of zero or less is refused, with the engine's last message as the reason when it
      // gave one.
      if (exp.SelectedCount() <= 0) {
        const std::string why = quiet.swallowed().empty() ? "it selects no records" : quiet.swallowed().back().text;
        throw ApiError(422, "table_error", "The selection \"" + selection + "\" is refused: " + why);
      }
    }
    window.exp = &exp;
    nolkascx::BuildColumnLayout(window);
    // The count is rounded because the writer needs a whole number of rows up front.
    const auto rows = int64_t(std::llround(exp.SelectedCount()));
    if (!writer.begin(path, window, rows)) throw ApiError(500, "internal", "The extract could not be written: " + writer.error());

    std::string failed;
    bool late = false;
    exp.setNotifyInterval(1024);
    exp.RecordValues = false;
    exp.RecordLine = [](const std::string&, const std::vector<std::string>&) {};
    exp.RecordText = [&](const char* record, size_t length) {
      // Once a stop is set, any further records are ignored.
      if (exp.StopExport()) return;
      if (!writer.record(record, length)) {
        failed = writer.error();
        exp.setStopExport(true);
      }
      ++out.records;
    };
    exp.Progress = [&] {
      // The deadline is checked only when the control calls Progress, so a stop comes at the next
      // such call.
      if (std::chrono::steady_clock::now() > deadline) late = true, exp.setStopExport(true);
    };
    exp.Export("*", exp.ExportSource());
    // The timeout is checked before any write failure, so a late extract always answers 503.
    if (late) {
      writer.discard();
      throw ApiError(503, "timeout", "The extract took longer than this server allows and was stopped.");
    }
    if (!failed.empty() || !writer.commit()) {
      writer.discard();
      throw ApiError(500, "internal", "The extract could not be written: " + (failed.empty() ? writer.error() : failed));
    }
  } catch (const automation::ComError& e) {
    writer.discard();
    throw ApiError(422, "table_error", "The extract cannot be made: " + e.description());
  }
  out.notes = writer.notes();
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) throw ApiError(500, "internal", "The extract could not be read back.");
  // The size bound is checked only after the whole file has been written.
  if (size > mostBytes) throw ApiError(413, "too_large", "The extract is larger than this server gives at once.");
  std::ifstream in(path, std::ios::binary);
  out.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // A short read-back counts as a failure rather than giving a truncated file.
  if (out.bytes.size() != size) throw ApiError(500, "internal", "The extract could not be read back.");
  return out;
}

}  // namespace web
