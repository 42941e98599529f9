// The import's passes and the set they build: the first pass counts (plan.cpp), the second writes
// the records through NOLKDatRecordsPut with the weights and a spill of code numbers, the third
// builds the value index from that spill one field at a time. All of it in a hidden folder beside
// the target, renamed into place at the end.
#include "importer.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <unordered_map>

#include "codebook.h"
#include "fundo2.h"
#include "nolk32.h"
#include "plan.h"
#include "rowblock.h"
#include "spill.h"

namespace nolkimport {

namespace fs = std::filesystem;

namespace {

// Marks a record with no code number: a blank value, a field past its limit, or a slot of a spill
// block not yet filled.
constexpr uint16_t kNoCode = 0xFFFF;
constexpr size_t kSpillBytes = 8 << 20;      // code numbers held before they go to the spill
constexpr size_t kRecordBytes = 4 << 20;     // records held before they go to the data file
constexpr size_t kBlockCells = 1 << 16;      // cells of a block of rows that threads share
constexpr size_t kBlockBytes = 16 << 20;     // or their texts' bytes
constexpr int64_t kIndexBudget = 32 << 20;   // the set's memory budget while its index is written

// Makes an engine name: upper-cases the text and keeps letters, digits and underscores. If the
// result is empty or does not start with a letter, fallback is put in front, and the whole is cut
// to most characters. For example, "2019 data" with fallback "D" becomes "2019DATA", then
// "D2019DATA", which fits 12.
std::string upperName(const std::string& text, size_t most, const std::string& fallback) {
  std::string out;
  for (char c : fundo2::upper(text))
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') out += c;
  if (out.empty() || !(out[0] >= 'A' && out[0] <= 'Z')) out = fallback + out;
  out.resize(std::min(out.size(), most));
  return out;
}

// Removes a folder the import made, whatever it holds.
void removeAll(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Holds a work file of code numbers for the indexed fields. A block is laid out by field, with
// perBlock numbers for field 0, then field 1, and so on, and is written whole. The third pass can
// then read one field's run from each block with a single seek.
struct Spill {
  std::FILE* file = nullptr;
  std::vector<uint16_t> block;  // records x indexed fields, a field's numbers together
  size_t fields = 0, perBlock = 0, held = 0;
  int64_t blocks = 0;
  std::vector<int64_t> blockRecords;

  bool open(const std::string& path, size_t indexed) {
    fields = indexed;
    if (!fields) return true;
    file = std::fopen(path.c_str(), "w+b");
    // perBlock is 8 MiB of 2-byte numbers shared among the fields, with at least 1024 records a
    // block. For example, 8 fields give 8388608 / 2 / 8 = 524288 records.
    perBlock = std::max<size_t>(1024, kSpillBytes / 2 / fields);
    block.assign(perBlock * fields, kNoCode);
    return file != nullptr;
  }
  // put is called for each indexed field before endRecord advances held. A field not put stays
  // kNoCode.
  void put(size_t field, uint16_t code) { block[field * perBlock + held] = code; }
  bool endRecord() {
    if (++held == perBlock) return flush();
    return true;
  }
  bool flush() {
    if (!fields || !held) return true;
    // A block keeps its full size so that field f of block b is found at a fixed offset.
    bool ok = std::fwrite(block.data(), 2, block.size(), file) == block.size();
    blockRecords.push_back(int64_t(held));
    ++blocks;
    held = 0;
    std::fill(block.begin(), block.end(), kNoCode);
    return ok;
  }
  // Field f's code numbers for every record, a block at a time.
  template <typename Take>
  bool read(size_t f, Take take) {
    std::vector<uint16_t> part(perBlock);
    for (int64_t b = 0; b < blocks; ++b) {
      // Block b starts at b × perBlock × fields numbers and field f within it at f × perBlock,
      // times 2 bytes. For example, perBlock 1024, fields 3, b 2 and f 1 give (6144 + 1024) × 2 =
      // 14336.
      const int64_t at = (b * int64_t(perBlock) * int64_t(fields) + int64_t(f) * int64_t(perBlock)) * 2;
      if (fseeko(file, off_t(at), SEEK_SET) != 0) return false;
      // Only the block's filled records are read; the rest of each run is padding.
      const size_t n = size_t(blockRecords[size_t(b)]);
      if (std::fread(part.data(), 2, n, file) != n) return false;
      take(part.data(), n);
    }
    return true;
  }
  ~Spill() {
    if (file) std::fclose(file);
  }
};

// An indexed field's code numbers, in the order its codes first occur: a number's by its bits
// (two numbers of one text share a code), a text's by its first 15 characters as the index keeps
// them. `over` once the field has more codes than an index takes.
struct Codes {
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, uint16_t, Hash, std::equal_to<>> byText;
  std::unordered_map<uint64_t, uint16_t> byBits;
  bool over = false;

  // Returns the field's code number for one cell, making a new one on first sight. A number seen
  // before is found by its bits alone. Otherwise the key is the right-trimmed text, cut to 15
  // characters for type 1. Blank text gives kNoCode. A new code beyond min(most, 65534) sets over
  // and gives kNoCode.
  uint16_t id(const FieldPlan& f, const Cell& cell, std::string_view text, std::vector<std::string>& codes,
              int32_t most) {
    uint64_t bits = 0;
    if (cell.type == Cell::Number && f.type != 1) {
      std::memcpy(&bits, &cell.number, 8);
      if (auto it = byBits.find(bits); it != byBits.end()) return it->second;
    }
    std::string_view code = fundo2::trimmedRight(text);
    if (f.type == 1) code = code.substr(0, 15);
    if (code.empty() || fundo2::trimmed(code).empty()) return kNoCode;
    uint16_t id;
    if (auto it = byText.find(code); it != byText.end()) {
      id = it->second;
    } else {
      if (int64_t(codes.size()) >= std::min<int64_t>(most, kNoCode - 1)) {
        over = true;
        return kNoCode;
      }
      id = uint16_t(codes.size());
      codes.emplace_back(code);
      byText.emplace(std::string(code), id);
    }
    // The bits are mapped to the text's code, so later equal numbers skip the text lookup. Two
    // numbers formatted alike still share one code through byText.
    if (cell.type == Cell::Number && f.type != 1) byBits.emplace(bits, id);
    return id;
  }
};

// The design file's names checked against the fields by a plain scan: each statement's words after
// its keyword, a range A1-A80 by its ends.
bool checkDesign(const std::string& path, const std::vector<FieldPlan>& fields, const std::string& dat,
                 std::string& error) {
  // The design file is read whole, up to 1 MiB, and refused if it holds a NUL byte.
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec || size > (1 << 20)) {
    error = path + ": " + (ec ? ec.message() : "a design file is a short text; this one is larger than 1 MB");
    return false;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = path + ": cannot be read";
    return false;
  }
  std::string text(size_t(size), '\0');
  size_t n = std::fread(text.data(), 1, text.size(), f);
  std::fclose(f);
  text.resize(n);
  if (text.find('\0') != std::string::npos) {
    error = path + ": not a text file";
    return false;
  }
  auto known = [&](const std::string& name) {
    for (const FieldPlan& p : fields)
      if (fundo2::upper(p.name) == fundo2::upper(name)) return true;
    return false;
  };
  int line = 0;
  size_t at = 0;
  // Splits the text on '\n', cuts each line at '#', and splits words on space, tab and CR.
  // "design" must name the dat, case aside. weight, strata, cluster and fpc name fields.
  // replicates names fields or ranges.
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string l = text.substr(at, end - at);
    at = end + 1;
    ++line;
    if (size_t hash = l.find('#'); hash != std::string::npos) l.resize(hash);
    std::vector<std::string> words;
    for (size_t i = 0; i < l.size();) {
      while (i < l.size() && (l[i] == ' ' || l[i] == '\t' || l[i] == '\r')) ++i;
      size_t j = i;
      while (j < l.size() && l[j] != ' ' && l[j] != '\t' && l[j] != '\r') ++j;
      if (j > i) words.push_back(l.substr(i, j - i));
      i = j;
    }
    if (words.empty()) continue;
    const std::string key = fundo2::lower(words[0]);
    std::vector<std::string> names;
    if (key == "design" && words.size() > 1 && fundo2::upper(words[1]) != fundo2::upper(dat)) {
      error = path + ", line " + std::to_string(line) + ": the design is for " + words[1] + ", the dat is " + dat;
      return false;
    }
    if (key == "weight" || key == "strata" || key == "cluster" || key == "fpc")
      names.assign(words.begin() + 1, words.end());
    if (key == "replicates")
      for (size_t w = 1; w < words.size(); ++w) {
        std::string word = words[w];
        // Only a range's two ends are checked, not the names between them.
        if (size_t dash = word.find('-'); dash != std::string::npos) {
          names.push_back(word.substr(0, dash));
          names.push_back(word.substr(dash + 1));
        } else if (w + 1 < words.size() || known(word)) {
          names.push_back(word);  // the last word may be the method
        }
      }
    for (const std::string& name : names)
      if (!known(name)) {
        error = path + ", line " + std::to_string(line) + ": the dat has no field " + name;
        return false;
      }
  }
  return true;
}

// Sets the target aside for a replacement, or says why it cannot be written.
bool clearTarget(const fs::path& target, bool replace, fs::path& aside, std::string& error) {
  // An absent target needs nothing. An empty folder is removed so the rename can make it. A folder
  // holding a .SET is moved to a hidden ".<name>.old-<pid>" sibling, and only when replace is set.
  // Any other content is refused.
  std::error_code ec;
  if (!fs::exists(target, ec)) return true;
  if (!fs::is_directory(target, ec)) {
    error = target.string() + " is a file, not a folder.";
    return false;
  }
  if (fs::is_empty(target, ec)) {
    fs::remove(target, ec);
    return true;
  }
  if (!holdsSet(target.string())) {
    error = target.string() + " holds other files; choose a new or empty folder for the set.";
    return false;
  }
  if (!replace) {
    error = target.string() + " already holds a set; say so to replace it.";
    return false;
  }
  aside = target.parent_path() / ("." + target.filename().string() + ".old-" + std::to_string(::getpid()));
  fs::rename(target, aside, ec);
  if (ec) {
    error = target.string() + ": " + ec.message();
    return false;
  }
  return true;
}

// Builds a set in the work folder in order. Pass 1 spills the source's rows to a work file while
// counting columns. planFields turns the counts into field plans, and describe writes the dat's
// layout and labels. records (pass 2) writes records, weights and the code spill. index (pass 3)
// writes the value and key indexes, and documents adds the codebook. All outcomes go into the
// caller's ImportResult.
class Build {
 public:
  Build(Source& source, const ImportOptions& options, const ImportProgress& progress, ImportResult& result)
      : source_(source), options_(options), progress_(progress), r_(result) {
    // Uses the threads the options ask for, or else the hardware's concurrency clamped to 1 to 4.
    threads_ = options.threads > 0 ? options.threads
                                   : int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  }

