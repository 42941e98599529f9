// The set object model over an mkset set: walking a set's description early and late bound, the
// numbered errors, binding rules, usages that name nothing, and release closing every handle.
#include <gtest/gtest-spi.h>

#include <QTextEdit>
#include <QTimer>

#include <functional>
#include <map>
#include <set>

#include "automation.h"
#include "fixture.h"
#include "forms_harness.h"
#include "handles.h"
#include "nolk.h"
#include "nolk32.h"
#include "shell.h"

namespace {

using automation::ComError;
using automation::ObjectPtr;
using automation::Variant;

// Builds the object through the automation registry by its NOLKInProcessDLL class name, then casts
// it to the C++ class so a test can call members directly. If the cast yields nothing, a failure
// naming the class is recorded and null is returned.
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
    "  codes AGEGRP 2: 1=Young person 2=Old person",
    "  codes AGE 15: 20= 21= 23= 30= 31= 33= 40= 41= 43= 50= 51= 53= 60= 61= 63=",
    "  codes AGED 3: 1= 2= 3=",  // subscript 0: the codes of every occurrence
    "  codes SEX 2: 1=Male person 2=Female person",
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
    "doc 1 0 GUIDE.TXT User guide lines 3",
    "doc 2 1 NOTES.TXT Archive notes lines 4",
};

// The walk, written once over the calls a client makes; `early` chooses how they are made.
struct Client {
  virtual ~Client() = default;
  // The walk uses only these four calls, so the same sequence of steps runs both early and late
  // bound.
  virtual ObjectPtr make(const char* cls) = 0;
  virtual Variant get(const ObjectPtr& o, const char* member, std::vector<Variant> args = {}) = 0;
  virtual void call(const ObjectPtr& o, const char* member, std::vector<Variant> args) = 0;
  virtual void put(const ObjectPtr& o, const char* member, Variant v) = 0;
  // Both helpers convert the returned Variant, so a 16-bit count and a 32-bit usage read the same
  // way in either client.
  std::string str(const ObjectPtr& o, const char* m, std::vector<Variant> a = {}) { return get(o, m, a).toString(); }
  int32_t num(const ObjectPtr& o, const char* m, std::vector<Variant> a = {}) { return get(o, m, a).toLong(); }
};

// Early binding: the classes' own C++ members.
struct Early : Client {
  // Uses the class prefix in its registered letter case; Late uses lower case for the same
  // classes.
  ObjectPtr make(const char* cls) override { return automation::createObject(std::string("NOLKInProcessDLL.") + cls); }
  Variant get(const ObjectPtr& o, const char* m, std::vector<Variant> a) override {
    std::string name = m;
    // Dispatch is by the object's dynamic type, then by member name. Variant arguments are
    // converted to each parameter's width: toInteger for the 1-based collection indexes, toLong
    // for usages and layout positions.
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
      // The second argument asks for subscripts; the walk passes 1, and with 0 a plain repeating
      // field is named without one, as the binding test shows.
      if (name == "Name") return l->Name(a[0].toLong(), a[1].toInteger());
      if (name == "label") return l->label(a[0].toLong());
      if (name == "StartCol") return l->StartCol(a[0].toLong());
      if (name == "EndCol") return l->EndCol(a[0].toLong());
    } else if (auto* ds = dynamic_cast<nolk::Docs*>(o.get())) {
      if (name == "Count") return ds->Count();
      if (name == "Name") return ds->Name(a[0].toInteger());
      if (name == "label") return ds->label(a[0].toInteger());
      if (name == "Handle") return ds->Handle(a[0].toInteger());
    } else if (auto* c = dynamic_cast<nolk::Codes*>(o.get())) {
      if (name == "Count") return c->Count();
      if (name == "Code") return c->Code(a[0].toInteger());
      // Codes.label is looked up by the code text, not by a position.
      if (name == "label") return c->label(a[0].toString());
    }
    // Reached only for a member this dispatcher does not map; the failure is recorded and an empty
    // Variant returned so the walk can finish.
    ADD_FAILURE() << "the early walk has no " << name;
    return {};
  }
  void call(const ObjectPtr& o, const char* m, std::vector<Variant> a) override {
    std::string name = m;
    // Each if-with-initialiser keeps its cast pointer in scope for that test only, so a class
    // whose member name does not match falls through to the next check.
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
    if (auto* ds = dynamic_cast<nolk::Docs*>(o.get()); ds && name == "Refer") return ds->Refer(a[0].toLong());
    if (auto* d = dynamic_cast<nolk::Doc*>(o.get()); d && name == "Use")
      return d->Use(a[0].toLong(), a[1].toInteger());
    if (auto* l = dynamic_cast<nolk::Layout*>(o.get()); l && name == "Which")
      return l->Which(a[0].toLong(), a[1].toString());
    ADD_FAILURE() << "the early walk has no " << name;
  }
  void put(const ObjectPtr& o, const char* m, Variant v) override {
    // fieldUsage is the one property the walk writes, and setFieldUsage is its early form.
    if (auto* c = dynamic_cast<nolk::Codes*>(o.get()); c && std::string(m) == "fieldUsage")
      return c->setFieldUsage(v.toLong());
    ADD_FAILURE() << "the early walk has no " << m;
  }
};

// Late binding: by member name, as a script would (member names in other letter cases on purpose).
struct Late : Client {
  // Lower-case class prefix; the walk must still give the same lines, so creation by name ignores
  // letter case.
  ObjectPtr make(const char* cls) override { return automation::createObject(std::string("nolkinprocessdll.") + cls); }
  Variant get(const ObjectPtr& o, const char* m, std::vector<Variant> a) override {
    // The call kind separates property get, method and property put; the member-not-found test
    // shows they are not interchangeable.
    return o->invoke(m, automation::CallKind::PropertyGet, a);
  }
  void call(const ObjectPtr& o, const char* m, std::vector<Variant> a) override {
    o->invoke(m, automation::CallKind::Method, a);
  }
  void put(const ObjectPtr& o, const char* m, Variant v) override {
    // A property put passes the new value as the single argument.
    std::vector<Variant> a{v};
    o->invoke(m, automation::CallKind::PropertyPut, a);
  }
};

