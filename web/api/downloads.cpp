// Downloads: a finished table as CSV or .xls (suppressed cells as "..", never a number), and
// extracts of records where a set allows them.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "api.h"
#include "errors.h"
#include "nolk32.h"
#include "params.h"
#include "prompt.h"
#include "statextract.h"
#include "xls.h"

namespace web {

using nlohmann::json;

namespace {

// A field is quoted only when it holds a comma, a quote or a line end; each quote inside is
// doubled, so a"b,c is written as "a""b,c".
std::string csvField(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// Labels of one heading are joined with " / ", and an empty list gives an empty text.
std::string joined(const json& labels) {
  std::string s;
  for (const json& l : labels) s += (s.empty() ? "" : " / ") + l.get<std::string>();
  return s;
}

// The errors a table's cells carry, as columns beside each estimate: a standard error with the CV
// it gives (100 se / |e|), a margin of error with the bounds it gives (e minus and plus it), each
// shown with one decimal more than its estimate (a CV with one). A suppressed cell's are "..", as
// the cell is: it never carries a number.
struct ErrorColumns {
  std::string kind;  // "", se or moe
  double confidence = 90;
  bool flags = false;  // some estimate is marked unreliable: a column of its marks follows the errors
  // The headings that follow one estimate's column: its error columns, then a flag column when any
  // cell of the table has a flag.
  std::vector<std::string> headings(const std::string& column) const {
    std::vector<std::string> out = errorHeadings(column);
    if (flags) out.push_back("Flag of " + column);
    return out;
  }
  // With no error kind there are no error columns, so each estimate stands alone in its column.
  std::vector<std::string> errorHeadings(const std::string& column) const {
    if (kind == "se") return {"SE of " + column, "CV of " + column};
    if (kind == "moe") {
      char level[32];
      std::snprintf(level, sizeof level, "%g", confidence);  // 90, 99.5
      return {"MOE of " + column, "Lower " + std::string(level) + "% of " + column,
              "Upper " + std::string(level) + "% of " + column};
    }
    return {};
  }
  // Decimals and thousands separators as the estimate's text has them.
  static std::string shown(double v, int decimals, bool thousands = false) { return fixedText(v, decimals, thousands); }
};

// The table as a grid of texts: a heading line, then a line a row (pages one after another), then
// the notes. Numbers stay numbers where a spreadsheet takes them.
struct GridCell {
  bool number = false;
  double value = 0;
  std::string text;
};

// The error kind is taken from the first cell that carries "se" or "moe", with "se" looked for
// first in each cell; later cells are read as having that same kind.
std::vector<std::vector<GridCell>> grid(const json& t) {
  ErrorColumns errors;
  for (const auto& page : t["cells"])
    for (const auto& row : page)
      for (const json& cell : row)
        for (const char* k : {"se", "moe"})
          if (errors.kind.empty() && cell.contains(k)) errors.kind = k;
  for (const auto& page : t["cells"])
    for (const auto& row : page)
      for (const json& cell : row) errors.flags = errors.flags || cell.contains("flag");
  // The table's own confidence level names the bounds' columns; it is 90 when the table gives
  // none.
  errors.confidence = t.value("confidence", 90.0);
  std::vector<std::vector<GridCell>> g;
  // A paged table gets a leading column for the page's labels, both in the heading line and in
  // every row.
  const bool paged = !t["page_titles"].empty();
  std::vector<GridCell> head;
  if (paged) head.push_back({false, 0, joined(t["page_titles"])});
  head.push_back({false, 0, joined(t["row_titles"])});
  for (const json& c : t["columns"]) {
    head.push_back({false, 0, joined(c["labels"])});
    for (const std::string& h : errors.headings(joined(c["labels"]))) head.push_back({false, 0, h});
  }
  g.push_back(head);
  // `extra` counts the columns that follow each estimate and `errorColumns` those that are errors
  // only. For "moe" with flags, errorHeadings gives 3 and headings gives 4, so a cell with no
  // value fills 1 + 4 = 5 places and the columns stay aligned.
  const size_t extra = errors.headings("").size(), errorColumns = errors.errorHeadings("").size();
  for (size_t p = 0; p < t["cells"].size(); ++p)
    for (size_t r = 0; r < t["cells"][p].size(); ++r) {
      std::vector<GridCell> line;
      if (paged) line.push_back({false, 0, joined(t["pages"][p]["labels"])});
      line.push_back({false, 0, joined(t["rows"][r]["labels"])});
      for (const json& cell : t["cells"][p][r]) {
        // A cell without a value is written as ".." in its own place and in every error and flag
        // place when it is suppressed, and left blank otherwise.
        if (!cell.contains("value")) {
          const std::string mark = cell.contains("suppressed") ? ".." : "";
          for (size_t k = 0; k <= extra; ++k) line.push_back({false, 0, mark});
          continue;
        }
        const double v = cell["value"].get<double>();
        const std::string text = cell.value("text", "");
        line.push_back({true, v, text});
        // The table's mark of an unreliable estimate, after its errors.
        const GridCell flag{false, 0, cell.contains("flag") ? "\xE2\x80\xA0" : ""};
        if (!errorColumns) {
          if (errors.flags) line.push_back(flag);
          continue;
        }
        // An estimate without the table's error kind gets blank error places, and still gets its
        // flag place so the columns after it stay aligned.
        if (!cell.contains(errors.kind)) {  // the control gave this estimate no error
          for (size_t k = 0; k < errorColumns; ++k) line.push_back({false, 0, ""});
          if (errors.flags) line.push_back(flag);
          continue;
        }
        const double e = cell[errors.kind].get<double>();
        const size_t point = text.find('.');
        // The error is given one decimal more than the estimate's text. For "1,234.5", the point
        // is at index 5 of 7 characters, so 1 + 1 = 2 decimals, and the comma turns thousands
        // separators on.
        const int decimals = 1 + (point == std::string::npos ? 0 : int(text.size() - point - 1));
        const bool thousands = text.find(',') != std::string::npos;
        auto number = [&](double x, int d) { return GridCell{true, x, ErrorColumns::shown(x, d, thousands)}; };
        line.push_back(number(e, decimals));
        if (errors.kind == "se") {
          // The CV is 100·se/|estimate|, so se 2 on estimate 40 gives 5.0. An estimate of 0 has no
          // CV and its place is left blank.
          if (v != 0) line.push_back(number(100 * e / std::fabs(v), 1));
          else line.push_back({false, 0, ""});
        } else {
          // The bounds are the estimate minus and plus the margin. For 50.0 with margin 1.25, the
          // bounds are 48.75 and 51.25, each with 2 decimals.
          line.push_back(number(v - e, decimals));
          line.push_back(number(v + e, decimals));
        }
        if (errors.flags) line.push_back(flag);
      }
      g.push_back(line);
    }
  // An empty line separates the table's lines from its notes, and each note takes a line of its
  // own.
  g.push_back({});
  for (const json& n : t["notes"]) g.push_back({{false, 0, n.get<std::string>()}});
  return g;
}

// Decodes UTF-8 by its lead byte into one code unit per character. Characters above U+FFFF become
// U+FFFD, so the result never holds surrogate pairs.
std::u16string utf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t u = c;
    size_t n = 1;
    if (c >= 0xF0 && i + 3 < s.size() + 0) n = 4, u = c & 7;
    else if (c >= 0xE0) n = 3, u = c & 15;
    else if (c >= 0xC0) n = 2, u = c & 31;
    for (size_t k = 1; k < n && i + k < s.size(); ++k) u = (u << 6) | (static_cast<unsigned char>(s[i + k]) & 63);
    i += n;
    if (u > 0xFFFF) u = 0xFFFD;
    out += char16_t(u);
  }
  return out;
}

}  // namespace

