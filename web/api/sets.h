// The published sets as the API sees them: each opened once at start, its dats' and fields'
// descriptions read once, codes read when first asked. A handle of the engine serves one thread at
// a time: every call on the set's own handles holds `engineLock()`, and tables are built on the
// set's builders (builders.h), each with handles of its own. What is read is kept in plain records
// that any thread may read after the start.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "builders.h"
#include "config.h"

struct NolkSet;
struct NolkDat;

namespace web {

struct FieldInfo {
  int16_t index = 0;
  std::string name, label;  // UTF-8
  int16_t type = 0;         // 1 text, 2 long, 3 real
  bool key = false, weight = false, hidden = false, repeats = false;
  int32_t codeCount = 0;
};

struct Code {
  std::string code, label;  // code as a condition takes it; both UTF-8 for the answer
  std::string raw;          // the code's own bytes
};

struct DatInfo {
  int16_t index = 0;
  std::string name, label;
  int32_t records = 0;
  bool population = false;
  std::vector<FieldInfo> fields;
  std::vector<std::string> weights;
  const FieldInfo* field(const std::string& name) const;  // ignoring case; null when none
};

struct DocInfo {
  int16_t index = 0;
  std::string name, label;
  int32_t lines = 0;
};

class OpenSet {
 public:
  PublishedSet published;
  NolkSet* set = nullptr;
  int32_t usage = 0;
  std::string label;
  std::vector<DatInfo> dats;
  std::vector<DocInfo> docs;

  const DatInfo* dat(const std::string& name) const;  // ignoring case; null when none
  // The field's codes in the order tables list them (engine lock held by the caller).
  const std::vector<Code>& codes(const DatInfo& dat, const FieldInfo& field);
  // Where its tables are built, side by side.
  std::unique_ptr<BuilderPool> builders;
  // A dat handle of the set's own for reading (engine lock held by the caller).
  NolkDat* handle(const DatInfo& dat);

  // Record counts of a table in the classes of a selection's fields, by dat and expression, counted
  // by `count` at the first asking only: a build that asks while another counts them waits for that
  // count (`waiting` is called every 20 ms meanwhile, and throws to stop the wait); a count that
  // fails is left to the next asker. At most 256 kept.
  using Classes = std::shared_ptr<const std::vector<int64_t>>;
  Classes classes(const std::string& key, const std::function<Classes()>& count,
                  const std::function<void()>& waiting);

  ~OpenSet();

 private:
  std::map<std::string, std::vector<Code>> codes_;
  std::map<std::string, NolkDat*> handles_;
  std::mutex classesLock_;
  std::condition_variable classesCounted_;
  std::map<std::string, Classes> classes_;
  std::set<std::string> classesCounting_;
};

class Library {
 public:
  // Opens every set of the configuration; throws std::runtime_error naming a set that does not open.
  explicit Library(const Config& config);
  ~Library();
  OpenSet* find(const std::string& id);  // ignoring case; null when none
  std::vector<std::unique_ptr<OpenSet>>& sets() { return sets_; }
  std::timed_mutex& engineLock() { return lock_; }
  // The processors the builds of every set share, and the builds that can run at once now.
  ThreadShare& threads() { return threads_; }
  int buildsRunning() const;

 private:
  std::vector<std::unique_ptr<OpenSet>> sets_;
  std::timed_mutex lock_;
  ThreadShare threads_;
};

// A set's Windows-1252 text as UTF-8.
std::string utf8(const char* cp1252);

}  // namespace web