// Visits the set, then each dat with its fields, selections, layouts and codes, then the
// documents, writing one line per fact in kExpectedWalk's format. Each object is made fresh and
// bound by the usage number an earlier object reported.
std::vector<std::string> walk(Client& c, const std::string& path) {
  std::vector<std::string> out;
  ObjectPtr set = c.make("Nolk");
  // Passing 1 shows the topics window; this is why the walk test scripts one Topic form per walk.
  c.call(set, "Use", {path, int16_t(1)});
  int32_t setUsage = c.num(set, "Usage");
  out.push_back("set " + c.str(set, "label") + " " + c.str(set, "Version"));
  ObjectPtr dats = c.make("Dats");
  // Collections bind to a usage with Refer, while Nolk, Dat, Fld and Doc open with Use; a usage is
  // an int32 number handed from object to object.
  c.call(dats, "Refer", {setUsage});
  // Collection indexes run 1..Count, while Dat.Use takes the 0-based dat index, hence i - 1.
  for (int16_t i = 1; i <= c.num(dats, "Count"); ++i) {
    out.push_back("dat " + std::to_string(i) + " " + c.str(dats, "Name", {i}) + " " + c.str(dats, "label", {i}) +
                  " level " + c.str(dats, "HierLevel", {i}) + " pop " + std::to_string(c.num(dats, "IsPopFile", {i})));
    ObjectPtr dat = c.make("Dat");
    c.call(dat, "Use", {setUsage, int16_t(i - 1)});
    int32_t datUsage = c.num(dat, "Usage");
    out.push_back("  records " + c.str(dat, "RecordCount") + " length " + c.str(dat, "RecordLength"));
    ObjectPtr all = c.make("Flds");
    c.call(all, "Refer", {datUsage});
    // Maps a field name to its 0-based place in the full list, because Fld.Use needs that index
    // while the key selection below yields only names.
    std::map<std::string, int16_t> position;
    for (int16_t j = 1; j <= c.num(all, "Count"); ++j) {
      position[c.str(all, "Name", {j})] = int16_t(j - 1);
      out.push_back("  field " + c.str(all, "Name", {j}) + " " + c.str(all, "label", {j}));
    }
    ObjectPtr which = c.make("Flds");
    // kw joins the key and weighted letters, giving every key plus WT for PERSON.
    c.call(which, "Which", {datUsage, "kw"});
    std::string line = "  which kw:";
    for (int16_t j = 1; j <= c.num(which, "Count"); ++j) line += " " + c.str(which, "Name", {j});
    out.push_back(line);
    ObjectPtr layout = c.make("Layout");
    // One Layout serves all three letters because each Which replaces its selection. Layout
    // positions are 0-based. For PERSON, k names each occurrence of the distinct repeat AGED but
    // the plain repeat AGE once, 6 items in all, while K names every occurrence, 14 items.
    for (const char* kind : {"k", "K", "w"}) {
      c.call(layout, "Which", {datUsage, kind});
      int32_t n = c.num(layout, "Count");
      line = std::string("  layout ") + kind + " " + std::to_string(n) + ":";
      for (int32_t j = 0; j < n; ++j) line += " " + c.str(layout, "Name", {j, int16_t(1)});
      out.push_back(line);
      if (std::string(kind) == "K") {  // columns are asked by layout position, not selection entry
        line = "  columns:";
        // Columns are 1-based and inclusive: AGE starts at 2 with length 2, giving 2-3, and its
        // further occurrences follow as 4-5 through 10-11.
        for (int32_t p = 0; p < n; ++p)
          line += " " + c.str(layout, "StartCol", {p}) + "-" + c.str(layout, "EndCol", {p});
        out.push_back(line);
      }
    }
    // The loop left the layout on w, so k is chosen again; AGED's label then appears once per
    // occurrence, three times.
    c.call(layout, "Which", {datUsage, "k"});
    line = "  labels k: ";
    for (int32_t j = 0; j < c.num(layout, "Count"); ++j) line += (j ? "|" : "") + c.str(layout, "label", {j});
    out.push_back(line);
    ObjectPtr keys = c.make("Flds");
    // Codes are listed for key fields only, so WT and NOTE get no codes line.
    c.call(keys, "Which", {datUsage, "k"});
    for (int16_t j = 1; j <= c.num(keys, "Count"); ++j) {
      std::string name = c.str(keys, "Name", {j});
      ObjectPtr fld = c.make("Fld");
      c.call(fld, "Use", {datUsage, position[name]});
      ObjectPtr codes = c.make("Codes");
      // Codes is bound by writing the field's usage into a property, not by a method call.
      c.put(codes, "fieldUsage", c.num(fld, "Usage"));
      int32_t n = c.num(codes, "Count");
      line = "  codes " + name + " " + std::to_string(n) + ":";
      // k is a 0-based code position, and the code's own text is then the key for its label; codes
      // without a label give an empty label, as AGE's 15 codes show.
      for (int16_t k = 0; k < n; ++k) {
        std::string code = c.str(codes, "Code", {k});
        line += " " + code + "=" + c.str(codes, "label", {code});
      }
      out.push_back(line);
    }
  }
  ObjectPtr docs = c.make("Docs");
  c.call(docs, "Refer", {setUsage});
  // Docs.Handle gives the 0-based document handle as text, which Doc.Use takes back as a number: 0
  // for GUIDE, 1 for NOTES.
  for (int16_t i = 1; i <= c.num(docs, "Count"); ++i) {
    ObjectPtr doc = c.make("Doc");
    c.call(doc, "Use", {setUsage, int16_t(std::stoi(c.str(docs, "Handle", {i})))});
    std::vector<Variant> star{"*"};
    // Called by name for both clients, since Client has no method for it. "*" matches every line:
    // GUIDE has two lines before its page break and one after, 3 in all, and NOTES has 4, the
    // empty line included.
    int32_t lines = doc->invoke("GetMatchingLineCount", automation::CallKind::Method, star).toLong();
    out.push_back("doc " + std::to_string(i) + " " + c.str(docs, "Handle", {i}) + " " + c.str(docs, "Name", {i}) +
                  " " + c.str(docs, "label", {i}) + " lines " + std::to_string(lines));
  }
  return out;
}