  bool run(const fs::path& dir, const std::string& setName, const std::string& file) {
    const Header& header = source_.header();
    // First pass: types, widths and codes.
    std::vector<ColumnStats> stats(header.columns.size());
    std::vector<int> decimals;
    std::vector<int32_t> limits;
    for (const Column& c : header.columns) {
      decimals.push_back(c.decimals);
      // A named key's codes are counted further, for an index beyond the setting.
      const bool named = std::any_of(options_.keys.begin(), options_.keys.end(), [&](const std::string& key) {
        return fundo2::upper(key) == fundo2::upper(c.name);
      });
      // A key named in the options may count codes up to at least kKeyCodesMost, beyond maxCodes.
      limits.push_back(named ? std::max(options_.maxCodes, kKeyCodesMost) : options_.maxCodes);
    }
    int64_t rows = 0;
    if (!rows_.create((dir / ".rows").string())) return fail("A work file cannot be made in " + dir.string() + ".");
    // Each block's columns are counted on threads while its rows go to the work file beside them.
    bool spilled = true;
    if (!pass(1, header.columns.size(),
              [&](const std::function<bool(const std::vector<Cell>&)>& sink, std::string& error) {
                return source_.rows(sink, error);
              },
              [&](const RowBlock& b) {
                byColumns(
                    header.columns.size(), threads_,
                    [&](size_t first, size_t last) {
                      for (size_t k = first; k < last; ++k)
                        for (size_t r = 0; r < b.rows(); ++r) {
                          observe(stats[k], b.cell(r, k), decimals[k], limits[k]);
                          observeRise(stats[k], b.cell(r, k));
                        }
                    },
                    [&] {
                      // After a failed put, spilled stays false: no further rows are written, and
                      // consume returns false so the pass halts.
                      for (size_t r = 0; r < b.rows() && spilled; ++r) spilled = rows_.put(&b.cell(r, 0), header.columns.size());
                    });
                rows += int64_t(b.rows());
                if (spilled) return true;
                r_.error = "A work file cannot be written in " + dir.string() + " (is the disk full?).";
                return false;
              },
              [&] { return source_.progress(); }))
      return false;
    r_.notes.insert(r_.notes.end(), header.notes.begin(), header.notes.end());
    // Plans are made from the header after the pass, because in the typed mode the header is
    // complete only after the first pass over the rows.
    if (!planFields(source_.header(), stats, options_, r_.fields, r_.notes, r_.error)) return false;
    stats.clear();
    // A dat holds at most INT32_MAX - 1 records, the 2,147,483,646 of the message.
    if (rows > INT32_MAX - 1) return fail("The file has more records than a set's dat holds (2,147,483,646).");
    if (!options_.design.empty() && !checkDesign(options_.design, r_.fields, r_.datName, r_.error)) return false;

    r_.setPath = (dir / (setName + ".SET")).string();
    NolkSet* set = NOLKNew(r_.setPath.c_str());
    if (!set || !NOLKInit(set)) {
      if (set) NOLKClose(set);
      return fail("The set's files cannot be made in " + dir.string() + ".");
    }
    // The record count is set twice: describe sets it from pass 1's count, and the second call
    // sets what pass 2 actually wrote.
    bool ok = describe(set, source_.header(), rows) && records(set, dir) && NOLKDatRecordCountSet(dat_, int32_t(r_.records));
    NOLKDatClose(dat_);
    dat_ = nullptr;
    NOLKClose(set);
    std::error_code ignored;
    fs::remove(dir / ".rows", ignored);
    // A failing step may have set its own error; if not, a general message is used.
    if (!ok) return r_.error.empty() ? fail("The set could not be written in " + dir.string() + ".") : false;
    // Pass 2's count of records written must equal pass 1's count of rows read.
    if (r_.records != rows)
      return fail(file + " changed while it was read (" + std::to_string(rows) + " records, then " +
                  std::to_string(r_.records) + ").");
    if (!index(dir)) return false;
    if (!options_.design.empty()) {
      std::error_code ec;
      fs::copy_file(options_.design, dir / (setName + ".dsn"), ec);
      if (ec) return fail(options_.design + ": " + ec.message());
    }
    return documents(file);
  }

