// Opens the published sets and reads what the catalogue shows of them.
#include "sets.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "automation.h"
#include "nolk32.h"
#include "threads.h"

namespace web {

// Converts Windows-1252 bytes to UTF-8: bytes below 0x80 pass through, 0x80–0x9F go through the
// table, and 0xA0–0xFF keep their own value as the code point; a null pointer gives an empty
// string.
std::string utf8(const char* s) {
  static const char16_t high[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
  std::string out;
  if (!s) return out;
  for (; *s; ++s) {
    const unsigned char c = static_cast<unsigned char>(*s);
    // For example, byte 0xE9 is at least 0xA0, so u is 0xE9; that is below 0x800, so it is written
    // as 0xC3 (0xC0|3) and then 0xA9 (0x80|0x29).
    const char32_t u = c < 0x80 ? c : c < 0xA0 ? high[c - 0x80] : c;
    if (u < 0x80) {
      out += char(u);
    } else if (u < 0x800) {
      out += char(0xC0 | (u >> 6));
      out += char(0x80 | (u & 0x3F));
    } else {
      out += char(0xE0 | (u >> 12));
      out += char(0x80 | ((u >> 6) & 0x3F));
      out += char(0x80 | (u & 0x3F));
    }
  }
  return out;
}

namespace {
// Building a std::string from a null pointer is undefined, so null becomes an empty string.
std::string copy(const char* s) { return s ? std::string(s) : std::string(); }
// Strips spaces and tabs from both ends; a text of blanks only comes back empty.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}
}  // namespace

// A linear scan comparing upper-cased names, so the first field matching regardless of case wins.
// The pointer refers into `fields` and holds only while that vector is left unchanged.
const FieldInfo* DatInfo::field(const std::string& n) const {
  const std::string u = upper(n);
  for (const FieldInfo& f : fields)
    if (upper(f.name) == u) return &f;
  return nullptr;
}

const DatInfo* OpenSet::dat(const std::string& n) const {
  const std::string u = upper(n);
  for (const DatInfo& d : dats)
    if (upper(d.name) == u) return &d;
  return nullptr;
}

// Each dat is opened at most once per set, keyed by its exact name. A null result is cached too,
// so a dat that fails to open is not tried again.
NolkDat* OpenSet::handle(const DatInfo& dat) {
  auto it = handles_.find(dat.name);
  if (it != handles_.end()) return it->second;
  NolkDat* h = NOLKIthDatOpen(set, dat.index);
  handles_[dat.name] = h;
  return h;
}

const std::vector<Code>& OpenSet::codes(const DatInfo& dat, const FieldInfo& field) {
  // The newline keeps the names apart, so different dat and field pairs cannot join into the same
  // key.
  const std::string key = dat.name + "\n" + field.name;
  auto it = codes_.find(key);
  if (it != codes_.end()) return it->second;
  // The entry is created before anything is read. When the dat or the field does not open, an
  // empty list stays cached and is returned from then on; std::map keeps the reference valid.
  std::vector<Code>& out = codes_[key];
  NolkDat* d = handle(dat);
  if (!d) return out;
  NolkField* f = NOLKIthFieldOpen(d, field.index, 0, 1);
  if (!f) return out;
  const int32_t n = NOLKFieldCodeCount(f);
  for (int32_t i = 0; i < n; ++i) {
    const char* c = NOLKIthCode(f, i);
    // A null code ends the list early, keeping the codes read so far.
    if (!c) break;
    Code code;
    code.raw = c;
    code.code = utf8(trimmed(code.raw).c_str());
    code.label = utf8(trimmed(copy(NOLKCodeLabel(f, c))).c_str());
    out.push_back(std::move(code));
  }
  NOLKFieldClose(f);
  return out;
}

// Finds the key, or waits while another thread counts it: `waiting` runs before each wait of up to
// 20 ms, and the cache is checked again each time.
OpenSet::Classes OpenSet::classes(const std::string& key, const std::function<Classes()>& count,
                                  const std::function<void()>& waiting) {
  std::unique_lock<std::mutex> g(classesLock_);
  for (;;) {
    auto it = classes_.find(key);
    if (it != classes_.end()) return it->second;
    if (!classesCounting_.count(key)) break;
    waiting();
    classesCounted_.wait_for(g, std::chrono::milliseconds(20));
  }
  classesCounting_.insert(key);
  // The count runs without the lock, so other keys can be read and counted meanwhile.
  g.unlock();
  Classes counted;
  try {
    counted = count();
  } catch (...) {
    // A failed count clears its mark and wakes the waiters, so one of them counts it instead.
    g.lock();
    classesCounting_.erase(key);
    classesCounted_.notify_all();
    throw;
  }
  g.lock();
  classesCounting_.erase(key);
  // When 256 entries are reached, the whole cache is emptied rather than one entry.
  if (classes_.size() >= 256) classes_.clear();
  classes_[key] = counted;
  classesCounted_.notify_all();
  return counted;
}

OpenSet::~OpenSet() {
  // The builders go first, then the dat handles, and the set's own handle last.
  builders.reset();
  for (auto& [name, h] : handles_)
    if (h) NOLKDatClose(h);
  if (usage) automation::unregisterUsage(usage);
  if (set) NOLKClose(set);
}

Library::Library(const Config& config) : threads_(fundo2::processorThreads()) {
  // The sets' handles take half the memory bound between them (the cache of answers and the ended
  // jobs' tables a quarter each): each set's own, which reads codes, documents and extracts, and
  // its builders', each its part as the budget of its caches and kept numberings.
  const int64_t handles = int64_t(config.tableBuilders + 1) * int64_t(std::max<size_t>(config.sets.size(), 1));
  // For example, 4096 MB, 3 builders and 2 sets give 8 handles and 4096 MiB / 2 / 8 = 256 MiB
  // each; no handle gets less than 16 MiB.
  const int64_t budget = std::max<int64_t>(config.bounds.memoryMb * 1024 * 1024 / 2 / handles, 16LL << 20);
  for (const PublishedSet& p : config.sets) {
    auto s = std::make_unique<OpenSet>();
    s->published = p;
    s->set = openWithin(p.path, budget);
    // When this throws, the OpenSet being made and the sets already opened are destroyed by their
    // unique_ptrs.
    if (!s->set) throw std::runtime_error("The set \"" + p.id + "\" (" + p.path + ") does not open.");
    s->usage = automation::registerUsage(automation::HandleKind::Set, s->set);
    s->builders = std::make_unique<BuilderPool>(p.path, config.tableBuilders, budget);
    // A label from the configuration takes the place of the set's own.
    s->label = p.label.empty() ? utf8(trimmed(copy(NOLKLabel(s->set))).c_str()) : p.label;
    const int16_t ndat = NOLKDatCount(s->set);
    for (int16_t i = 0; i < ndat; ++i) {
      DatInfo d;
      d.index = i;
      d.name = utf8(NOLKIthDatName(s->set, i));
      d.label = utf8(trimmed(copy(NOLKIthDatLabel(s->set, i))).c_str());
      d.records = NOLKIthDatRecordCount(s->set, i);
      d.population = NOLKIthDatIsPopFileB(s->set, i) != 0;
      // The dat's handle is opened and cached here. A dat whose handle does not open is kept with
      // no fields.
      NolkDat* h = s->handle(d);
      if (h) {
        const int16_t nf = NOLKDatFieldCount(h);
        for (int16_t k = 0; k < nf; ++k) {
          FieldInfo f;
          f.index = k;
          f.name = utf8(NOLKIthFieldName(h, k));
          f.label = utf8(trimmed(copy(NOLKIthFieldLabel(h, k))).c_str());
          f.type = NOLKIthFieldType(h, k);
          f.key = NOLKIthFieldKeyB(h, k) != 0;
          f.weight = NOLKIthFieldWeightedB(h, k) != 0;
          f.hidden = NOLKIthFieldHiddenB(h, k) != 0;
          f.repeats = NOLKIthFieldRepeatsB(h, k) != 0;
          f.codeCount = NOLKIthFieldCodeCount(h, k);
          if (f.weight) d.weights.push_back(f.name);
          d.fields.push_back(std::move(f));
        }
      }
      s->dats.push_back(std::move(d));
    }
    const int16_t ndoc = NOLKDocCount(s->set);
    for (int16_t i = 0; i < ndoc; ++i) {
      DocInfo doc;
      doc.index = i;
      doc.name = utf8(NOLKIthDocName(s->set, i));
      doc.label = utf8(trimmed(copy(NOLKIthDocLabel(s->set, i))).c_str());
      doc.lines = NOLKIthDocLineCount(s->set, i);
      s->docs.push_back(std::move(doc));
    }
    sets_.push_back(std::move(s));
  }
}

Library::~Library() {
  // Holding the engine lock makes destruction wait for any thread that is calling the engine.
  std::lock_guard<std::timed_mutex> g(lock_);
  sets_.clear();
}

int Library::buildsRunning() const {
  int n = 0;
  for (const auto& s : sets_) n += s->builders->running();
  return n;
}

// Case is ignored, and the first set whose id matches is returned.
OpenSet* Library::find(const std::string& id) {
  const std::string u = upper(id);
  for (auto& s : sets_)
    if (upper(s->published.id) == u) return s.get();
  return nullptr;
}

}  // namespace web