// Each test gets a freshly written set in its own temporary directory and a scripted prompt sink.
class ObjectModel : public ::testing::Test {
 protected:
  void SetUp() override {
    // Makes sure the Qt application exists before any form is shown.
    harness::qtApp();
    // Clears dialog state that the library keeps from one test to the next.
    nolk::resetDialogState();
  }
  // Members are built before SetUp runs, so the set, with topics and documents, exists on disk
  // when a test body starts.
  nolkfix::TestSet set;
  // Captures the message prompts the library raises, so a test reads their text and buttons
  // without any window appearing.
  harness::ScriptedSink prompts;
};

// Closes the topics window with a key, as the user would, after checking what it shows.
void pressAKey(QDialog& d) {
  // kTopics shows each end-of-file mark as a blank and each CR LF as one newline, which gives the
  // two lines expected here.
  auto* text = harness::child<QTextEdit>(&d, "Text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->toPlainText(), "Welcome to  the set\nSecond line \n");
  EXPECT_TRUE(text->isReadOnly());
  // A key press is enough to close the window.
  harness::key(text, Qt::Key_Space);
}

// Two Topic forms are expected, one for each walk's Use with 1. Every object a walk made is gone
// by the end, so no handle may remain open.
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

TEST_F(ObjectModel, AnUnknownMemberIsNotFound) {
  // Every class fails an unknown name with 0x80020003, the dispatch error for a member that does
  // not exist.
  for (const char* cls : {"Nolk", "Dats", "Dat", "Flds", "Fld", "Layout", "Codes"}) {
    ObjectPtr o = automation::createObject(std::string("NOLKInProcessDLL.") + cls);
    try {
      automation::get(o, "NoSuchMember");
      ADD_FAILURE() << cls;
    } catch (const ComError& e) {
      EXPECT_EQ(e.number(), automation::hresult(0x80020003)) << cls;
    }
  }
  // A method name used as a property put is no member either.
  auto codes = automation::createObject("NOLKInProcessDLL.Codes");
  EXPECT_THROW(automation::put(codes, "Count", int32_t(1)), ComError);
}

// Each error with its number, source and text, raised through the members that raise it.
TEST_F(ObjectModel, EveryErrorComesWithItsNumberSourceAndText) {
  // One open set, its PERSON dat and the AGEGRP field supply the used objects that the rows below
  // misuse.
  nolk::Nolk opened;
  opened.Use(set.path, 0);
  const int32_t setUsage = opened.Usage();
  ASSERT_NE(setUsage, 0);
  nolk::Dat used;
  used.Use(setUsage, 0);
  nolk::Fld usedField;
  usedField.Use(used.Usage(), 0);

  struct Row {
    int id;
    const char* text;
    std::function<void()> raise;
  };
  // Each row raises one numbered error; an id appears more than once where several members raise
  // it.
  const std::vector<Row> rows = {
      {2, "Invalid set source pathname.", [] { nolk::Nolk().Refer(""); }},
      {2, "Invalid set source pathname.", [&] { opened.Refer(set.path); }},
      // Unreachable through Refer, which checks the source path first: raised directly.
      {3, "Attempt to reuse a used set.", [] { nolk::raise(3); }},
      {4, "Unable to open subset.", [&] { nolk::Nolk().Refer(set.dir.file("none.set")); }},
      {5, "Attempt to reuse a used Dat.", [&] { used.Refer(setUsage, 1); }},
      {5, "Attempt to reuse a used Dat.", [&] { used.PreRefer(setUsage, 1); }},
      {6, "Dat use failed.", [&] { nolk::Dat().Use(setUsage, 7); }},
      {6, "Dat use failed.", [&] { nolk::Dat().PreRefer(setUsage, -1); }},
      {7, "Dats sets usage already set.", [&] { nolk::Dats d; d.DatHandle(setUsage, "HOUSE"); d.Refer(setUsage); }},
      {11, "Attempt to reuse a field.", [&] { usedField.Refer(used.Usage(), 1); }},
      {12, "Fields dat usage already set.", [&] { nolk::Flds f; f.Which(used.Usage(), "k"); f.Refer(used.Usage()); }},
      {13, "Dat usage failed.", [&] { nolk::Fld().Use(used.Usage(), 5); }},  // NOTE is no key
      {14, "Unused set reference.", [] { nolk::Nolk().label(); }},
      {14, "Unused set reference.", [] { nolk::Nolk().Version(); }},
      {16, "Unused dat reference.", [] { nolk::Dat().Usage(); }},
      {16, "Unused dat reference.", [&] { nolk::Dat d; d.Refer(setUsage, 0); d.RecordCount(); }},
      {17, "Unused field reference.", [] { nolk::Fld().Usage(); }},
      {19, "Uninitialized field.", [] { nolk::Fld().Name(); }},
      {19, "Uninitialized field.", [] { nolk::Fld().IsWeight(); }},
      {20, "Uninitialized dat.", [] { nolk::Dat().label(); }},
      {20, "Uninitialized dat.", [] { nolk::Dat().RecordLength(); }},
      {20, "Uninitialized dat.", [] { nolk::Layout().Which(0, "k"); }},
      {22, "Uninitialized set.", [] { nolk::Nolk().SourcePath(); }},
      {8, "Attempt to reuse a Doc.", [&] { nolk::Doc d; d.Use(setUsage, 0); d.Refer(setUsage, 1); }},
      {9, "Docs sets usage already set.", [&] { nolk::Docs d; d.Search(setUsage, "age"); d.Refer(setUsage); }},
      {15, "Unused doc reference.", [] { nolk::Doc().Usage(); }},
      {15, "Unused doc reference.", [&] { nolk::Doc d; d.Refer(setUsage, 0); d.GetMatchingLineCount("*"); }},
      {18, "Doc use failed.", [&] { nolk::Doc().Use(setUsage, 2); }},
      {21, "Uninitialized doc.", [] { nolk::Doc().Name(); }},
      {21, "Uninitialized doc.", [] { nolk::Doc().Handle(); }},
      {25, "Failure to open a global document.", [] {
         // Written with neither topics nor documents, so there is no global document to search.
         nolkfix::TestSet bare(false, false);
         nolk::Nolk n;
         n.Use(bare.path, 0);
         nolk::Docs().Search(n.Usage(), "age");
       }},
      {37, "Dat record selection failed.", [&] { nolk::Dat d; d.Use(setUsage, 0); d.setSelection("NOPE=1"); }},
  };
  // The number is 0x80040000 plus the id, so id 20 gives 0x80040014, and the source is always
  // Nolk. errorText must return the same text that the exception carries.
  for (const Row& row : rows) {
    try {
      row.raise();
      ADD_FAILURE() << "error " << row.id << " was not raised";
    } catch (const ComError& e) {
      EXPECT_EQ(e.number(), int32_t(0x80040000u + unsigned(row.id))) << row.text;
      EXPECT_EQ(e.source(), "Nolk") << row.text;
      EXPECT_EQ(e.description(), row.text);
      EXPECT_EQ(nolk::errorText(row.id), std::string(row.text));
    }
  }
  // 22 distinct ids across the rows, one for each error in the table; id 10 has no text, as the
  // last check shows.
  std::set<int> ids;
  for (const Row& row : rows) ids.insert(row.id);
  EXPECT_EQ(ids.size(), 22u);  // every error of the table has its row
  // objectError follows the same formula: 37 becomes 0x80040025.
  EXPECT_EQ(automation::objectError(20), automation::hresult(0x80040014));
  EXPECT_EQ(automation::objectError(37), automation::hresult(0x80040025));
  EXPECT_STREQ(nolk::errorText(37), "Dat record selection failed.");
  EXPECT_STREQ(nolk::errorText(10), "");
}

TEST_F(ObjectModel, AnIndexOutsideACollectionHasItsOwnNumber) {
  nolk::Nolk n;
  n.Use(set.path, 0);
  nolk::Dats dats;
  dats.Refer(n.Usage());
  nolk::Dat dat;
  dat.Use(n.Usage(), 0);
  nolk::Flds flds;
  flds.Refer(dat.Usage());
  nolk::Layout layout;
  layout.Which(dat.Usage(), "w");
  // Dats and Flds are 1-based, so 0 and Count+1 fail (3 for two dats, 9 for eight fields), as does
  // -1. The layout is 0-based with one w item, so position 1 and -1 fail.
  const std::vector<std::function<void()>> outside = {
      [&] { dats.Name(0); }, [&] { dats.label(3); }, [&] { flds.Name(9); }, [&] { flds.label(-1); },
      [&] { layout.Name(1, 0); }, [&] { layout.label(-1); },
  };
  for (const auto& f : outside) {
    try {
      f();
      ADD_FAILURE() << "no error";
    } catch (const ComError& e) {
      // An index outside a collection raises the Visual Basic subscript error, 0x800A0009, not one
      // of the numbered errors.
      EXPECT_EQ(e.number(), automation::hresult(0x800A0009));
      EXPECT_EQ(e.source(), "Nolk");
      EXPECT_EQ(e.description(), "Subscript out of range.");
    }
  }
  // Valid indexes on the same objects still answer, so each failure came from its index alone.
  EXPECT_EQ(dats.Name(2), "HOUSE");
  EXPECT_EQ(layout.Name(0, 0), "WT");
}

// A usage that is stale, unknown or of another kind never reaches the engine as a handle.
TEST_F(ObjectModel, AUsageThatNamesNothingOfItsKindRaisesTheClassesError) {
  nolk::Nolk n;
  n.Use(set.path, 0);
  nolk::Dat dat;
  dat.Use(n.Usage(), 0);
  nolk::Fld fld;
  fld.Use(dat.Usage(), 3);  // SEX
  // Filled from a Dat that is destroyed at the end of the inner scope, so the number once named a
  // dat and no longer does.
  int32_t stale;
  {
    nolk::Dat gone;
    gone.Use(n.Usage(), 1);
    stale = gone.Usage();
  }
  struct Row {
    const char* what;
    int id;
    std::function<void()> raise;
  };
  // Each id belongs to the class being misused, not to what the usage names: a Flds given a set
  // usage raises 19, the field class's error, and a Dat given a field usage raises 6.
  const std::vector<Row> rows = {
      {"dat names through a dat usage", 20, [&] { nolk::Dat d; d.Refer(dat.Usage(), 0); d.Name(); }},
      {"dat use of a field usage", 6, [&] { nolk::Dat().Use(fld.Usage(), 0); }},
      {"dats of a stale dat usage", 20, [&] { nolk::Dats().Refer(stale); }},
      {"dats of an unknown usage", 20, [&] { nolk::Dats().DatHandle(999999, "PERSON"); }},
      {"fields of a set usage", 19, [&] { nolk::Flds().Refer(n.Usage()); }},
      {"fields of a stale dat usage", 19, [&] { nolk::Flds().Which(stale, "a"); }},
      {"field use on a stale dat", 13, [&] { nolk::Fld().Use(stale, 0); }},
      {"field label through a set usage", 19, [&] { nolk::Fld f; f.Refer(n.Usage(), 0); f.label(); }},
      {"layout of a stale dat", 20, [&] { nolk::Layout().Which(stale, "K"); }},
      {"layout of a field usage", 20, [&] { nolk::Layout().Which(fld.Usage(), "K"); }},
  };
  for (const Row& row : rows) {
    try {
      row.raise();
      ADD_FAILURE() << row.what << ": no error";
    } catch (const ComError& e) {
      EXPECT_EQ(e.number(), automation::objectError(row.id)) << row.what;
    }
  }
  // Codes raises nothing: a usage that names no field reads as a field without codes.
  nolk::Codes codes;
  // Zero, a stale usage, a dat usage and a set usage all read alike: Count 0, an empty code and an
  // empty label.
  for (int32_t u : {0, stale, dat.Usage(), n.Usage()}) {
    codes.setFieldUsage(u);
    EXPECT_EQ(codes.Count(), 0);
    EXPECT_EQ(codes.Code(0), "");
    EXPECT_EQ(codes.label("1"), "");
  }
  // SEX has two codes; an unknown code such as 9 gives an empty label rather than an error.
  codes.setFieldUsage(fld.Usage());
  EXPECT_EQ(codes.Count(), 2);
  EXPECT_EQ(codes.label("2"), "Female person");
  EXPECT_EQ(codes.label("9"), "");
}

TEST_F(ObjectModel, BindingRulesOfReferencesAndCollections) {
  nolk::Nolk n;
  n.Use(set.path, 0);
  const int32_t s = n.Usage();

  nolk::Dat dat;
  // Refer points at a dat index without opening anything.
  dat.Refer(s, 0);
  EXPECT_EQ(dat.Name(), "PERSON");
  dat.Refer(s, 1);  // a reference re-points freely
  EXPECT_EQ(dat.Name(), "HOUSE");
  EXPECT_TRUE(dat.IsPopFile());
  EXPECT_FALSE(dat.IsVariable());
  // Handle is the stored 0-based dat index as a 16-bit Variant.
  EXPECT_EQ(dat.Handle(), Variant(int16_t(1)));
  // A failed use keeps the reference it stored.
  EXPECT_THROW(dat.Use(s, 9), ComError);
  // Index 9 was stored before the open failed, and Selection stays empty.
  EXPECT_EQ(dat.Handle(), Variant(int16_t(9)));
  EXPECT_EQ(dat.Selection(), "");

  nolk::Dat pre;
  // Unlike a plain Refer, PreRefer gives a usage, so RecordLength answers: 4 bytes for HOUSE.
  pre.PreRefer(s, 1);
  EXPECT_NE(pre.Usage(), 0);
  EXPECT_EQ(pre.RecordLength(), 4);

  nolk::Dats byName;
  // DatHandle returns the 0-based index of a case-sensitive name match, or -1. It binds the set
  // usage but adds no entries, so Count stays 0.
  EXPECT_EQ(byName.DatHandle(s, "HOUSE"), 1);
  EXPECT_EQ(byName.SetUsage(), s);
  EXPECT_EQ(byName.Count(), 0);
  nolk::Dats lower;
  EXPECT_EQ(lower.DatHandle(s, "house"), -1);
  nolk::Dats none;
  EXPECT_EQ(none.DatHandle(s, "NOPE"), -1);

  // A collection stays bound to the usage it was first given, even when binding raised.
  nolk::Dats failed;
  EXPECT_THROW(failed.Refer(0), ComError);
  EXPECT_EQ(failed.SetUsage(), 0);
  // The second Refer fails with 7, the already-bound error, not with an error about usage 0.
  try {
    failed.Refer(s);
    ADD_FAILURE();
  } catch (const ComError& e) {
    EXPECT_EQ(e.number(), automation::objectError(7));
  }

  nolk::Dat person;
  person.Use(s, 0);
  // Letters choose kinds of fields in either case: k keys, w weighted, a every field except BLANK
  // and HID, kw the union of k and w. An unknown letter or an empty string selects nothing.
  struct Which {
    const char* letters;
    const char* names;
  } table[] = {{"k", "AGEGRP AGE AGED SEX"}, {"K", "AGEGRP AGE AGED SEX"}, {"w", "WT"}, {"W", "WT"},
               {"a", "AGEGRP AGE AGED SEX WT NOTE"}, {"kw", "AGEGRP AGE AGED SEX WT"},
               {"q", ""}, {"", ""}};
  for (const auto& row : table) {
    nolk::Flds f;
    f.Which(person.Usage(), row.letters);
    std::string names;
    for (int16_t i = 1; i <= f.Count(); ++i) names += (i > 1 ? " " : "") + f.Name(i);
    EXPECT_EQ(names, row.names) << row.letters;
    // The dat usage is bound even when the letters selected nothing.
    EXPECT_EQ(f.DatUsage(), person.Usage());
  }

  nolk::Layout layout;
  layout.Which(person.Usage(), "k");
  // fieldType keeps the letters given to Which.
  EXPECT_EQ(layout.fieldType(), "k");
  EXPECT_EQ(layout.Name(1, 0), "AGE");  // without forced subscripts a repeating field has none
  EXPECT_EQ(layout.Name(2, 0), "AGED[1]");  // distinct occurrences always have theirs
  EXPECT_EQ(layout.StartCol(0), 1);
  layout.Which(person.Usage(), "w");  // every Which replaces the selection
  EXPECT_EQ(layout.Count(), 1);
  // Clear empties the selection and forgets the letters.
  layout.Clear();
  EXPECT_EQ(layout.Count(), 0);
  EXPECT_EQ(layout.fieldType(), "");
}

TEST_F(ObjectModel, FieldTypeMaskReadsLettersInEitherCase) {
  struct Row {
    const char* text;
    int mask;
  } rows[] = {{"", 0}, {"a", 0xFF}, {"KW", 0x90}, {"kw", 0x90}, {"x", 0x20}, {"q", 0},
              {"rvikxfw", 0xF7}, {"RVIKXFW", 0xF7}, {"Ak", 0xFF}, {"f", 0x40}, {"r", 0x01}};
  for (const auto& r : rows) EXPECT_EQ(nolk::FieldTypeMask(r.text), r.mask) << r.text;
}

TEST_F(ObjectModel, ReleasingEveryObjectClosesEveryHandleItOpened) {
  std::vector<int32_t> usages;
  {
    // Objects come from the registry so that reset releases them the way a client would.
    auto n = create<nolk::Nolk>("Nolk");
    n->Use(set.path, 0);
    auto ref = create<nolk::Nolk>("Nolk");
    ref->Refer(set.path);
    usages = {n->Usage(), ref->Usage()};
    auto dat = create<nolk::Dat>("Dat");
    dat->Use(n->Usage(), 0);
    auto pre = create<nolk::Dat>("Dat");
    pre->PreRefer(ref->Usage(), 1);
    auto fld = create<nolk::Fld>("Fld");
    fld->Use(dat->Usage(), 3);
    usages.insert(usages.end(), {dat->Usage(), pre->Usage(), fld->Usage()});
    auto codes = create<nolk::Codes>("Codes");
    codes->setFieldUsage(fld->Usage());
    auto dats = create<nolk::Dats>("Dats");
    dats->Refer(n->Usage());
    auto flds = create<nolk::Flds>("Flds");
    flds->Refer(dat->Usage());
    auto layout = create<nolk::Layout>("Layout");
    layout->Which(dat->Usage(), "K");
    // Five handles: one set from Use, one from Refer, the used dat, the pre-referred dat and the
    // field; Codes, Dats, Flds and Layout open none.
    EXPECT_EQ(handles::open(), 5u);
    // A second Use keeps the first set open for those that hold its usage.
    n->Use(set.path, 0);
    usages.push_back(n->Usage());
    // The second Use opens a sixth handle, and the dat bound to the first set's usage still reads
    // its records.
    EXPECT_EQ(handles::open(), 6u);
    EXPECT_EQ(dat->RecordCount(), 4);
    // References, collections, layouts and codes close nothing: releasing them leaves all open.
    codes.reset();
    dats.reset();
    flds.reset();
    layout.reset();
    EXPECT_EQ(handles::open(), 6u);
    fld.reset();
    dat.reset();
    pre.reset();
    // Releasing the field and both dats closes their three handles, leaving the three sets.
    EXPECT_EQ(handles::open(), 2u + 1u);
  }
  // Releasing the Nolk objects closes every set, the one replaced by the second Use included.
  EXPECT_EQ(handles::open(), 0u);
  // No usage the objects issued still maps to a live handle of any kind.
  for (int32_t u : usages)
    for (auto kind : {automation::HandleKind::Set, automation::HandleKind::Dat, automation::HandleKind::Field,
                      automation::HandleKind::Document})
      EXPECT_EQ(automation::handleOf(u, kind), nullptr) << u;
}

TEST_F(ObjectModel, UseShowsTheTopicsOnlyWhenAskedAndTellsOfAFailedOpen) {
  {
    harness::ScriptedForms forms;  // no form expected: ShowTopic 0 shows none
    nolk::Nolk n;
    n.Use(set.path, 0);
    EXPECT_NE(n.Usage(), 0);
    EXPECT_EQ(n.SourcePath(), Variant(set.path));
    EXPECT_EQ(n.Version(), "2.10");
  }
  {
    harness::ScriptedForms forms;
    forms.expect("Topic", [](QDialog& d) { harness::click(&d, "Continue"); });
    nolk::Nolk n;
    n.Use(set.path, 1);
    EXPECT_NE(n.Usage(), 0);
    // DialogText holds the topics path, the NOLK.TOP written beside the set.
    EXPECT_EQ(nolk::dialogState().DialogText, set.dir.file("NOLK.TOP"));
  }
  prompts.clear();
  harness::TempDir elsewhere;
  std::string missing = elsewhere.file("missing.set");
  nolk::Nolk failed;
  EXPECT_NO_THROW(failed.Use(missing, 1));  // no topics file beside it: no window
  EXPECT_EQ(failed.Usage(), 0);
  // The failed Use raises nothing. It prompts once, with OK and no caption, and leaves Usage at 0,
  // so SourcePath raises.
  ASSERT_FALSE(prompts.prompts.empty());
  EXPECT_EQ(prompts.lastText(), missing +
                                    " was unable to be opened...you may have selected the DOS installation "
                                    "directory and not the source directory of a pre-2.0 version set, OR this set "
                                    "may have been compiled and not indexed.");
  EXPECT_EQ(prompts.prompts.back().buttons, prompt::Buttons::OK);
  EXPECT_FALSE(prompts.prompts.back().caption.has_value());
  EXPECT_THROW(failed.SourcePath(), ComError);
  // No form is left busy after the failure.
  EXPECT_FALSE(forms::isBusy());

  prompts.clear();
  nolk::Nolk refused;
  // Refer raises instead of only prompting, and its prompt has the shorter text.
  EXPECT_THROW(refused.Refer(missing), ComError);
  EXPECT_EQ(prompts.lastText(), missing + " was unable to be opened...");
  EXPECT_EQ(refused.Usage(), 0);
}

TEST_F(ObjectModel, ATopicsFileThatCannotBeReadShowsNoWindow) {
  nolkfix::TestSet noTopics(false);
  std::filesystem::create_directory(noTopics.dir.file("nolk.top"));  // exists, but cannot be read as a file
  harness::ScriptedForms forms;
  nolk::Nolk n;
  // Use still succeeds although topics were asked for; ScriptedForms expects no form here.
  n.Use(noTopics.path, 1);
  EXPECT_NE(n.Usage(), 0);
}

// The titles the progress panel shows while a search runs (a zero timer fires whenever the
// search pumps messages).
struct PanelWatch {
  // A title is added only when it differs from the last one, so a panel seen on many ticks adds
  // its title once.
  std::vector<std::string> titles;
  QTimer timer;
  PanelWatch() {
    // A zero interval fires on every pass of the event loop, which during a search happens only
    // while the search pumps messages.
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      QWidget* w = harness::topLevel("Progress");
      if (w && w->isVisible() && (titles.empty() || titles.back() != w->windowTitle().toStdString()))
        titles.push_back(w->windowTitle().toStdString());
    });
    timer.start();
  }
};