 private:
  bool fail(const std::string& what) {
    r_.error = what;
    return false;
  }

  // A pass over rows: `produce` hands each row to its sink (false on its own error, with the
  // error set, or when the sink stops it); the rows go in blocks to `consume`, on a thread of their
  // own when threads are used, so that reading the next rows and working on the last go together.
  // Blocks are taken in order; at most two wait, so memory holds four blocks at most.
  template <typename Produce, typename Consume, typename Fraction>
  bool pass(int n, size_t columns, const Produce& produce, const Consume& consume, const Fraction& fraction) {
    // progress_ takes the pass number and a fraction from 0 to 1. A false answer stops the import.
    if (progress_ && !progress_(n, 0)) return stop();
    // A block holds 65536 cells' worth of rows, at least 64, and also ends at 16 MiB of text. For
    // example, 200 columns give 327 rows, and 2000 columns give 32, raised to 64.
    const size_t blockRows = std::max<size_t>(64, kBlockCells / std::max<size_t>(columns, 1));
    std::mutex m;
    std::condition_variable changed;
    std::vector<std::unique_ptr<RowBlock>> full, spare;
    bool done = false, halted = false, consumed = true;
    std::atomic<double> read{0};
    std::string error;
    bool produced = true;
    // take seals the block, consumes it, then reports the fraction the producer last stored. read
    // is atomic because the producer thread stores it while the consumer thread loads it.
    auto take = [&](RowBlock& b) {
      b.seal();
      if (!consume(b)) return false;
      if (progress_ && !progress_(n, read.load())) {
        stopped_ = true;
        return false;
      }
      return true;
    };
    // fill runs produce once. hand takes a full block and may swap in a spare through its
    // reference argument. The last partial block is handed over after produce returns.
    auto fill = [&](const auto& hand) {
      auto block = std::make_unique<RowBlock>();
      block->reset(columns);
      produced = produce([&](const std::vector<Cell>& row) {
        block->add(row);
        if (block->rows() < blockRows && block->bytes() < kBlockBytes) return true;
        read.store(fraction());
        if (!hand(block)) return false;
        block->reset(columns);
        return true;
      }, error);
      if (produced && block->rows()) produced = hand(block);
    };
    if (threads_ <= 1) {
      // With one thread, each block is consumed inside the producer's sink, and a false from take
      // ends produce.
      fill([&](std::unique_ptr<RowBlock>& b) { return consumed = take(*b); });
    } else {
      std::thread reader([&] {
        fill([&](std::unique_ptr<RowBlock>& b) {
          std::unique_lock lock(m);
          // The producer waits while two blocks are queued. At most two full blocks, one being
          // filled and one being consumed therefore exist.
          changed.wait(lock, [&] { return full.size() < 2 || halted; });
          // The consumer sets halted after a failed take. The producer then ends produce by
          // returning false from its sink.
          if (halted) return false;
          full.push_back(std::move(b));
          if (!spare.empty()) {
            b = std::move(spare.back());
            spare.pop_back();
          } else {
            b = std::make_unique<RowBlock>();
          }
          changed.notify_all();
          return true;
        });
        std::lock_guard lock(m);
        done = true;
        changed.notify_all();
      });
      for (;;) {
        std::unique_ptr<RowBlock> b;
        {
          std::unique_lock lock(m);
          changed.wait(lock, [&] { return !full.empty() || done; });
          // The loop ends only when the queue is empty and done is set, so every queued block is
          // consumed unless the pass halted.
          if (full.empty()) break;
          b = std::move(full.front());
          full.erase(full.begin());
          changed.notify_all();
        }
        consumed = take(*b);
        std::lock_guard lock(m);
        spare.push_back(std::move(b));
        if (!consumed) {
          halted = true;
          changed.notify_all();
          break;
        }
      }
      reader.join();
    }
    // A user's stop is checked first so it reports as a stop. A failed consume keeps the error it
    // set. A failed produce takes the source's error, or r_.error when the source gave none.
    if (stopped_) return stop();
    if (!consumed) return false;
    if (!produced) return fail(error.empty() ? r_.error : error);
    // The final report is 1; a false answer still stops the import.
    return !progress_ || progress_(n, 1) || stop();
  }

