// The object library nolk: the set object model over the engine. Every program that reads a set
// (the main program, the quick-tabulation program, the servers) goes through these classes: `Nolk`
// for an open set, `Dats`/`Dat` for its dats, `Flds`/`Fld` for a dat's fields, `Layout` for a
// dat's record-layout items, `Codes` for an open field's codes, `Docs`/`Doc` for the set's
// documents. Each is created in process by the
// ProgID "NOLKInProcessDLL." + its class name, and called early (the C++ members below) or late
// (by member name through automation::Object::invoke).
//
// Handles travel as usages (automation's usage table). An object closes on its last release exactly
// the handles it opened itself; it never closes a usage it was given. A usage that is 0, stale or of
// another kind is never turned into a handle: the member raises the class's error instead (for a
// parent usage, the class's "Uninitialized" error), and collections that are given such a usage to
// bind to raise the "Uninitialized" error of their items.
//
// Errors are automation::ComError with number 0x80040000 + id, source "Nolk" and the text of that
// id (nolk::errorText). An index outside a collection raises kOutOfRange (0x800A0009, "Subscript
// out of range.", source "Nolk"), the number the forms runtime's own collections use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "automation.h"

// The engine's handles (nolk32.h), which the classes keep behind usages.
struct NolkSet;
struct NolkDat;
struct NolkField;

namespace nolk {

using automation::Variant;

constexpr const char* kSource = "Nolk";
constexpr const char* kProgIdPrefix = "NOLKInProcessDLL.";

// The error ids of the classes (their numbers are automation::objectError(id)).
enum ErrorId : int {
  kBadSourcePath = 2,
  kReusedSet = 3,
  kSubsetOpen = 4,
  kReusedDat = 5,
  kDatUse = 6,
  kDatsBound = 7,
  kReusedDoc = 8,
  kDocsBound = 9,
  kReusedField = 11,
  kFieldsBound = 12,
  kFieldUse = 13,
  kUnusedSet = 14,
  kUnusedDoc = 15,
  kUnusedDat = 16,
  kUnusedField = 17,
  kDocUse = 18,
  kUninitializedField = 19,
  kUninitializedDat = 20,
  kUninitializedDoc = 21,
  kUninitializedSet = 22,
  kGlobalDocument = 25,
  kSelection = 37,
};

constexpr int32_t kOutOfRange = automation::kSubscriptOutOfRange;

// The text of an error id; "" for an id that is not one of the library's errors.
const char* errorText(int id);
// The text of one of the library's strings (errors, file names such as "nolk.top"); "" for none.
const char* LoadString(int id);
// Raises the library's error `id`.
[[noreturn]] void raise(int id);
// The message shown when the set at `path` cannot be opened for use.
std::string setNotOpened(const std::string& path);
// The memory each set opened from now on may hold for its tables (its memory budget, bytes): the
// one given to SetSetMemory, else the machine's share (MachineSetMemory: a quarter of the memory
// this process may use). 0 given goes back to the machine's share; sets open keep theirs.
void SetSetMemory(int64_t bytes);
int64_t SetMemory();
int64_t MachineSetMemory();

// The engine's fields and kinds as the letters of a field-type text select them: "a" every kind;
// "r" 0x01, "v" 0x02, "i" 0x04, "k" 0x10, "x" 0x20, "f" 0x40, "w" 0x80, in either case.
int16_t FieldTypeMask(const std::string& FieldType);
// The codes of field `field` of a dat whose value labels match the search, joined by ",".
std::string CodesForLabelSearch(int32_t DatUsage, int16_t field, const std::string& SearchString);
// A code of field `field` as the engine lists it (Codes.Code, CodesForLabelSearch) written as a
// record holds it, which is how record expressions and Codes.label read a code: a real's listed
// value unscaled by the field's implied decimals ("1.5" is "150" with two), without the blanks it
// is listed with. Other codes come back as they are.
std::string RecordCode(int32_t DatUsage, int16_t field, const std::string& code);
// Code i of the open field `open` (field `field` of the dat) written as a record holds it: a real
// from its whole value, whose listed text (`listed`, Codes.Code) keeps only 15 characters and so
// may name another value or none; any other code from `listed`, as RecordCode.
std::string RecordCodeOf(int32_t DatUsage, int16_t field, NolkField* open, int32_t i, const std::string& listed);
// The codes of an open real field by the text CodesForLabelSearch gives a value label's code in
// (the whole value, trimmed), so a label's code finds its own code even where listings are cut.
// Empty for any other field.
std::unordered_map<std::string, int32_t> RealCodesByLabelText(NolkField* open);
// How many of the field's value labels match the search (0 when it has none).
int32_t ValueLabelMatchCount(int32_t DatUsage, int16_t field, const std::string& SearchString);

// ---------------------------------------------------------------------------------------------

// One open set.
class Nolk : public automation::Object {
 public:
  ~Nolk() override;