TEST_F(ObjectModel, LabelSearchesFindDatsFieldsItemsAndCodes) {
  nolk::Nolk n;
  n.Use(set.path, 0);
  const int32_t s = n.Usage();
  nolk::Dat person;
  person.Use(s, 0);
  const int32_t p = person.Usage();
  // Baseline for the final check: searches open lists and dats for a moment and must close them
  // again.
  const size_t open = handles::open();
  auto names = [](auto& c) {
    std::string out;
    for (int16_t i = 1; i <= c.Count(); ++i) out += (i > 1 ? " " : "") + c.Name(i);
    return out;
  };
  struct DatRow {
    const char* search;
    const char* dats;
  } datRows[] = {{"household", "HOUSE"}, {"person", "PERSON"}, {"nothing", ""}};
  for (const auto& r : datRows) {
    nolk::Dats d;
    d.Search(s, r.search);
    EXPECT_EQ(names(d), r.dats) << r.search;
    EXPECT_THROW(d.Refer(s), ComError);  // bound, also when nothing was found
  }
  struct FieldRow {
    const char* search;
    const char* fields;
  } fieldRows[] = {{"age", "AGEGRP AGE"}, {"weight", "WT"}, {"nothing", ""}};
  for (const auto& r : fieldRows) {
    nolk::Flds f;
    f.SearchLabels(p, r.search);
    EXPECT_EQ(names(f), r.fields) << r.search;
  }
  nolk::Layout layout;
  layout.Which(p, "k");
  layout.SearchLabels(p, "age");  // every item of each field found, the selection replaced
  std::string items;
  for (int32_t i = 0; i < layout.Count(); ++i) items += (i ? " " : "") + layout.Name(i, 1);
  EXPECT_EQ(items, "AGEGRP AGE[1] AGE[2] AGE[3] AGE[4] AGE[5]");
  // A label search leaves the layout with no field letters.
  EXPECT_EQ(layout.fieldType(), "");
  // Position 1 is AGE[1], which carries its field's label.
  EXPECT_EQ(layout.label(1), "Age of each member");

  // The arguments are a dat usage and a 0-based field index, 3 being SEX; matching codes come back
  // joined by commas. "male" gives only 1, so Female person is not counted as a match for it.
  EXPECT_EQ(nolk::CodesForLabelSearch(p, 3, "female"), "2");
  EXPECT_EQ(nolk::CodesForLabelSearch(p, 3, "male"), "1");
  EXPECT_EQ(nolk::CodesForLabelSearch(p, 3, "person"), "1,2");
  EXPECT_EQ(nolk::CodesForLabelSearch(p, 3, "nobody"), "");
  EXPECT_EQ(nolk::CodesForLabelSearch(p, 5, "hello"), "");  // NOTE has no value labels
  // Counts the matching value labels; a usage of 0 gives 0 rather than raising.
  EXPECT_EQ(nolk::ValueLabelMatchCount(p, 3, "person"), 2);
  EXPECT_EQ(nolk::ValueLabelMatchCount(p, 0, "young"), 1);
  EXPECT_EQ(nolk::ValueLabelMatchCount(p, 5, "young"), 0);
  EXPECT_EQ(nolk::ValueLabelMatchCount(0, 3, "male"), 0);
  EXPECT_FALSE(forms::isBusy());

  {
    // The last argument chooses the progress panel. false shows none; true titles it once per
    // field searched, from AGEGRP through HID, so the search carries on past the match.
    PanelWatch watch;
    nolk::Flds quiet;
    quiet.SearchCodeLabels(p, "female", false);
    EXPECT_EQ(names(quiet), "SEX");
    EXPECT_TRUE(watch.titles.empty());
    nolk::Flds shown;
    shown.SearchCodeLabels(p, "young", true);
    EXPECT_EQ(names(shown), "AGEGRP");
    ASSERT_FALSE(watch.titles.empty());
    EXPECT_EQ(watch.titles.front(), "Searching AGEGRP");
    EXPECT_EQ(watch.titles.back(), "Searching HID");
  }
  {
    PanelWatch watch;
    nolk::Dats d;
    // The global search titles the panel once per dat, in set order.
    d.SearchGlobalCodeLabels(s, "north");
    EXPECT_EQ(names(d), "HOUSE");
    EXPECT_EQ(watch.titles, (std::vector<std::string>{"Searching PERSON", "Searching HOUSE"}));
    nolk::Dats twice;  // two fields of PERSON match: the dat comes once
    twice.SearchGlobalCodeLabels(s, "person");
    EXPECT_EQ(names(twice), "PERSON");
    nolk::Dats none;
    none.SearchGlobalCodeLabels(s, "nobody");
    EXPECT_EQ(none.Count(), 0);
  }
  EXPECT_EQ(harness::topLevel("Progress"), nullptr);  // every panel closed
  EXPECT_FALSE(forms::isBusy());
  EXPECT_EQ(handles::open(), open);  // every list and dat a search opened is closed
}