  bool stop() {
    r_.stopped = true;
    r_.error = "The import was stopped; no set was made.";
    return false;
  }

  // Writes the set's label, a one-level hierarchy and the dat's layout, then each field's name,
  // start, length, type and implied decimals.
  bool describe(NolkSet* set, const Header& header, int64_t rows) {
    if (!header.fileLabel.empty()) NOLKLabelSet(set, header.fileLabel.c_str());
    NOLKHierMaxSet(set, 1);
    dat_ = NOLKDatNew(set);
    if (!dat_ || !NOLKDatNameSet(dat_, r_.datName.c_str()) || !NOLKDatHierLevelSet(dat_, 1)) return false;
    int recordLength = 0;
    // The record length comes from the plan's last field. For example, start 41 and width 10 give
    // 50.
    for (const FieldPlan& f : r_.fields) recordLength = f.start + f.width - 1;
    recordLength_ = recordLength;
    if (!NOLKDatRecLenSet(dat_, int16_t(recordLength)) || !NOLKDatRecordCountSet(dat_, int32_t(rows))) return false;
    for (size_t k = 0; k < r_.fields.size(); ++k) {
      const FieldPlan& f = r_.fields[k];
      const int16_t i = int16_t(k);
      if (!NOLKIthFieldNameSet(dat_, i, f.name.c_str()) || !NOLKIthFieldStartSet(dat_, i, int16_t(f.start)) ||
          !NOLKIthFieldLenSet(dat_, i, int16_t(f.width)) || !NOLKIthFieldTypeSet(dat_, i, int16_t(f.type)) ||
          !NOLKIthFieldImpliedSet(dat_, i, int16_t(f.implied)))
        return false;
    }
    // Labels, value lists and missing codes after every field record.
    std::vector<const char*> labels;
    for (const FieldPlan& f : r_.fields) labels.push_back(f.label.c_str());
    // The file's label is the set's; the dat has none of its own, so an export's label is the file's.
    if (!NOLKDatLabelsPut(dat_, "", labels.data())) return false;
    for (size_t k = 0; k < r_.fields.size(); ++k) {
      FieldPlan& f = r_.fields[k];
      if (!valueLabels(int16_t(k), header.columns[k], f)) return false;
      if (f.hasMissing && !NOLKIthFieldMissingPut(dat_, int16_t(k), f.missing.c_str())) return false;
      if (f.weight && !NOLKDatHasWeightsBSet(dat_, 1)) return false;
    }
    return true;
  }