  Variant SourcePath() const;  // error 22 while no set is open
  // Opens the set at `vNewValue` for browsing, first showing its topics file when ShowTopic is not
  // 0 and the set's directory has one. Never raises: a failed open shows a message box and leaves
  // Usage 0.
  void Use(const std::string& vNewValue, int16_t ShowTopic);
  int32_t Usage() const { return usage_; }
  // The path of a new outline file of the set, which the caller removes; error 14 without a set.
  std::string OutLinePath() const;
  std::string label() const;        // error 14 while no set is open
  std::string Version() const;      // "2.10"; error 14 while no set is open
  // Opens the set without index, maps and documents; errors 2, 3, 4.
  void Refer(const std::string& vNewValue);

  std::string className() const override { return "Nolk"; }

 protected:
  const automation::DispatchTable& dispatch() const override;

 private:
  NolkSet* set() const;
  std::string sourcePath_;
  int32_t usage_ = 0;
  // Every set this object opened: a second Use keeps the first open (other objects may still hold
  // its usage) and all are closed on release.
  std::vector<int32_t> opened_;
};

// One dat of a set: a reference (set usage, position), used when it holds a dat handle.
class Dat : public automation::Object {
 public:
  ~Dat() override;

  Variant Handle() const;
  std::string label() const;
  std::string Name() const;
  int32_t Usage() const;  // error 16 while no dat handle is held
  void Use(int32_t SetUsage, int16_t Handle);
  void Refer(int32_t SetUsage, int16_t Handle);
  const std::string& Selection() const { return selection_; }
  // Opens the dat's view selection; error 37 when the engine refuses the text (which is then not
  // kept), 16 without a dat handle.
  void setSelection(const std::string& text);
  int16_t HierLevel() const;
  bool IsPopFile() const;
  bool IsVariable() const;
  void PreRefer(int32_t SetUsage, int16_t Handle);
  // Read through the dat handle: error 20 without a reference, 16 without a dat handle.
  int16_t RecordLength() const;
  int32_t RecordCount() const;

  // The reference, for the collections.
  int16_t position() const { return handle_; }
  int32_t setUsage() const { return setUsage_; }
  std::string className() const override { return "Dat"; }

 protected:
  const automation::DispatchTable& dispatch() const override;

 private:
  NolkSet* refSet() const;  // the set handle of the reference; error 20 when there is none
  NolkDat* ownDat() const;  // the dat handle; errors 20 and 16
  void open(int32_t SetUsage, int16_t Handle, bool full);
  int16_t handle_ = 0;
  int32_t setUsage_ = 0;
  int32_t usage_ = 0;
  std::string selection_;
};

// A 1-based collection of Dat references of one set, bound once.
class Dats : public automation::Object {
 public:
  int16_t Count() const { return int16_t(items_.size()); }
  std::string label(int16_t i) const;
  std::string Name(int16_t i) const;
  int16_t HierLevel(int16_t i) const;
  bool IsPopFile(int16_t i) const;
  int32_t SetUsage() const { return setUsage_; }
  void Refer(int32_t SetUsage);
  // The dats whose field labels match (error 25 when the set's label list cannot be opened).
  void Search(int32_t SetUsage, const std::string& SearchString);
  // The dats having a field with a matching value label, with the progress panel.
  void SearchGlobalCodeLabels(int32_t SetUsage, const std::string& SearchString);
  int16_t DatHandle(int32_t SetUsage, const std::string& datName);

  const Dat& item(int16_t i) const;  // 1-based; kOutOfRange outside
  std::string className() const override { return "Dats"; }

 protected:
  const automation::DispatchTable& dispatch() const override;

 private:
  NolkSet* bind(int32_t SetUsage);
  void add(int16_t position);
  int32_t setUsage_ = 0;
  bool bound_ = false;
  std::vector<std::shared_ptr<Dat>> items_;
};

// One field of a dat: a reference (dat usage, position), used when it holds a field handle.
class Fld : public automation::Object {
 public:
  ~Fld() override;

  Variant Handle() const;
  std::string label() const;
  std::string Name() const;
  bool IsWeight() const;
  int32_t Usage() const;  // error 17 while no field handle is held
  void Use(int32_t DatUsage, int16_t Handle);  // error 13 for a field that cannot be opened
  void Refer(int32_t DatUsage, int16_t Handle);

  int16_t position() const { return handle_; }
  std::string className() const override { return "Fld"; }

 protected:
  const automation::DispatchTable& dispatch() const override;