TEST_F(ObjectModel, ADatsSelectionIsKeptOnlyWhenTheEngineTakesIt) {
  nolk::Nolk n;
  n.Use(set.path, 0);
  auto dat = create<nolk::Dat>("Dat");
  dat->Use(n.Usage(), 0);
  // Takes the engine's own dat handle so the selection can be checked against the engine's record
  // count.
  NolkDat* handle = automation::handleOf<NolkDat>(dat->Usage(), automation::HandleKind::Dat);
  dat->setSelection("SEX=2");
  EXPECT_EQ(dat->Selection(), "SEX=2");
  // SEX=2 selects two of the four PERSON records; AGEGRP=1 then selects three, so a new selection
  // replaces the old one rather than narrowing it.
  EXPECT_EQ(NOLKViewSelCount(handle), 2);
  automation::put(dat, "Selection", "AGEGRP=1");
  EXPECT_EQ(automation::get(dat, "Selection"), Variant("AGEGRP=1"));
  EXPECT_EQ(NOLKViewSelCount(handle), 3);
  prompts.clear();
  // The engine rejects an unknown field, and the error is raised after the engine's own prompt.
  EXPECT_THROW(dat->setSelection("NOPE=1"), ComError);
  EXPECT_FALSE(prompts.prompts.empty());  // the engine said why
  EXPECT_EQ(dat->Selection(), "AGEGRP=1");
  nolk::Dat referred;
  referred.Refer(n.Usage(), 0);
  try {
    // A dat bound by Refer has no usage, so setting a selection raises 16.
    referred.setSelection("SEX=1");
    ADD_FAILURE();
  } catch (const ComError& e) {
    EXPECT_EQ(e.number(), automation::objectError(16));
  }
}