  // Tagged labels go to the field's missing code, and only for a non-text field that has one. Text
  // codes are used as given but must not be empty or contain "=". Numeric codes are formatted by
  // numberText and dropped if that gives nothing. The first label of a code wins, the order of
  // first appearance is kept, and line ends in labels become spaces.
  bool valueLabels(int16_t i, const Column& c, const FieldPlan& f) {
    std::map<std::string, std::string> byCode;  // the first label of each code
    std::vector<std::string> order;
    for (const ValueLabel& v : c.labels) {
      std::string code;
      if (v.tag) {
        if (!f.hasMissing || f.type == 1) continue;
        code = f.missing;
      } else if (f.type == 1) {
        code = v.text;
        if (code.find('=') != std::string::npos || code.empty()) {
          r_.notes.push_back("The label of the code \"" + code + "\" of " + f.name + " is not kept: a set's text codes hold no \"=\".");
          continue;
        }
      } else {
        code = numberText(f, v.number);
        if (code.empty()) {
          r_.notes.push_back("A label of " + f.name + " is for a code the field cannot hold, and is not kept.");
          continue;
        }
      }
      std::string label = v.label;
      std::replace(label.begin(), label.end(), '\n', ' ');
      std::replace(label.begin(), label.end(), '\r', ' ');
      if (byCode.emplace(code, label).second) order.push_back(code);
    }
    if (order.empty()) return true;
    std::vector<const char*> codes, labels;
    for (const std::string& code : order) {
      codes.push_back(code.c_str());
      labels.push_back(byCode[code].c_str());
    }
    return NOLKIthFieldValuesPut(dat_, i, int32_t(codes.size()), codes.data(), labels.data());
  }

