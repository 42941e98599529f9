/*
 * Counts the engine handles still open by defining the engine's open and close exports again in
 * the test program, so calls reach these wrappers first. Each wrapper looks up the engine's own
 * export by name and calls it. On open, it records a returned non-null pointer in one process-wide
 * set. On close, it removes the pointer before passing the call on. handles::open() reports the
 * size of that set. Because the set holds pointer values, a pointer recorded twice counts once,
 * and closing a pointer never recorded leaves the count unchanged.
 */
#include "handles.h"

#include <dlfcn.h>

#include <set>

#include "nolk32.h"

namespace handles {
namespace {
// A function-local static, so the set is built on first use by any wrapper, whatever order static
// objects are initialised in.
std::set<const void*>& live() {
  static std::set<const void*> s;
  return s;
}
template <class F>
F next(const char* name) {
  // RTLD_NEXT searches the objects loaded after this one, so the name resolves to the engine's
  // export and not to the wrapper of the same name defined below.
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
template <class T>
T* opened(T* h) {
  // A failed open returns null and adds nothing to the count.
  if (h) live().insert(h);
  return h;
}
void closed(const void* h) { live().erase(h); }
}  // namespace

// Counts every kind alike: sets, dats, fields, documents and label lists.
std::size_t open() { return live().size(); }
}  // namespace handles

using handles::closed;
using handles::next;
using handles::opened;

extern "C" {

NolkSet* NOLKOpen(const char* path, const char* mode, int16_t indexCache, int16_t mapCache) {
  // Looked up on the first call only and kept in the static for later calls.
  static auto real = next<decltype(&NOLKOpen)>("NOLKOpen");
  return opened(real(path, mode, indexCache, mapCache));
}
NolkSet* NOLKReference(const char* path) {
  static auto real = next<decltype(&NOLKReference)>("NOLKReference");
  return opened(real(path));
}
void NOLKClose(NolkSet* set) {
  static auto real = next<decltype(&NOLKClose)>("NOLKClose");
  // The handle leaves the count before the engine closes it.
  closed(set);
  real(set);
}
NolkDat* NOLKIthDatOpen(NolkSet* set, int16_t i) {
  static auto real = next<decltype(&NOLKIthDatOpen)>("NOLKIthDatOpen");
  return opened(real(set, i));
}
NolkDat* NOLKIthDatReference(NolkSet* set, int16_t i) {
  static auto real = next<decltype(&NOLKIthDatReference)>("NOLKIthDatReference");
  return opened(real(set, i));
}
void NOLKDatClose(NolkDat* dat) {
  static auto real = next<decltype(&NOLKDatClose)>("NOLKDatClose");
  closed(dat);
  real(dat);
}
NolkField* NOLKIthFieldOpen(NolkDat* dat, int16_t i, int16_t subscript, int32_t loadCodes) {
  static auto real = next<decltype(&NOLKIthFieldOpen)>("NOLKIthFieldOpen");
  return opened(real(dat, i, subscript, loadCodes));
}
void NOLKFieldClose(NolkField* field) {
  static auto real = next<decltype(&NOLKFieldClose)>("NOLKFieldClose");
  closed(field);
  real(field);
}

NolkDoc* NOLKIthDocOpen(NolkSet* set, int16_t i) {
  static auto real = next<decltype(&NOLKIthDocOpen)>("NOLKIthDocOpen");
  return opened(real(set, i));
}
void NOLKDocClose(NolkDoc* doc) {
  static auto real = next<decltype(&NOLKDocClose)>("NOLKDocClose");
  closed(doc);
  real(doc);
}
// The label and document lists the searches open for a moment.
#define LIST(Open, Close, Arg)                                  \
  NolkDoc* Open(Arg a) {                                        \
    static auto real = next<decltype(&Open)>(#Open);            \
    return opened(real(a));                                     \
  }                                                             \
  void Close(NolkDoc* list) {                                   \
    static auto real = next<decltype(&Close)>(#Close);          \
    closed(list);                                               \
    real(list);                                                 \
  }
// Each LIST line defines a one-argument open wrapper and its close wrapper, both counted like the
// handles above; #Open gives the export's name for the lookup.
LIST(NOLKFieldLabelsOpen, NOLKFieldLabelsClose, NolkDat*)
LIST(NOLKGlobalDocOpen, NOLKGlobalDocClose, NolkSet*)
LIST(NOLKGlobalFieldLabelsOpen, NOLKGlobalFieldLabelsClose, NolkSet*)
NolkDoc* NOLKValueLabelsOpen(NolkDat* dat, int16_t field) {
  static auto real = next<decltype(&NOLKValueLabelsOpen)>("NOLKValueLabelsOpen");
  return opened(real(dat, field));
}
void NOLKValueLabelsClose(NolkDoc* list) {
  static auto real = next<decltype(&NOLKValueLabelsClose)>("NOLKValueLabelsClose");
  closed(list);
  real(list);
}

}  // extern "C"
