// The Nolk class: one open set and its topics window. A set object opens or refers once; a set that
// does not open is said in a message and raises the class's numbered error, its members raise
// numbered errors when it is not open rather than reaching the engine, and the engine's set is
// closed with the object. The topics file is found ignoring case, as published sets often spell it
// in capitals.
#include <QCoreApplication>

#include <climits>

#include "Topic.h"
#include "forms.h"
#include "fylo2.h"
#include "internal.h"
#include "nolk.h"
#include "prompt.h"
#include "shell.h"

namespace nolk {

namespace {

void pump() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

// The topics file of the set at `path`, "" when there is none. Published sets often spell it in
// capitals, so the name is matched ignoring case.
std::string topicsFile(const std::string& path) {
  std::string name = GetPath(path) + LoadString(27);
  char resolved[PATH_MAX + 1];
  if (!fylo2::resolveExisting(name.c_str(), resolved, sizeof resolved)) return {};
  return resolved;
}

}  // namespace

Nolk::~Nolk() {
  for (auto it = opened_.rbegin(); it != opened_.rend(); ++it) {
    NolkSet* s = setOf(*it);
    automation::unregisterUsage(*it);
    if (s) NOLKClose(s);
  }
}

NolkSet* Nolk::set() const {
  NolkSet* s = setOf(usage_);
  if (!s) raise(kUnusedSet);
  return s;
}

Variant Nolk::SourcePath() const {
  if (!setOf(usage_)) raise(kUninitializedSet);
  return Variant(sourcePath_);
}

void Nolk::Use(const std::string& vNewValue, int16_t ShowTopic) {
  if (ShowTopic != 0) {
    std::string topics = topicsFile(vNewValue);
    if (!topics.empty()) {
      dialogState().DialogText = topics;
      Topic window;
      if (window.loaded()) forms::runModal(window);
      pump();
    }
  }
  NolkSet* s;
  {
    forms::BusyCursor busy;
    s = NOLKOpen(vNewValue.c_str(), "SrDFrIrArMrR", 3, 3);
  }
  pump();
  usage_ = automation::registerUsage(automation::HandleKind::Set, s);
  if (s) {
    opened_.push_back(usage_);
    sourcePath_ = vNewValue;
    return;
  }
  prompt::message(setNotOpened(vNewValue), prompt::Icon::None);
}

std::string Nolk::OutLinePath() const {
  NolkSet* s = set();
  return vbText(kPathBuffer, [s](char* b) { return NOLKOutlineVB(s, b); });
}

std::string Nolk::label() const {
  NolkSet* s = set();
  return vbText(kLabelBuffer, [s](char* b) { return NOLKLabelVB(s, b); });
}

std::string Nolk::Version() const {
  NolkSet* s = set();
  return std::to_string(NOLKVersionMajor(s)) + "." + std::to_string(NOLKVersionMinor(s));
}

void Nolk::Refer(const std::string& vNewValue) {
  if (vNewValue.empty() || !sourcePath_.empty()) raise(kBadSourcePath);
  if (usage_ != 0) raise(kReusedSet);
  NolkSet* s;
  {
    forms::BusyCursor busy;
    s = NOLKReference(vNewValue.c_str());
  }
  pump();
  usage_ = automation::registerUsage(automation::HandleKind::Set, s);
  if (!s) {
    prompt::message(vNewValue + " was unable to be opened...", prompt::Icon::None);
    raise(kSubsetOpen);
  }
  opened_.push_back(usage_);
  sourcePath_ = vNewValue;
}

const automation::DispatchTable& Nolk::dispatch() const {
  using automation::Args;
  static const automation::DispatchTable table =
      automation::DispatchTable::of<Nolk>()
          .get("SourcePath", [](Nolk& o, Args&) { return o.SourcePath(); })
          .method("Use", [](Nolk& o, Args& a) { o.Use(a.str(0), a.integer(1)); return Variant(); })
          .get("Usage", [](Nolk& o, Args&) { return Variant(o.Usage()); })
          .get("OutLinePath", [](Nolk& o, Args&) { return Variant(o.OutLinePath()); })
          .get("label", [](Nolk& o, Args&) { return Variant(o.label()); })
          .get("Version", [](Nolk& o, Args&) { return Variant(o.Version()); })
          .method("Refer", [](Nolk& o, Args& a) { o.Refer(a.str(0)); return Variant(); });
  return table;
}

void SetSetMemory(int64_t bytes) { NOLKSetDefaultMemoryBudget(bytes); }
int64_t SetMemory() { return NOLKDefaultMemoryBudget(); }
int64_t MachineSetMemory() { return NOLKMachineMemoryBudget(); }

}  // namespace nolk