  // The second pass: the rows kept by the first, written as records with the weights and each
  // indexed field's code numbers.
  bool records(NolkSet* set, const fs::path& dir) {
    (void)set;
    // slot maps a field's position to its place among the indexed fields, or -1. If several fields
    // are flagged as weights, the last one is used.
    std::vector<size_t> indexed;
    int weight = -1;
    for (size_t k = 0; k < r_.fields.size(); ++k) {
      if (r_.fields[k].indexed) indexed.push_back(k);
      if (r_.fields[k].weight) weight = int(k);
    }
    std::vector<int> slot(r_.fields.size(), -1);
    for (size_t s = 0; s < indexed.size(); ++s) slot[indexed[s]] = int(s);
    codes_.assign(indexed.size(), {});
    std::vector<Codes> ids(indexed.size());
    indexed_ = indexed;
    if (!spill_.open((dir / ".codes").string(), indexed.size())) return fail("A work file cannot be made in " + dir.string() + ".");
    // A write takes 4 MiB of records, at least one record. recordLength_ comes from describe, so
    // describe must run first.
    const size_t perBlock = std::max<size_t>(1, kRecordBytes / size_t(recordLength_));
    std::string block;
    block.reserve(perBlock * size_t(recordLength_));
    std::vector<double> weights;
    double sum = 0;
    auto flushRecords = [&]() {
      if (!block.empty() && !NOLKDatRecordsPut(dat_, block.data(), int32_t(block.size() / size_t(recordLength_))))
        return fail("The records cannot be written in " + dir.string() + " (is the disk full?).");
      block.clear();
      if (weight >= 0 && !weights.empty() && !NOLKIthFieldWeightsAdd(dat_, int16_t(weight), weights.data(), int32_t(weights.size())))
        return fail("The weights cannot be written in " + dir.string() + ".");
      weights.clear();
      return true;
    };
    if (!rows_.rewind()) return fail("A work file cannot be read in " + dir.string() + ".");
    const Header& header = source_.header();
    const size_t columns = r_.fields.size();
    const size_t length = size_t(recordLength_);
    std::vector<uint16_t> blockIds;
    std::vector<char> misfit(columns);
    // The rows come back from pass 1's work file and are decoded with the same header.
    auto produce = [&](const std::function<bool(const std::vector<Cell>&)>& sink, std::string& error) {
      std::vector<Cell> row;
      while (rows_.next(header, row))
        if (row.size() != columns || !sink(row)) {
          if (row.size() != columns) error = "A work file is damaged in " + dir.string() + ".";
          return false;
        }
      if (rows_.damaged()) error = "A work file cannot be read back in " + dir.string() + ".";
      return !rows_.damaged();
    };
    // Each block's fields are formatted on threads, a field's records in order, so its codes are
    // numbered as one thread would number them.
    auto consume = [&](const RowBlock& b) {
      // The block's records are appended as blanks, then each field is written into its columns.
      // Text goes to the left of the field and numbers to the right.
      const size_t n = b.rows(), at = block.size();
      block.append(n * length, ' ');
      blockIds.assign(indexed.size() * n, kNoCode);
      byColumns(
          columns, threads_,
          [&](size_t first, size_t last) {
            char number[kNumberTextMost];
            for (size_t k = first; k < last; ++k) {
              const FieldPlan& f = r_.fields[k];
              const size_t width = size_t(f.width);
              char* out = block.data() + at + size_t(f.start - 1);
              for (size_t r = 0; r < n; ++r, out += length) {
                const Cell& cell = b.cell(r, k);
                std::string_view text;
                if (cell.type == Cell::Number) text = std::string_view(number, formatNumber(f, cell.number, number));
                else if (cell.type == Cell::Text) text = cell.text.substr(0, width);
                else if (cell.type == Cell::Tagged && f.hasMissing) text = f.missing;
                // A value wider than its field marks the field and abandons that field's column.
                // The pass fails after the threads finish, naming the first such field.
                if (text.size() > width) {
                  misfit[k] = 1;
                  break;
                }
                // NUL bytes in a text field are written as blanks.
                if (f.type == 1) {
                  for (size_t c = 0; c < text.size(); ++c) out[c] = text[c] == '\0' ? ' ' : text[c];
                } else if (!text.empty()) {
                  std::memcpy(out + (width - text.size()), text.data(), text.size());
                }
                if (slot[k] >= 0 && f.indexed) {
                  const size_t s = size_t(slot[k]);
                  // Once a field has too many codes, it gets no more numbers and its spill entries
                  // stay kNoCode.
                  if (!ids[s].over) blockIds[s * n + r] = ids[s].id(f, cell, text, codes_[s], f.codesMost);
                }
              }
            }
          },
          [&] {
            if (weight < 0) return;
            const FieldPlan& f = r_.fields[size_t(weight)];
            for (size_t r = 0; r < n; ++r) {
              const Cell& cell = b.cell(r, size_t(weight));
              const double w = cell.type == Cell::Number && std::isfinite(cell.number) ? cell.number : 0.0;
              // A non-number weighs 0, and only the first record without a weight gets a note. Its
              // number is r_.records + r + 1, counted from 1 across blocks.
              if (cell.type != Cell::Number && !weightNoted_) {
                weightNoted_ = true;
                r_.notes.push_back("Records without a weight in " + f.name + " weigh 0 in tables (the first is record " +
                                   std::to_string(r_.records + int64_t(r) + 1) + ").");
              }
              weights.push_back(w);
              sum += w;
            }
          });
      for (size_t k = 0; k < columns; ++k)
        if (misfit[k]) return fail("A value does not fit the field " + r_.fields[k].name + ".");
      // A field whose codes overflowed loses its index, with one note, since f.indexed is false
      // from then on.
      for (size_t s = 0; s < indexed.size(); ++s) {
        FieldPlan& f = r_.fields[indexed[s]];
        if (ids[s].over && f.indexed) {
          f.indexed = false;
          r_.notes.push_back("The field " + f.name + " has no value index: it has more than " +
                             std::to_string(f.codesMost) + " codes.");
        }
      }
      for (size_t r = 0; r < n; ++r) {
        for (size_t s = 0; s < indexed.size(); ++s) spill_.put(s, blockIds[s * n + r]);
        if (!spill_.endRecord()) return fail("A work file cannot be written in " + dir.string() + ".");
      }
      r_.records += int64_t(n);
      // The buffer is written once it reaches perBlock records; flushRecords writes the remainder
      // after the pass.
      return block.size() < perBlock * length || flushRecords();
    };
    if (!pass(2, columns, produce, consume, [&] { return rows_.progress(); })) return false;
    if (!flushRecords() || !spill_.flush()) return false;
    if (weight >= 0 && !NOLKIthFieldWeightsEnd(dat_, int16_t(weight), sum)) return fail("The weights cannot be written.");
    // An import of no records still calls NOLKDatRecordsPut with zero records, so the data file is
    // made.
    if (r_.records == 0 && !NOLKDatRecordsPut(dat_, "", 0)) return fail("The data file cannot be made.");
    return true;
  }