// The job is looked up, and its table copied, while jobsLock_ is held. The grid and the file are
// then built from that copy after the lock is released.
void Api::download(Call& c, const std::string& format) {
  auto job = jobFor(c, c.req.matches[1]);
  json t;
  {
    std::lock_guard<std::mutex> g(jobsLock_);
    // A job that is not done answers 409. A job without "cells", such as an extract, is reported
    // as not found.
    if (job->state != "done") throw ApiError(409, "not_ready", "The table is not finished.");
    if (!job->table || !job->table->table.contains("cells")) throw notFound("The job holds no table.");
    t = job->table->table;
  }
  // The file is named from the set and the dat, for example "S-D-table.csv".
  const std::string name = t["set"].get<std::string>() + "-" + t["dat"].get<std::string>() + "-table." + format;
  const auto g = grid(t);
  if (format == "csv") {
    std::string out;
    for (const auto& line : g) {
      for (size_t i = 0; i < line.size(); ++i) {
        if (i) out += ',';
        out += csvField(line[i].number ? line[i].text : line[i].text);
      }
      out += "\r\n";
    }
    c.res.set_content(out, "text/csv; charset=utf-8");
  } else {
    xls::Sheet sheet;
    sheet.name = "Table";
    // The sheet's row index is 16 bits wide, so a grid of more than 65536 lines is refused.
    // Columns at or past xls::kMaxCols are not written.
    if (g.size() > 65536) throw ApiError(413, "too_large", "The table has more rows than a spreadsheet holds.");
    for (size_t r = 0; r < g.size(); ++r)
      for (size_t k = 0; k < g[r].size() && k < xls::kMaxCols; ++k) {
        xls::Cell cell;
        cell.row = uint16_t(r);
        cell.col = uint16_t(k);
        if (g[r][k].number) {
          cell.number = g[r][k].value;
        } else {
          // Text cells carry a single-byte form in which characters outside ASCII and U+00A0 to
          // U+00FF become '?'. The full UTF-16 text is kept in `wide` only when some character was
          // replaced.
          cell.isText = true;
          const std::u16string w = utf16(g[r][k].text);
          bool plain = true;
          for (char16_t ch : w) {
            if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) cell.text += char(ch);
            else cell.text += '?', plain = false;
          }
          if (!plain) cell.wide = w;
        }
        sheet.cells.push_back(std::move(cell));
      }
    std::string bytes;
    try {
      // An encoding failure is reported as a 500 error that carries the encoder's message.
      bytes = xls::encode(sheet, xls::Version::Biff8);
    } catch (const std::exception& e) {
      throw ApiError(500, "internal", std::string("The spreadsheet could not be written: ") + e.what());
    }
    c.res.set_content(bytes, "application/vnd.ms-excel");
  }
  c.res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
}