 private:
  NolkDat* refDat() const;  // error 19 when there is no reference
  int16_t handle_ = 0;
  int32_t datUsage_ = 0;
  int32_t usage_ = 0;
};

// A 1-based collection of Fld references of one dat, bound once.
class Flds : public automation::Object {
 public:
  int16_t Count() const { return int16_t(items_.size()); }
  std::string label(int16_t i) const;
  std::string Name(int16_t i) const;
  int32_t DatUsage() const { return datUsage_; }
  void Refer(int32_t DatUsage);
  void Which(int32_t DatUsage, const std::string& FieldType);
  void SearchLabels(int32_t DatUsage, const std::string& SearchString);  // error 25 as Dats.Search
  void SearchCodeLabels(int32_t DatUsage, const std::string& SearchString, bool ShowProgress);

  const Fld& item(int16_t i) const;  // 1-based; kOutOfRange outside
  std::string className() const override { return "Flds"; }

 protected:
  const automation::DispatchTable& dispatch() const override;

 private:
  NolkDat* bind(int32_t DatUsage);
  void add(int16_t position);
  int32_t datUsage_ = 0;
  bool bound_ = false;
  std::vector<std::shared_ptr<Fld>> items_;
};

// A 0-based selection of a dat's layout items, chosen by field kind or by a label search.
class Layout : public automation::Object {
 public:
  ~Layout() override { Clear(); }

  int16_t Count() const { return int16_t(items_.size()); }
  std::string label(int32_t i) const;
  std::string Name(int32_t i, int16_t forceSubscripts) const;
  int32_t DatUsage() const { return datUsage_; }
  void Which(int32_t DatUsage, const std::string& FieldType);
  // Every item of each field whose label matches, grouped by field in the order found.
  void SearchLabels(int32_t DatUsage, const std::string& SearchString);
  // Columns of layout position i of the dat (not of the selection).
  int32_t EndCol(int32_t i) const;
  int32_t StartCol(int32_t i) const;
  void Clear();

  const std::string& fieldType() const { return fieldType_; }
  int32_t item(int32_t i) const;  // the layout position of selection entry i; kOutOfRange outside
  std::string className() const override { return "Layout"; }

 protected:
  const automation::DispatchTable& dispatch() const override;

 private:
  NolkDat* dat() const;  // error 20 when the dat usage gives no dat
  int32_t datUsage_ = 0;
  std::string fieldType_;
  std::vector<int32_t> items_;
};

// The codes and value labels of a field handle opened by someone else.
class Codes : public automation::Object {
 public:
  int16_t Count() const;
  std::string label(const std::string& codeStr) const;
  std::string Code(int16_t i) const;
  int32_t fieldUsage() const { return fieldUsage_; }
  void setFieldUsage(int32_t usage) { fieldUsage_ = usage; }

  std::string className() const override { return "Codes"; }

 protected:
  const automation::DispatchTable& dispatch() const override;

 private:
  NolkField* field() const;  // null for a usage that names no field: every member then gives 0 or ""
  int32_t fieldUsage_ = 0;
};

// One document of a set: a reference (set usage, position), used when it holds a document handle.
class Doc : public automation::Object {
 public:
  ~Doc() override;

  std::string label() const;
  int16_t Handle() const;
  std::string Name() const;
  int32_t Usage() const;  // error 15 while no document handle is held
  void Use(int32_t SetUsage, int16_t Handle);    // error 18 when it cannot be opened
  void Refer(int32_t SetUsage, int16_t Handle);  // error 8 while a document handle is held
  // Lines found by the search, words combined over neighbouring lines; error 15 without a handle.
  int32_t GetMatchingLineCount(const std::string& s);

  std::string className() const override { return "Doc"; }

 protected:
  const automation::DispatchTable& dispatch() const override;

 private:
  NolkSet* refSet() const;  // error 21 without a reference
  int16_t handle_ = 0;
  int32_t setUsage_ = 0;
  int32_t usage_ = 0;
};

// A 1-based collection of Doc references of one set, bound once.
class Docs : public automation::Object {
 public:
  int16_t Count() const { return int16_t(items_.size()); }
  std::string label(int16_t i) const;
  std::string Handle(int16_t i) const;  // the position in decimal
  std::string Name(int16_t i) const;
  int32_t SetUsage() const { return setUsage_; }
  // The documents whose text matches; error 25 when the set has no global document.
  void Search(int32_t SetUsage, const std::string& SearchString);
  void Refer(int32_t SetUsage);

  const Doc& item(int16_t i) const;  // 1-based; kOutOfRange outside
  std::string className() const override { return "Docs"; }

 protected:
  const automation::DispatchTable& dispatch() const override;

 private:
  NolkSet* bind(int32_t SetUsage);
  void add(int16_t position);
  int32_t setUsage_ = 0;
  bool bound_ = false;
  std::vector<std::shared_ptr<Doc>> items_;
};

// Registers the library's classes for createObject (done when the library is loaded; calling it
// again does nothing).
void registerClasses();

}  // namespace nolk