  bool index(const fs::path& dir) {
    const bool keys = std::any_of(r_.fields.begin(), r_.fields.end(), [](const FieldPlan& f) { return f.key; });
    if (indexed_.empty() && !keys) return true;
    // The index's pages are cached within the set's memory budget, a share of the machine's by
    // default: a key of millions of codes would fill it. The import's own budget is small.
    const int64_t before = NOLKSetDefaultMemoryBudget(kIndexBudget);
    NolkSet* set = NOLKOpen(r_.setPath.c_str(), "SwFwIwArMw", 0, 0);
    NOLKSetDefaultMemoryBudget(before);
    NolkDat* dat = set ? NOLKIthDatOpen(set, 0) : nullptr;
    bool ok = dat != nullptr;
    std::vector<int32_t> all;
    for (size_t s = 0; ok && s < indexed_.size(); ++s) {
      const size_t k = indexed_[s];
      if (progress_ && !progress_(3, double(s) / double(indexed_.size()))) {
        stop();
        ok = false;
        break;
      }
      if (!r_.fields[k].indexed || codes_[s].empty()) continue;
      // Counting sort of the records by code: their starts, then the records in order.
      const size_t n = codes_[s].size();
      std::vector<int64_t> starts(n + 1, 0);
      // The first read counts each code's records in starts[c + 1], and the prefix sums turn the
      // counts into starts. The second read places 1-based record numbers. For example, codes 1,
      // 0, 1 and kNoCode for records 1 to 4 give counts [0, 1, 2], starts [0, 1, 3] and all = [2,
      // 1, 3]; record 4 is in no list.
      ok = spill_.read(s, [&](const uint16_t* ids, size_t count) {
        for (size_t j = 0; j < count; ++j)
          if (ids[j] != kNoCode) ++starts[ids[j] + 1];
      });
      for (size_t c = 0; c < n; ++c) starts[c + 1] += starts[c];
      all.assign(size_t(starts[n]), 0);
      std::vector<int64_t> next(starts.begin(), starts.end() - 1);
      int32_t record = 0;
      ok = ok && spill_.read(s, [&](const uint16_t* ids, size_t count) {
        for (size_t j = 0; j < count; ++j) {
          ++record;
          if (ids[j] != kNoCode) all[size_t(next[ids[j]]++)] = record;
        }
      });
      ok = ok && NOLKIthFieldIndexHead(dat, int16_t(k), int32_t(n));
      for (size_t c = 0; ok && c < n; ++c)
        ok = NOLKIthFieldIndexCode(dat, int16_t(k), codes_[s][c].c_str(), all.data() + starts[c],
                                   int32_t(starts[c + 1] - starts[c])) == 1;
      r_.fields[k].codes = int32_t(n);
    }
    for (size_t k = 0; ok && k < r_.fields.size(); ++k)
      if (r_.fields[k].key) ok = keyIndex(dat, int16_t(k), dir);
    if (dat) NOLKDatClose(dat);
    if (set) NOLKClose(set);
    std::error_code ec;
    fs::remove(dir / ".codes", ec);
    if (!ok && r_.error.empty()) return fail("The value index cannot be written in " + dir.string() + ".");
    return ok;
  }

  // A key's index from the records as written: each record's value is a code of its own, in the
  // order of the records.
  bool keyIndex(NolkDat* dat, int16_t k, const fs::path& dir) {
    // A key is indexed from the data file as written, read block by block at the dat's record
    // length. Text codes are cut to 15 characters, and numbers are trimmed on both sides.
    FieldPlan& f = r_.fields[size_t(k)];
    std::FILE* data = std::fopen((dir / r_.datName).string().c_str(), "rb");
    if (!data) return false;
    const size_t length = size_t(recordLength_), perBlock = std::max<size_t>(1, kRecordBytes / length);
    std::vector<char> block(perBlock * length);
    auto codeOf = [&](size_t r) {
      const std::string_view value(block.data() + r * length + size_t(f.start - 1), size_t(f.width));
      const std::string_view c = fundo2::trimmedRight(value);
      return f.type == 1 ? c.substr(0, 15) : fundo2::trimmed(c);
    };
    if (f.type == 1) {
      // Texts rose as the file held them; in the set's code page two may have become one (a
      // character it lacks is "?"), so the written codes are checked before any is indexed.
      std::string last;
      bool rising = true;
      for (size_t n; rising && (n = std::fread(block.data(), length, perBlock, data)) > 0;)
        for (size_t r = 0; rising && r < n; ++r) {
          const std::string_view c = codeOf(r);
          // Values must rise strictly with none empty. Otherwise the key is dropped with a note,
          // and true lets the import go on.
          rising = c.empty() ? false : last.empty() || c > std::string_view(last);
          last.assign(c);
        }
      if (!rising) {
        std::fclose(data);
        f.key = false;
        r_.notes.push_back("The field " + f.name + " has no value index: in the set's code page two of its values are "
                           "the same.");
        return true;
      }
      std::rewind(data);
    }
    bool ok = NOLKIthFieldIndexHead(dat, k, int32_t(r_.records)) == 1;
    int32_t record = 0;
    std::string code;
    while (ok) {
      const size_t n = std::fread(block.data(), length, perBlock, data);
      if (n == 0) break;
      for (size_t r = 0; ok && r < n; ++r) {
        code.assign(codeOf(r));
        ++record;
        // Each record gets its own code with a list of one record number.
        ok = NOLKIthFieldIndexCode(dat, k, code.c_str(), &record, 1) == 1;
      }
      if (progress_ && !progress_(3, double(record) / double(std::max<int64_t>(r_.records, 1)))) {
        std::fclose(data);
        return stop();
      }
    }
    std::fclose(data);
    f.codes = record;
    // The key succeeds only when every record was indexed.
    return ok && record == r_.records;
  }

  // The codebook, the set's one document.
  bool documents(const std::string& file) {
    // The codebook's text is built from the header, the results and the code limit of the options.
    const std::string text = codebookText(file, source_.header(), r_, options_.maxCodes);
    const std::string label = "Codebook of " + r_.datName;
    const char* names[] = {kCodebookName};
    const char* labels[] = {label.c_str()};
    const char* texts[] = {text.c_str()};
    NolkSet* set = NOLKOpen(r_.setPath.c_str(), "SwFwIwArMr", 0, 0);
    const bool ok = set && NOLKDocsPut(set, 1, names, labels, texts) == 1;
    if (set) NOLKClose(set);
    return ok || fail("The codebook cannot be written in " + fs::path(r_.setPath).parent_path().string() + ".");
  }