TEST_F(ObjectModel, DocumentsAreListedSearchedAndCounted) {
  nolk::Nolk n;
  n.Use(set.path, 0);
  const int32_t s = n.Usage();
  struct Row {
    const char* search;
    const char* handles;
  } rows[] = {{"age", "0 1"}, {"archive", "1"}, {"weights", "0"}, {"nothing", ""}, {"age sex", "0 1"}};
  for (const auto& r : rows) {
    nolk::Docs docs;
    docs.Search(s, r.search);
    std::string found;
    for (int16_t i = 1; i <= docs.Count(); ++i) found += (i > 1 ? " " : "") + docs.Handle(i);
    EXPECT_EQ(found, r.handles) << r.search;
    EXPECT_EQ(docs.SetUsage(), s);
  }
  nolk::Docs archive;
  archive.Search(s, "archive");
  EXPECT_EQ(archive.Name(1), "NOTES.TXT");
  EXPECT_EQ(archive.label(1), "Archive notes");

  nolk::Doc guide, notes;
  guide.Use(s, 0);
  notes.Use(s, 1);
  EXPECT_EQ(guide.Handle(), 0);
  EXPECT_EQ(guide.GetMatchingLineCount("weights"), 1);
  EXPECT_GE(guide.GetMatchingLineCount("age sex"), 1);   // on neighbouring lines
  EXPECT_EQ(notes.GetMatchingLineCount("age sex"), 0);   // two lines apart: found in the set, not here
  EXPECT_EQ(notes.GetMatchingLineCount("*"), 4);

  // Asking for OutLinePath produces a file at that path, which the test removes.
  std::string outline = n.OutLinePath();
  ASSERT_FALSE(outline.empty());
  EXPECT_TRUE(std::filesystem::exists(outline));
  std::filesystem::remove(outline);
}