// Builds the whole extract at once and stores it as a job that is already done. The client then
// fetches the file through extractDownload with the job id that this answer returns.
json Api::extract(Call& c) {
  OpenSet& s = setFor(c, c.req.matches[1]);
  if (!s.published.rules.extracts) throw refused("This set does not allow extracts.");
  const json body = bodyOf(c.req);
  if (!body.is_object()) throw badRequest("The body must be a JSON object.");
  // Keys other than the five listed are refused, so a misspelled parameter is reported and never
  // silently ignored.
  for (auto it = body.begin(); it != body.end(); ++it)
    if (it.key() != "dat" && it.key() != "fields" && it.key() != "selection" && it.key() != "format" &&
        it.key() != "wait_ms")
      throw badRequest("Unknown parameter \"" + it.key() + "\".");
  if (!body.contains("dat") || !body["dat"].is_string()) throw badRequest("\"dat\" is missing: name the dat to extract.");
  const DatInfo* dat = s.dat(body["dat"].get<std::string>());
  if (!dat) throw notFound("There is no dat \"" + body["dat"].get<std::string>() + "\" in the set \"" + s.published.id + "\".");
  if (body.contains("format") && !body["format"].is_string()) throw badRequest("\"format\" must be csv, sav or dta.");
  const std::string format = body.value("format", std::string("csv"));
  if (format != "csv" && format != "sav" && format != "dta") throw badRequest("\"format\" must be csv, sav or dta.");
  // Between 1 and 500 fields must be named.
  if (!body.contains("fields") || !body["fields"].is_array() || body["fields"].empty() || body["fields"].size() > 500)
    throw badRequest("\"fields\" must list the fields to extract.");
  std::vector<const FieldInfo*> fields;
  for (const json& f : body["fields"]) {
    const FieldInfo* fi = f.is_string() ? dat->field(f.get<std::string>()) : nullptr;
    // A hidden field is reported in the same words as a field that does not exist.
    if (!fi || fi->hidden) throw notFound("There is no field " + f.dump() + " in " + dat->name + ".");
    if (fi->repeats) throw badRequest("The field " + fi->name + " repeats; extracts take fields that do not.");
    fields.push_back(fi);
  }
  std::string selection;
  if (body.contains("selection")) {
    if (!body["selection"].is_string() || body["selection"].get<std::string>().size() > 2000)
      throw badRequest("\"selection\" must be a text.");
    selection = body["selection"].get<std::string>();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(config_.bounds.requestSeconds);
  // A quarter of the memory bound, in bytes, caps the extract: 1024 MB allows 268435456 bytes.
  const size_t mostBytes = size_t(config_.bounds.memoryMb) * 1024 * 1024 / 4;
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + csvField(fields[i]->name);
  out += "\r\n";
  int64_t records = 0;
  std::vector<std::string> notes;
  {
    // The engine is shared, so its lock is waited for only until the request's deadline, and a 503
    // follows if it cannot be taken.
    std::unique_lock<std::timed_mutex> lock(library_.engineLock(), std::defer_lock);
    if (!lock.try_lock_until(deadline)) throw ApiError(503, "timeout", "The server is busy; try again in a moment.");
    NolkDat* h = s.handle(*dat);
    if (!h) throw ApiError(500, "internal", "The dat " + dat->name + " cannot be read.");
    std::vector<std::pair<int, int>> at;
    // Each field's start and length are read once here and then reused for every record.
    for (const FieldInfo* f : fields) at.push_back({NOLKIthFieldStart(h, f->index), NOLKIthFieldLen(h, f->index)});
    // Engine messages are caught while the selection is read, and the last one becomes the reason
    // given when the selection is refused.
    prompt::QuietScope quiet;
    int64_t count = dat->records;
    if (!selection.empty()) {
      if (!NOLKQueryOpen(h, selection.c_str(), 0)) {
        const std::string why = quiet.swallowed().empty() ? "it cannot be read" : quiet.swallowed().back().text;
        throw ApiError(422, "table_error", "The selection \"" + selection + "\" is refused: " + why);
      }
      count = NOLKQueryCount(h);
    }
    // The record count is checked before any record is read, so an extract that is too large is
    // refused early.
    if (count > config_.bounds.extractRecords)
      throw ApiError(413, "too_large", "The extract would hold " + std::to_string(count) + " records; this server gives at most " +
                                           std::to_string(config_.bounds.extractRecords) + ".");
    // For sav and dta the whole file comes from statExtract, replacing the CSV heading line
    // written above. The record loop below is then skipped.
    if (format != "csv") {
      std::vector<std::string> names;
      for (const FieldInfo* f : fields) names.push_back(f->name);
      StatExtract file = statExtract(s, *dat, names, selection, format, deadline, mostBytes);
      out = std::move(file.bytes);
      records = file.records;
      notes = std::move(file.notes);
    }
    // `n` is the record number to read next, and -1 stops the loop. Without a selection the loop
    // walks records 1 to dat->records; with one, it follows the query.
    int32_t n = format != "csv" ? -1 : selection.empty() ? (dat->records > 0 ? 1 : -1) : NOLKQueryFirst(h);
    while (n > 0) {
      const char* rec = NOLKDatRecord(h, n);
      const std::string r = rec ? rec : "";
      for (size_t i = 0; i < at.size(); ++i) {
        // Field starts are 1-based. A start below 1 is clamped to 1 and a negative length to 0,
        // and a field that begins past the record's end is empty.
        const size_t from = size_t(std::max(at[i].first, 1) - 1);
        std::string v = from < r.size() ? r.substr(from, size_t(std::max(at[i].second, 0))) : "";
        while (!v.empty() && v.back() == ' ') v.pop_back();
        while (!v.empty() && v.front() == ' ') v.erase(v.begin());
        out += (i ? "," : "") + csvField(utf8(v.c_str()));
      }
      out += "\r\n";
      ++records;
      // The size is checked after each record, so the extract stops at the first record that takes
      // it over the cap.
      if (out.size() > mostBytes) throw ApiError(413, "too_large", "The extract is larger than this server gives at once.");
      // The clock is read only once every 1024 records.
      if ((records & 1023) == 0 && std::chrono::steady_clock::now() > deadline)
        throw ApiError(503, "timeout", "The extract took longer than this server allows and was stopped.");
      n = selection.empty() ? (n < dat->records ? n + 1 : -1) : NOLKQueryNext(h);
    }
  }
  // The extract is registered as a finished job of this session. Its summary carries "records",
  // which extractDownload requires.
  auto job = std::make_shared<Job>();
  // The job id is "j" followed by at most 24 characters of a random token.
  job->id = "j" + randomToken().substr(0, 24);
  job->session = c.session.id;
  job->setId = s.published.id;
  job->dat = dat->name;
  job->state = "done";
  job->extract = std::move(out);
  auto f = std::make_shared<Finished>();
  f->table = json{{"set", s.published.id}, {"dat", dat->name}, {"records", records}, {"format", format}};
  job->table = f;
  std::lock_guard<std::mutex> g(jobsLock_);
  jobs_[job->id] = job;
  ended(job);
  json answer = {{"job", job->id}, {"state", "done"}, {"records", records}};
  if (!notes.empty()) answer["notes"] = notes;
  return answer;
}

void Api::extractDownload(Call& c) {
  auto job = jobFor(c, c.req.matches[1]);
  std::lock_guard<std::mutex> g(jobsLock_);
  // A table job has no "records", so it is refused here as not found.
  if (job->state != "done" || !job->table || !job->table->table.contains("records")) throw notFound("The job holds no extract.");
  const std::string format = job->table->table.value("format", std::string("csv"));
  c.res.set_content(job->extract, extractType(format));
  c.res.set_header("Content-Disposition", "attachment; filename=\"" + job->setId + "-" + job->dat + "-extract." + format + "\"");
}

}  // namespace web
