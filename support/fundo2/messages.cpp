#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "fundo2.h"
#include "fundo2_testing.h"
#include "prompt.h"

namespace fundo2 {

NOLK_STRING_TABLE(strings, "fundo2",
                  {0, "Message"},
                  {1, "OK?"},
                  {16, " no stregexp errors encountered "},
                  {17, " ] encountered before end of expression "},
                  {18, " ] encountered before [ "},
                  {19, " end of string before ] closure "},
                  {20, " nesting of classes not allowed "},
                  {160, "%s"});

const char* StringTable::find(int id) const {
  // Messages are loaded often and the tables are written in no order of id: each table is looked
  // up by halves in a copy sorted by id (an id written twice gives its first text), made at its
  // first lookup. Tables live as long as the program; the copies are never freed.
  static std::mutex lock;
  static auto& sorted = *new std::unordered_map<const StringTable*, std::vector<StringEntry>>;
  const std::vector<StringEntry>* byId;
  {
    std::lock_guard<std::mutex> hold(lock);
    auto [at, made] = sorted.try_emplace(this);
    if (made) {
      at->second.assign(entries, entries + count);
      std::stable_sort(at->second.begin(), at->second.end(),
                       [](const StringEntry& a, const StringEntry& b) { return a.id < b.id; });
    }
    byId = &at->second;
  }
  auto at = std::lower_bound(byId->begin(), byId->end(), id,
                             [](const StringEntry& e, int wanted) { return e.id < wanted; });
  return at != byId->end() && at->id == id ? at->text : nullptr;
}

namespace {

struct Slot {
  Instance owner = nullptr;
  int ownerId = 0;
  char text[256] = {};
  // Which table and id last filled the text, so a box can say where its text came from.
  Instance loadedFrom = nullptr;
  int loadedId = -1;
};
// A thread's own: the engine loads its messages on every thread that counts or selects, and a text
// loaded is read after the call that loaded it. Loads and frees of one text are on one thread.
thread_local Slot slots[3];

struct DynEntry {
  Instance instance = nullptr;
  int id = 0;
  int kind = 0;  // 1 row array, 2 one text
  int refs = 0;
  uint16_t count = 0;
  uint16_t width = 0;
  void* data = nullptr;
};
thread_local DynEntry dyn[64];

Slot* findSlot(Instance instance, int id) {
  for (Slot& s : slots)
    if (s.owner == instance && s.ownerId == id) return &s;
  w(1, "no more static");
  return nullptr;  // not reached
}

void copyText(char* dest, std::size_t size, Instance instance, int id) {
  const char* text = instance ? instance->find(id) : nullptr;
  if (!text) text = "";
  std::size_t n = std::strlen(text);
  if (n > size - 1) n = size - 1;
  std::memcpy(dest, text, n);
  dest[n] = 0;
}

char* loadInto(Slot* s, Instance instance, int id) {
  copyText(s->text, 255, instance, id);  // at most 254 characters
  s->loadedFrom = instance;
  s->loadedId = id;
  return s->text;
}

DynEntry* findDyn(Instance instance, int id) {
  for (DynEntry& e : dyn)
    if (e.instance == instance && e.id == id && (instance || id)) return &e;
  return nullptr;
}

void show(prompt::Prompt& p, const char* text) {
  p.text = text ? text : "";
  for (const Slot& s : slots)
    if (text == s.text && s.loadedFrom) {
      p.module = s.loadedFrom;
      p.stringId = s.loadedId;
    }
}

int warn(int fatal, const char* text, const char* sourceText) {
  prompt::Prompt p;
  p.icon = prompt::Icon::Warning;
  p.buttons = prompt::Buttons::OK;
  show(p, sourceText);
  p.text = text;
  prompt::ask(p);
  if (fatal) prompt::fatal(text);
  return 0;
}

// Caption of m and ok: a one-text table, as the boxes always loaded it.
std::string caption(int id) {
  char* text = static_cast<char*>(loaddyn(&strings, id, 1, 20));
  std::string c = text;
  freedyn(&strings, id);
  return c;
}

}  // namespace

int w(int fatal, const char* text) { return warn(fatal, text ? text : "", text); }

int wf(int fatal, const char* format, ...) {
  char buffer[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format ? format : "", args);
  va_end(args);
  return warn(fatal, buffer, format);
}

void m(const char* text) {
  prompt::Prompt p;
  p.icon = prompt::Icon::Information;
  p.caption = caption(0);
  show(p, text);
  prompt::ask(p);
}

int ok(const char* text) {
  prompt::Prompt p;
  p.icon = prompt::Icon::Question;
  p.buttons = prompt::Buttons::YesNo;
  p.defaultButton = prompt::Yes;
  p.caption = caption(1);
  show(p, text);
  return prompt::ask(p).button == prompt::Yes ? 6 : 7;
}

char* loadstat(Instance instance, int id) { return loadInto(findSlot(nullptr, 0), instance, id); }

char* loadstat_with_lock(Instance instance, int id) {
  Slot* s = findSlot(nullptr, 0);
  loadInto(s, instance, id);
  s->owner = instance;
  s->ownerId = id;
  return s->text;
}

int unlockstat(Instance instance, int id) {
  Slot* s = findSlot(instance, id);
  s->owner = nullptr;
  s->ownerId = 0;
  return 1;
}

void* loaddyn(Instance instance, int id, uint16_t count, uint16_t width) {
  if (DynEntry* e = findDyn(instance, id)) {
    ++e->refs;
    return e->data;
  }
  DynEntry* e = findDyn(nullptr, 0);
  if (!e)
    for (DynEntry& d : dyn)
      if (!d.instance && !d.id) {
        e = &d;
        break;
      }
  if (!e) {
    w(1, "no more dynamic memory handles");
    return nullptr;
  }
  void* data = nullptr;
  int kind = 0;
  if (count < 2) {
    char* text = width ? static_cast<char*>(std::calloc(width, 1)) : nullptr;
    if (text) copyText(text, width, instance, id);
    data = text;
    kind = 2;
  } else {
    char** rows = alloc2(count, width, 1);
    if (rows)
      for (unsigned i = 0; i < count; ++i) copyText(rows[i], width, instance, id + int(i));
    data = rows;
    kind = 1;
  }
  if (!data) {
    wf(1, "unable to load dynamically for handle %d", id);
    return nullptr;
  }
  *e = DynEntry{instance, id, kind, 1, count, width, data};
  return data;
}

void freedyn(Instance instance, int id) {
  DynEntry* e = findDyn(instance, id);
  if (!e) {
    w(1, "dynamic memory handle not found");
    return;
  }
  if (--e->refs > 0) return;
  if (e->kind == 1)
    vfree2(static_cast<char**>(e->data), e->count);
  else
    std::free(e->data);
  *e = DynEntry{};
}

int is_loaded(Instance instance, int id) { return findDyn(instance, id) ? 1 : 0; }

int16_t get_height(Instance instance, int id) {
  DynEntry* e = findDyn(instance, id);
  return e ? int16_t(e->count) : int16_t(-1);
}

int16_t get_width(Instance instance, int id) {
  DynEntry* e = findDyn(instance, id);
  return e ? int16_t(e->width) : int16_t(-1);
}

char** alloc2(unsigned rows, unsigned width, unsigned size) {
  if (rows == 0 || width == 0 || size == 0) return nullptr;
  // Rows get their whole length: a row of 64 KB or more is not cut down to its low 16 bits.
  std::size_t rowLength = std::size_t(width) * size;
  char* block = static_cast<char*>(std::calloc(rows, rowLength));
  if (!block) return nullptr;
  char** array = static_cast<char**>(std::calloc(rows, sizeof(char*)));
  if (!array) {
    std::free(block);
    return nullptr;
  }
  for (unsigned i = 0; i < rows; ++i) array[i] = block + i * rowLength;
  return array;
}

char** alloc2r(unsigned rows) {
  if (rows == 0) return nullptr;
  return static_cast<char**>(std::calloc(rows, sizeof(char*)));
}

void vfree2(char** rows, unsigned count) {
  if (!rows) return;
  if (count > 1) {
    unsigned lowest = 0;
    for (unsigned i = 1; i < count; ++i)
      if (rows[i] && (!rows[lowest] || rows[i] < rows[lowest])) lowest = i;
    char* t = rows[0];
    rows[0] = rows[lowest];
    rows[lowest] = t;
  }
  std::free(rows[0]);
  rows[0] = nullptr;
  std::free(rows);
}

namespace testing {
void resetMessages() {
  for (Slot& s : slots) s = Slot{};
  for (DynEntry& e : dyn) {
    if (e.kind == 1) vfree2(static_cast<char**>(e.data), e.count);
    if (e.kind == 2) std::free(e.data);
    e = DynEntry{};
  }
}
}  // namespace testing

}  // namespace fundo2
