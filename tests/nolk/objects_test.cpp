// The set object model over an mkset set: walking a set's description early and late bound, the
// numbered errors, binding rules, usages that name nothing, and release closing every handle.
#include <gtest/gtest-spi.h>

#include <QTextEdit>

#include <functional>
#include <map>

#include "automation.h"
#include "fixture.h"
#include "forms_harness.h"
#include "handles.h"
#include "nolk.h"
#include "shell.h"

namespace {

using automation::ComError;
using automation::ObjectPtr;
using automation::Variant;

template <class T>
std::shared_ptr<T> create(const char* cls) {
  auto o = std::dynamic_pointer_cast<T>(automation::createObject(std::string("NOLKInProcessDLL.") + cls));
  EXPECT_NE(o, nullptr) << cls;
  return o;
}

// What a client learns of the set: the same lines whether it calls early or late.
const std::vector<std::string> kExpectedWalk = {
    "set Object model test set 2.10",
    "dat 1 PERSON Persons level 1 pop 0",
    "  records 4 length 26",
    "  field AGEGRP Age group",
    "  field AGE Age of each member",
    "  field AGED Distinct ages",
    "  field SEX Sex of the person",
    "  field WT Person weight",
    "  field NOTE Free note",
    "  field BLANK ",
    "  field HID Hidden field",
    "  which kw: AGEGRP AGE AGED SEX WT",
    "  layout k 6: AGEGRP AGE[1] AGED[1] AGED[2] AGED[3] SEX",
    "  layout K 14: AGEGRP AGE[1] AGE[2] AGE[3] AGE[4] AGE[5] AGED[1] AGED[2] AGED[3] SEX WT NOTE BLANK HID",
    "  columns: 1-1 2-3 4-5 6-7 8-9 10-11 12-12 13-13 14-14 15-15 16-19 20-24 25-25 26-26",
    "  layout w 1: WT",
    "  labels k: Age group|Age of each member|Distinct ages|Distinct ages|Distinct ages|Sex of the person",
    "  codes AGEGRP 2: 1=Young 2=Old",
    "  codes AGE 15: 20= 21= 23= 30= 31= 33= 40= 41= 43= 50= 51= 53= 60= 61= 63=",
    "  codes AGED 3: 1= 2= 3=",  // subscript 0: the codes of every occurrence
    "  codes SEX 2: 1=Male 2=Female",
    "dat 2 HOUSE Households level 2 pop -1",
    "  records 2 length 4",
    "  field HHID Household identifier",
    "  field REGION Region",
    "  which kw: HHID REGION",
    "  layout k 2: HHID REGION",
    "  layout K 2: HHID REGION",
    "  columns: 1-3 4-4",
    "  layout w 0:",
    "  labels k: Household identifier|Region",
    "  codes HHID 2: 001= 002=",
    "  codes REGION 2: 1=North 2=South",
};

// The walk, written once over the calls a client makes; `early` chooses how they are made.
struct Client {
  virtual ~Client() = default;
  virtual ObjectPtr make(const char* cls) = 0;
  virtual Variant get(const ObjectPtr& o, const char* member, std::vector<Variant> args = {}) = 0;
  virtual void call(const ObjectPtr& o, const char* member, std::vector<Variant> args) = 0;
  virtual void put(const ObjectPtr& o, const char* member, Variant v) = 0;
  std::string str(const ObjectPtr& o, const char* m, std::vector<Variant> a = {}) { return get(o, m, a).toString(); }
  int32_t num(const ObjectPtr& o, const char* m, std::vector<Variant> a = {}) { return get(o, m, a).toLong(); }
};

// Early binding: the classes' own C++ members.
struct Early : Client {
  ObjectPtr make(const char* cls) override { return automation::createObject(std::string("NOLKInProcessDLL.") + cls); }
  Variant get(const ObjectPtr& o, const char* m, std::vector<Variant> a) override {
    std::string name = m;
    if (auto* n = dynamic_cast<nolk::Nolk*>(o.get())) {
      if (name == "label") return n->label();
      if (name == "Version") return n->Version();
      if (name == "Usage") return n->Usage();
    } else if (auto* ds = dynamic_cast<nolk::Dats*>(o.get())) {
      if (name == "Count") return ds->Count();
      if (name == "Name") return ds->Name(a[0].toInteger());
      if (name == "label") return ds->label(a[0].toInteger());
      if (name == "HierLevel") return ds->HierLevel(a[0].toInteger());
      if (name == "IsPopFile") return ds->IsPopFile(a[0].toInteger());
    } else if (auto* d = dynamic_cast<nolk::Dat*>(o.get())) {
      if (name == "Usage") return d->Usage();
      if (name == "RecordCount") return d->RecordCount();
      if (name == "RecordLength") return d->RecordLength();
    } else if (auto* fs = dynamic_cast<nolk::Flds*>(o.get())) {
      if (name == "Count") return fs->Count();
      if (name == "Name") return fs->Name(a[0].toInteger());
      if (name == "label") return fs->label(a[0].toInteger());
    } else if (auto* f = dynamic_cast<nolk::Fld*>(o.get())) {
      if (name == "Usage") return f->Usage();
    } else if (auto* l = dynamic_cast<nolk::Layout*>(o.get())) {
      if (name == "Count") return l->Count();
      if (name == "Name") return l->Name(a[0].toLong(), a[1].toInteger());
      if (name == "label") return l->label(a[0].toLong());
      if (name == "StartCol") return l->StartCol(a[0].toLong());
      if (name == "EndCol") return l->EndCol(a[0].toLong());
    } else if (auto* c = dynamic_cast<nolk::Codes*>(o.get())) {
      if (name == "Count") return c->Count();
      if (name == "Code") return c->Code(a[0].toInteger());
      if (name == "label") return c->label(a[0].toString());
    }
    ADD_FAILURE() << "the early walk has no " << name;
    return {};
  }
  void call(const ObjectPtr& o, const char* m, std::vector<Variant> a) override {
    std::string name = m;
    if (auto* n = dynamic_cast<nolk::Nolk*>(o.get()); n && name == "Use")
      return n->Use(a[0].toString(), a[1].toInteger());
    if (auto* ds = dynamic_cast<nolk::Dats*>(o.get()); ds && name == "Refer") return ds->Refer(a[0].toLong());
    if (auto* d = dynamic_cast<nolk::Dat*>(o.get()); d && name == "Use")
      return d->Use(a[0].toLong(), a[1].toInteger());
    if (auto* fs = dynamic_cast<nolk::Flds*>(o.get())) {
      if (name == "Refer") return fs->Refer(a[0].toLong());
      if (name == "Which") return fs->Which(a[0].toLong(), a[1].toString());
    }
    if (auto* f = dynamic_cast<nolk::Fld*>(o.get()); f && name == "Use")
      return f->Use(a[0].toLong(), a[1].toInteger());
    if (auto* l = dynamic_cast<nolk::Layout*>(o.get()); l && name == "Which")
      return l->Which(a[0].toLong(), a[1].toString());
    ADD_FAILURE() << "the early walk has no " << name;
  }
  void put(const ObjectPtr& o, const char* m, Variant v) override {
    if (auto* c = dynamic_cast<nolk::Codes*>(o.get()); c && std::string(m) == "fieldUsage")
      return c->setFieldUsage(v.toLong());
    ADD_FAILURE() << "the early walk has no " << m;
  }
};

// Late binding: by member name, as a script would (member names in other letter cases on purpose).
struct Late : Client {
  ObjectPtr make(const char* cls) override { return automation::createObject(std::string("nolkinprocessdll.") + cls); }
  Variant get(const ObjectPtr& o, const char* m, std::vector<Variant> a) override {
    return o->invoke(m, automation::CallKind::PropertyGet, a);
  }
  void call(const ObjectPtr& o, const char* m, std::vector<Variant> a) override {
    o->invoke(m, automation::CallKind::Method, a);
  }
  void put(const ObjectPtr& o, const char* m, Variant v) override {
    std::vector<Variant> a{v};
    o->invoke(m, automation::CallKind::PropertyPut, a);
  }
};

std::vector<std::string> walk(Client& c, const std::string& path) {
  std::vector<std::string> out;
  ObjectPtr set = c.make("Nolk");
  c.call(set, "Use", {path, int16_t(1)});
  int32_t setUsage = c.num(set, "Usage");
  out.push_back("set " + c.str(set, "label") + " " + c.str(set, "Version"));
  ObjectPtr dats = c.make("Dats");
  c.call(dats, "Refer", {setUsage});
  for (int16_t i = 1; i <= c.num(dats, "Count"); ++i) {
    out.push_back("dat " + std::to_string(i) + " " + c.str(dats, "Name", {i}) + " " + c.str(dats, "label", {i}) +
                  " level " + c.str(dats, "HierLevel", {i}) + " pop " + std::to_string(c.num(dats, "IsPopFile", {i})));
    ObjectPtr dat = c.make("Dat");
    c.call(dat, "Use", {setUsage, int16_t(i - 1)});
    int32_t datUsage = c.num(dat, "Usage");
    out.push_back("  records " + c.str(dat, "RecordCount") + " length " + c.str(dat, "RecordLength"));
    ObjectPtr all = c.make("Flds");
    c.call(all, "Refer", {datUsage});
    std::map<std::string, int16_t> position;
    for (int16_t j = 1; j <= c.num(all, "Count"); ++j) {
      position[c.str(all, "Name", {j})] = int16_t(j - 1);
      out.push_back("  field " + c.str(all, "Name", {j}) + " " + c.str(all, "label", {j}));
    }
    ObjectPtr which = c.make("Flds");
    c.call(which, "Which", {datUsage, "kw"});
    std::string line = "  which kw:";
    for (int16_t j = 1; j <= c.num(which, "Count"); ++j) line += " " + c.str(which, "Name", {j});
    out.push_back(line);
    ObjectPtr layout = c.make("Layout");
    for (const char* kind : {"k", "K", "w"}) {
      c.call(layout, "Which", {datUsage, kind});
      int32_t n = c.num(layout, "Count");
      line = std::string("  layout ") + kind + " " + std::to_string(n) + ":";
      for (int32_t j = 0; j < n; ++j) line += " " + c.str(layout, "Name", {j, int16_t(1)});
      out.push_back(line);
      if (std::string(kind) == "K") {  // columns are asked by layout position, not selection entry
        line = "  columns:";
        for (int32_t p = 0; p < n; ++p)
          line += " " + c.str(layout, "StartCol", {p}) + "-" + c.str(layout, "EndCol", {p});
        out.push_back(line);
      }
    }
    c.call(layout, "Which", {datUsage, "k"});
    line = "  labels k: ";
    for (int32_t j = 0; j < c.num(layout, "Count"); ++j) line += (j ? "|" : "") + c.str(layout, "label", {j});
    out.push_back(line);
    ObjectPtr keys = c.make("Flds");
    c.call(keys, "Which", {datUsage, "k"});
    for (int16_t j = 1; j <= c.num(keys, "Count"); ++j) {
      std::string name = c.str(keys, "Name", {j});
      ObjectPtr fld = c.make("Fld");
      c.call(fld, "Use", {datUsage, position[name]});
      ObjectPtr codes = c.make("Codes");
      c.put(codes, "fieldUsage", c.num(fld, "Usage"));
      int32_t n = c.num(codes, "Count");
      line = "  codes " + name + " " + std::to_string(n) + ":";
      for (int16_t k = 0; k < n; ++k) {
        std::string code = c.str(codes, "Code", {k});
        line += " " + code + "=" + c.str(codes, "label", {code});
      }
      out.push_back(line);
    }
  }
  return out;
}

class ObjectModel : public ::testing::Test {
 protected:
  void SetUp() override {
    harness::qtApp();
    nolk::resetDialogState();
  }
  nolkfix::TestSet set;
  harness::ScriptedSink prompts;
};

// Closes the topics window with a key, as the user would, after checking what it shows.
void pressAKey(QDialog& d) {
  auto* text = harness::child<QTextEdit>(&d, "Text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->toPlainText(), "Welcome to  the set\nSecond line \n");
  EXPECT_TRUE(text->isReadOnly());
  harness::key(text, Qt::Key_Space);
}

TEST_F(ObjectModel, EarlyAndLateBoundWalksGiveTheSetsDescription) {
  harness::ScriptedForms forms;
  forms.expect("Topic", pressAKey).expect("Topic", pressAKey);
  Early early;
  Late late;
  std::vector<std::string> a = walk(early, set.path);
  std::vector<std::string> b = walk(late, set.path);
  EXPECT_EQ(a, kExpectedWalk);
  EXPECT_EQ(b, a);
  EXPECT_EQ(handles::open(), 0u);
}

}  // namespace