  Source& source_;
  const ImportOptions& options_;
  const ImportProgress& progress_;
  ImportResult& r_;
  NolkDat* dat_ = nullptr;
  int recordLength_ = 1;
  bool stopped_ = false, weightNoted_ = false;
  int threads_ = 1;
  Spill spill_;
  RowSpill rows_;
  std::vector<size_t> indexed_;
  std::vector<std::vector<std::string>> codes_;
};

// The dat is named from options.dat or else the file's stem, cut to 12 characters with "D" before
// a name that does not start with a letter.
std::string datNameOf(const std::string& file, const ImportOptions& options) {
  if (!options.dat.empty()) return upperName(options.dat, 12, "D");
  return upperName(fs::path(file).stem().string(), 12, "D");
}

}  // namespace

// A folder holds a set when any entry's extension is .SET in any case. A folder that cannot be
// read counts as holding none.
bool holdsSet(const std::string& folder) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (fundo2::upper(e.path().extension().string()) == ".SET") return true;
  return false;
}

// Opens the source with two options, where importFile passes a third one as true. open's result
// then gives the kinds and widths shown. Text maps to type 1, numbers with decimals to 3, and
// others to 2. The weight is the column named in the options, else the header's.
bool preview(const std::string& file, const ImportOptions& options, Preview& out, std::string& error) {
  std::unique_ptr<Source> source = openSource(file, SourceOptions{options.labels, options.catalog}, error);
  if (!source || !source->open(error)) return false;
  const Header& h = source->header();
  out = Preview{};
  out.format = h.format;
  out.fileLabel = h.fileLabel;
  out.rows = h.rows;
  out.weight = h.weight;
  std::vector<std::string> taken;
  for (size_t k = 0; k < h.columns.size(); ++k) {
    const Column& c = h.columns[k];
    FieldPlan f;
    f.original = c.name;
    f.name = fieldName(c.name, taken);
    f.label = c.label;
    f.type = c.kind == Kind::Text ? 1 : c.decimals > 0 ? 3 : 2;
    f.implied = c.decimals;
    f.width = c.textWidth;
    if (!options.weight.empty()) f.weight = fundo2::upper(c.name) == fundo2::upper(options.weight);
    else f.weight = int(k) == h.weight;
    if (f.weight) out.weight = int(k);
    if (f.name != c.name) out.notes.push_back("The field " + c.name + " is named " + f.name + " in the set.");
    out.fields.push_back(std::move(f));
  }
  return true;
}

ImportResult importFile(const std::string& file, const std::string& folder, const ImportOptions& options,
                        const ImportProgress& progress) {
  ImportResult r;
  const fs::path target = fs::absolute(fs::path(folder)).lexically_normal();
  // A path ending in a separator has no filename, so the folder that holds the target is its
  // parent's parent.
  fs::path parent = target.has_filename() ? target.parent_path() : target.parent_path().parent_path();
  const fs::path clean = target.has_filename() ? target : target.parent_path();
  std::error_code ec;
  if (!fs::is_directory(parent, ec)) {
    r.error = "The folder " + parent.string() + " does not exist.";
    return r;
  }
  // These checks refuse a target before any pass is made; clearTarget checks again before the
  // rename.
  if (fs::exists(clean, ec) && fs::is_directory(clean, ec) && !fs::is_empty(clean, ec)) {
    if (!holdsSet(clean.string())) {
      r.error = clean.string() + " holds other files; choose a new or empty folder for the set.";
      return r;
    }
    if (!options.replace) {
      r.error = clean.string() + " already holds a set; say so to replace it.";
      return r;
    }
  }
  std::unique_ptr<Source> source = openSource(file, SourceOptions{options.labels, options.catalog, true}, r.error);
  if (!source || !source->open(r.error)) return r;
  r.datName = datNameOf(file, options);
  const std::string setName = upperName(clean.filename().string(), 8, "S");
  // The engine's paths take an extension of at most three letters: the work folder's is ".imp".
  const fs::path work = parent / (upperName(clean.filename().string(), 40, "S") + "_" + std::to_string(::getpid()) + ".imp");
  // Any folder of that name is removed first so that create_directory starts from an empty one.
  removeAll(work);
  if (!fs::create_directory(work, ec)) {
    r.error = "A folder cannot be made in " + parent.string() + ": " + ec.message();
    return r;
  }
  Build build(*source, options, progress, r);
  if (!build.run(work, setName, file)) {
    removeAll(work);
    return r;
  }
  fs::path aside;
  if (!clearTarget(clean, options.replace, aside, r.error)) {
    removeAll(work);
    return r;
  }
  // If the rename fails, a set moved aside goes back to its place.
  fs::rename(work, clean, ec);
  if (ec) {
    if (!aside.empty()) fs::rename(aside, clean, ec);
    r.error = clean.string() + ": " + ec.message();
    removeAll(work);
    return r;
  }
  if (!aside.empty()) removeAll(aside);
  r.setPath = (clean / (setName + ".SET")).string();
  r.ok = true;
  return r;
}

}  // namespace nolkimport