TEST_F(ObjectModel, ASetWithoutDocumentsHasNoneToListOrSearch) {
  nolkfix::TestSet bare(false, false);
  nolk::Nolk n;
  n.Use(bare.path, 0);
  nolk::Docs all;
  all.Refer(n.Usage());
  // Refer yields an empty list; Search raises 25 but still binds the set usage, as the last check
  // shows.
  EXPECT_EQ(all.Count(), 0);
  nolk::Docs searched;
  try {
    searched.Search(n.Usage(), "age");
    ADD_FAILURE();
  } catch (const ComError& e) {
    EXPECT_EQ(e.number(), automation::objectError(25));
  }
  EXPECT_EQ(searched.SetUsage(), n.Usage());
}

// The searches, selections and documents called by name give what the early calls give.
TEST_F(ObjectModel, SearchesAndDocumentsCalledByNameAgreeWithEarlyCalls) {
  using automation::call;
  using automation::get;
  // Members are called by name in mixed letter case ("use", "USAGE") and must answer as the direct
  // calls do.
  auto n = create<nolk::Nolk>("Nolk");
  call(n, "Use", set.path, int16_t(0));
  const Variant s = get(n, "Usage");
  auto dat = automation::createObject("NOLKInProcessDLL.Dat");
  call(dat, "use", s, int16_t(0));
  const Variant p = get(dat, "USAGE");

  auto dats = automation::createObject("NOLKInProcessDLL.Dats");
  call(dats, "SearchGlobalCodeLabels", s, "north");
  // Count comes back as a 16-bit Variant, and Docs.Handle below as text.
  EXPECT_EQ(get(dats, "Count"), Variant(int16_t(1)));
  EXPECT_EQ(get(dats, "Name", int16_t(1)), Variant("HOUSE"));
  auto byLabel = automation::createObject("NOLKInProcessDLL.Dats");
  call(byLabel, "Search", s, "person");
  EXPECT_EQ(get(byLabel, "Name", int16_t(1)), Variant("PERSON"));

  auto flds = automation::createObject("NOLKInProcessDLL.Flds");
  call(flds, "SearchCodeLabels", p, "female", false);
  EXPECT_EQ(get(flds, "Name", int16_t(1)), Variant("SEX"));
  auto labels = automation::createObject("NOLKInProcessDLL.Flds");
  call(labels, "SearchLabels", p, "weight");
  EXPECT_EQ(get(labels, "label", int16_t(1)), Variant("Person weight"));

  auto layout = automation::createObject("NOLKInProcessDLL.Layout");
  call(layout, "SearchLabels", p, "sex");
  EXPECT_EQ(get(layout, "Count"), Variant(int16_t(1)));
  // The arguments are a 0-based position and the subscript flag, passed as 32-bit and 16-bit
  // Variants.
  EXPECT_EQ(get(layout, "Name", int32_t(0), int16_t(0)), Variant("SEX"));
  call(layout, "Clear");
  EXPECT_EQ(get(layout, "Count"), Variant(int16_t(0)));

  automation::put(dat, "Selection", "SEX=1");
  EXPECT_EQ(get(dat, "Selection"), Variant("SEX=1"));

  auto docs = automation::createObject("NOLKInProcessDLL.Docs");
  call(docs, "Search", s, "archive");
  EXPECT_EQ(get(docs, "Handle", int16_t(1)), Variant("1"));
  auto doc = automation::createObject("NOLKInProcessDLL.Doc");
  call(doc, "Use", s, int16_t(1));
  // A method called by name returns its result as a Variant: one archive line in NOTES.
  EXPECT_EQ(call(doc, "GetMatchingLineCount", "archive"), Variant(int32_t(1)));
  EXPECT_EQ(get(doc, "label"), Variant("Archive notes"));

  std::string outline = get(n, "OutLinePath").toString();
  EXPECT_TRUE(std::filesystem::exists(outline));
  std::filesystem::remove(outline);
}

}  // namespace
