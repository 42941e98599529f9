// SPSS, Stata and SAS files as a source, read by ReadStat. Opening reads the header up to the first
// value; a pass over the rows also gathers what some formats keep after the data (Stata's value
// labels), so the header is whole once the first pass has run. Texts come from ReadStat in UTF-8
// and go to Windows-1252.
#include <readstat.h>

#include <cmath>
#include <map>

#include "fundo2.h"
#include "sources.h"

namespace nolkimport {

namespace {

enum class Format { Sav, Por, Dta, Xpt, Sas7bdat };

int formatDecimals(const char* format) {
  if (!format) return 0;
  std::string f = format;
  // Stata's general form (%9.0g) states digits of precision, not decimals.
  if (!f.empty() && f[0] == '%' && (f.back() == 'g' || f.back() == 'G')) return 0;
  size_t dot = f.rfind('.');
  if (dot == std::string::npos) return 0;
  int d = 0;
  for (size_t i = dot + 1; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i) d = d * 10 + (f[i] - '0');
  return std::min(d, 15);
}

double number(readstat_value_t v) {
  switch (readstat_value_type(v)) {
    case READSTAT_TYPE_INT8: return readstat_int8_value(v);
    case READSTAT_TYPE_INT16: return readstat_int16_value(v);
    case READSTAT_TYPE_INT32: return readstat_int32_value(v);
    case READSTAT_TYPE_FLOAT: return double(readstat_float_value(v));
    case READSTAT_TYPE_DOUBLE: return readstat_double_value(v);
    default: return 0;
  }
}

std::string cp1252(const char* utf8) { return utf8 ? fundo2::utf8ToCp1252(utf8) : std::string(); }

// ReadStat's messages may quote the file's bytes: those a terminal would not show stand as \xHH.
std::string printable(const std::string& text) {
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

class StatSource : public Source {
 public:
  StatSource(std::string path, Format format, std::string catalog)
      : path_(std::move(path)), format_(format), catalog_(std::move(catalog)) {}

  bool open(std::string& error) override {
    header_.format = format_ == Format::Sav ? "SPSS system file" : format_ == Format::Por ? "SPSS portable file"
                     : format_ == Format::Dta ? "Stata file" : format_ == Format::Xpt ? "SAS transport file"
                                                                                      : "SAS data file";
    opening_ = true;
    readstat_error_t e = parse(nullptr);
    opening_ = false;
    if (e != READSTAT_OK && e != READSTAT_ERROR_USER_ABORT) return failed(e, error);
    if (header_.columns.empty()) {
      error = path_ + ": the file has no variables";
      return false;
    }
    if (!catalog_.empty()) {
      readstat_parser_t* p = readstat_parser_init();
      readstat_set_value_label_handler(p, &StatSource::onLabel);
      readstat_set_error_handler(p, &StatSource::onError);
      errorSource_ = this;
      readstat_error_t c = readstat_parse_sas7bcat(p, catalog_.c_str(), this);
      readstat_parser_free(p);
      catalogSets_ = std::move(sets_);
      sets_.clear();
      if (c != READSTAT_OK) {
        error = catalog_ + ": " + readstat_error_message(c) + (message_.empty() ? "" : " (" + printable(message_) + ")");
        return false;
      }
    }
    attachLabels();
    return true;
  }

  const Header& header() const override { return header_; }

  bool rows(const RowSink& sink, std::string& error) override {
    row_.assign(header_.columns.size(), Cell{});
    texts_.assign(header_.columns.size(), std::string());
    sink_ = &sink;
    stopped_ = false;
    rowIndex_ = -1;
    progress_ = 0;
    readstat_error_t e = parse(&sink);
    if (e == READSTAT_ERROR_USER_ABORT && stopped_) {
      sink_ = nullptr;
      error.clear();
      return false;
    }
    if (e != READSTAT_OK) {
      sink_ = nullptr;
      return failed(e, error);
    }
    if (rowIndex_ >= 0) flush();  // the last row
    sink_ = nullptr;
    if (stopped_) {
      error.clear();
      return false;
    }
    attachLabels();
    return true;
  }

  double progress() const override { return progress_; }

 private:
  bool failed(readstat_error_t e, std::string& error) {
    error = path_ + ": " + readstat_error_message(e);
    if (!message_.empty()) error += " (" + printable(std::string(fundo2::trimmed(message_))) + ")";
    if (rowIndex_ >= 0) error += ", reading row " + std::to_string(rowIndex_ + 1);
    return false;
  }

  readstat_error_t parse(const RowSink* sink) {
    readstat_parser_t* p = readstat_parser_init();
    readstat_set_metadata_handler(p, &StatSource::onMetadata);
    readstat_set_variable_handler(p, &StatSource::onVariable);
    readstat_set_fweight_handler(p, &StatSource::onWeight);
    readstat_set_value_handler(p, &StatSource::onValue);
    readstat_set_value_label_handler(p, &StatSource::onLabel);
    readstat_set_error_handler(p, &StatSource::onError);
    readstat_set_progress_handler(p, &StatSource::onProgress);
    errorSource_ = this;
    message_.clear();
    sets_.clear();  // each pass gathers the labels afresh
    (void)sink;
    readstat_error_t e = READSTAT_OK;
    const char* path = path_.c_str();
    switch (format_) {
      case Format::Sav: e = readstat_parse_sav(p, path, this); break;
      case Format::Por: e = readstat_parse_por(p, path, this); break;
      case Format::Dta: e = readstat_parse_dta(p, path, this); break;
      case Format::Xpt: e = readstat_parse_xport(p, path, this); break;
      case Format::Sas7bdat: e = readstat_parse_sas7bdat(p, path, this); break;
    }
    readstat_parser_free(p);
    return e;
  }

  static StatSource* self(void* ctx) { return static_cast<StatSource*>(ctx); }

  static int onMetadata(readstat_metadata_t* m, void* ctx) {
    StatSource* s = self(ctx);
    if (!s->opening_) return READSTAT_HANDLER_OK;
    s->header_.fileLabel = cp1252(readstat_get_file_label(m));
    int rows = readstat_get_row_count(m);
    s->header_.rows = rows >= 0 ? rows : -1;
    return READSTAT_HANDLER_OK;
  }

  static int onVariable(int index, readstat_variable_t* v, const char* labelSet, void* ctx) {
    StatSource* s = self(ctx);
    if (!s->opening_) return READSTAT_HANDLER_OK;
    if (index != int(s->header_.columns.size())) return READSTAT_HANDLER_ABORT;
    Column c;
    c.name = cp1252(readstat_variable_get_name(v));
    c.label = cp1252(readstat_variable_get_label(v));
    const bool text = readstat_variable_get_type_class(v) == READSTAT_TYPE_CLASS_STRING;
    c.kind = text ? Kind::Text : Kind::Number;
    c.decimals = text ? 0 : formatDecimals(readstat_variable_get_format(v));
    c.textWidth = text ? int(std::min<size_t>(readstat_variable_get_storage_width(v), 32767)) : 0;
    for (int k = 0; k < readstat_variable_get_missing_ranges_count(v); ++k) {
      readstat_value_t lo = readstat_variable_get_missing_range_lo(v, k);
      readstat_value_t hi = readstat_variable_get_missing_range_hi(v, k);
      if (text) {
        c.missingTexts.push_back(cp1252(readstat_string_value(lo)));
      } else if (number(lo) == number(hi)) {
        c.missingNumbers.push_back(number(lo));
      } else {
        c.missingRange = true;
        c.rangeLow = number(lo);
        c.rangeHigh = number(hi);
      }
    }
    s->labelSets_.push_back(labelSet ? labelSet : "");
    // SAS names its value labels by the variable's format.
    if (s->format_ == Format::Sas7bdat && !labelSet && readstat_variable_get_format(v))
      s->labelSets_.back() = readstat_variable_get_format(v);
    s->header_.columns.push_back(std::move(c));
    return READSTAT_HANDLER_OK;
  }

  static int onWeight(readstat_variable_t* v, void* ctx) {
    StatSource* s = self(ctx);
    if (s->opening_) s->header_.weight = readstat_variable_get_index(v);
    return READSTAT_HANDLER_OK;
  }

  static int onValue(int obs, readstat_variable_t* v, readstat_value_t value, void* ctx) {
    StatSource* s = self(ctx);
    if (s->opening_) return READSTAT_HANDLER_ABORT;  // the header is read
    const int k = readstat_variable_get_index(v);
    if (k < 0 || size_t(k) >= s->row_.size()) return READSTAT_HANDLER_ABORT;
    if (obs != s->rowIndex_) {
      if (s->rowIndex_ >= 0 && !s->flush()) return READSTAT_HANDLER_ABORT;
      s->rowIndex_ = obs;
      for (Cell& c : s->row_) c = Cell{};
    }
    Cell& c = s->row_[size_t(k)];
    if (readstat_value_is_system_missing(value)) {
      c.type = Cell::System;
    } else if (readstat_value_is_tagged_missing(value)) {
      c.type = Cell::Tagged;
      c.tag = readstat_value_tag(value);
    } else if (readstat_value_type_class(value) == READSTAT_TYPE_CLASS_STRING) {
      s->texts_[size_t(k)] = cp1252(readstat_string_value(value));
      c.type = s->texts_[size_t(k)].empty() ? Cell::System : Cell::Text;
      c.text = s->texts_[size_t(k)];
    } else {
      c.type = Cell::Number;
      c.number = number(value);
      if (!std::isfinite(c.number)) c.type = Cell::System;
    }
    return READSTAT_HANDLER_OK;
  }

  bool flush() {
    if (!(*sink_)(row_)) {
      stopped_ = true;
      return false;
    }
    return true;
  }

  static int onLabel(const char* set, readstat_value_t value, const char* label, void* ctx) {
    StatSource* s = self(ctx);
    ValueLabel l;
    l.label = cp1252(label);
    if (readstat_value_is_tagged_missing(value)) {
      l.tag = readstat_value_tag(value);
    } else if (readstat_value_type_class(value) == READSTAT_TYPE_CLASS_STRING) {
      l.text = cp1252(readstat_string_value(value));
    } else {
      l.number = number(value);
    }
    std::vector<ValueLabel>& list = s->sets_[set ? set : ""];
    if (list.size() < 100000) list.push_back(std::move(l));
    return READSTAT_HANDLER_OK;
  }

  static void onError(const char* message, void* ctx) {
    (void)ctx;
    if (errorSource_ && message && errorSource_->message_.size() < 1000) errorSource_->message_ += message;
  }

  static int onProgress(double progress, void* ctx) {
    self(ctx)->progress_ = progress;
    return READSTAT_HANDLER_OK;
  }

  void attachLabels() {
    for (size_t k = 0; k < header_.columns.size() && k < labelSets_.size(); ++k) {
      if (labelSets_[k].empty()) continue;
      const std::vector<ValueLabel>* list = nullptr;
      if (auto it = sets_.find(labelSets_[k]); it != sets_.end()) list = &it->second;
      else if (auto c = catalogSets_.find(labelSets_[k]); c != catalogSets_.end()) list = &c->second;
      if (list) header_.columns[k].labels = *list;
    }
  }

  std::string path_;
  Format format_;
  std::string catalog_;
  Header header_;
  bool opening_ = false, stopped_ = false;
  std::vector<std::string> labelSets_;
  std::map<std::string, std::vector<ValueLabel>> sets_, catalogSets_;
  std::vector<Cell> row_;
  std::vector<std::string> texts_;
  const RowSink* sink_ = nullptr;
  int rowIndex_ = -1;
  double progress_ = 0;
  std::string message_;
  static inline StatSource* errorSource_ = nullptr;  // ReadStat's error handler has no context
};

}  // namespace

std::unique_ptr<Source> statSource(const std::string& path, const std::string& extension,
                                   const std::string& catalog) {
  Format f;
  if (extension == ".sav" || extension == ".zsav") f = Format::Sav;
  else if (extension == ".por") f = Format::Por;
  else if (extension == ".dta") f = Format::Dta;
  else if (extension == ".xpt" || extension == ".xport") f = Format::Xpt;
  else if (extension == ".sas7bdat") f = Format::Sas7bdat;
  else return nullptr;
  return std::make_unique<StatSource>(path, f, catalog);
}

}  // namespace nolkimport
