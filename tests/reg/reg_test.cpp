/*
 * Tests the registry automation object, made by class name and driven through late-bound get, put
 * and call, against a text hive written into a temporary directory that NOLK_REGISTRY_DIR names.
 * Each test starts from the same local-machine hive. It loads a key by setting Root or Path or by
 * calling EnumerateLevel, then reads the node and value lists by one-based index. GetValue and
 * SetValue name their own root, path and value on each call and leave the object's key and lists
 * as they were. Failures arrive as ComError with a number, source and description. The stored
 * helper reads type and bytes straight from the registry functions to check what SetValue wrote.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include "Registry.h"
#include "automation.h"
#include "harness.h"
#include "registry.h"

using automation::ComError;
using automation::ObjectPtr;
using automation::Variant;
using automation::VarType;

namespace {

// The predefined roots as the signed 32-bit numbers that Root reports.
constexpr int32_t HKLM = static_cast<int32_t>(0x80000002);
constexpr int32_t HKCU = static_cast<int32_t>(0x80000001);

// One section per key; @ is the unnamed value, hex(n) gives raw bytes of a type, and access= marks
// a key as denied or read-only. The binary values run from zero to five bytes to show which
// lengths become numbers. The file has 26 lines, and tests compare the hive with this exact text
// to prove that nothing was written.
const char* kMachine =
    "[HKEY_LOCAL_MACHINE]\n"
    "@=\"machine\"\n"
    "\"Top\"=dword:00000007\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n"
    "@=\"soft\"\n"
    "\"Text\"=\"hello\"\n"
    "\"Bin1\"=hex:ff\n"
    "\"Bin2\"=hex:01,80\n"
    "\"Bin3\"=hex:01,02,03\n"
    "\"Bin4\"=hex:ff,ff,ff,ff\n"
    "\"Bin5\"=hex:01,02,03,04,05\n"
    "\"Bin0\"=hex:\n"
    "\"Dword\"=dword:ffffffff\n"
    "\"Multi\"=hex(7):61,00,00\n"
    "\"Expand\"=hex(2):25,00\n"
    "\"EmptyText\"=hex(1):\n"
    "\"LongDword\"=hex(4):01,00,00,00,00\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes]\n"
    "\"C\"=\"c\"\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\beta]\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM]\n"
    "[HKEY_LOCAL_MACHINE\\Denied]\n"
    "access=none\n"
    "[HKEY_LOCAL_MACHINE\\ReadOnly]\n"
    "access=read\n"
    "\"v\"=dword:00000001\n";

class Reg : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable is set before the hive is written and the object is created, so every registry
    // access in the test uses this directory.
    setenv("NOLK_REGISTRY_DIR", dir.str().c_str(), 1);
    harness::writeFile(machine(), kMachine);
    obj = automation::createObject("RegInProcessDLL.Registry");
  }
  void TearDown() override { unsetenv("NOLK_REGISTRY_DIR"); }

  std::string machine() const { return dir.file("HKEY_LOCAL_MACHINE.reg"); }

  Variant get(const char* member) { return automation::get(obj, member); }
  Variant get(const char* member, int32_t i) { return automation::get(obj, member, i); }

  // Node is one-based: index 0 fails and NodeCount itself is the last valid index.
  std::vector<std::string> nodes() {
    std::vector<std::string> out;
    for (int32_t i = 1; i <= get("NodeCount").toLong(); ++i) out.push_back(get("Node", i).toString());
    return out;
  }
  // name=text of every value read
  std::vector<std::string> values() {
    std::vector<std::string> out;
    for (int32_t i = 1; i <= get("ValueCount").toLong(); ++i)
      out.push_back(get("Name", i).toString() + "=" + get("Value", i).toString());
    return out;
  }

  // The type and bytes stored for a value, straight from the registry.
  static std::pair<uint32_t, std::vector<uint8_t>> stored(const std::string& path, const std::string& name) {
    registry::HKEY k = nullptr;
    // An unopenable key returns type ~0u with no bytes, so the comparison in the caller fails
    // visibly instead of matching.
    std::pair<uint32_t, std::vector<uint8_t>> out{~0u, {}};
    if (registry::RegOpenKeyEx(registry::HKEY_LOCAL_MACHINE, path, 0, registry::KEY_READ, &k)) return out;
    // Room for up to 1 MiB, far above any value these tests store.
    uint32_t size = 1 << 20;
    registry::RegQueryValueEx(k, name, &out.first, &out.second, &size);
    registry::RegCloseKey(k);
    return out;
  }

  // Declared before obj, so members are destroyed in reverse order and the object is released
  // before the directory goes.
  harness::TempDir dir;
  ObjectPtr obj;
};

// An empty description or a null source is not checked.
void expectError(const std::function<void()>& call, int32_t number, const std::string& description,
                 const char* source = "Reg.Dll") {
  // Only ComError is caught; any other exception escapes and fails the test on its own.
  try {
    call();
    ADD_FAILURE() << "no error; expected " << description;
  } catch (const ComError& e) {
    EXPECT_EQ(e.number(), number) << e.description();
    if (source) {
      EXPECT_EQ(e.source(), source);
    }
    if (!description.empty()) {
      EXPECT_EQ(e.description(), description);
    }
  }
}

TEST_F(Reg, ANewObjectHasReadNothing) {
  // A hive that cannot be parsed still gives the defaults, so creating the object must not read
  // it. The lower-case class name below also resolves.
  harness::writeFile(machine(), "damaged\n");  // creation must not read the hive
  ObjectPtr fresh = automation::createObject("reginprocessdll.registry");
  EXPECT_EQ(automation::get(fresh, "Root").toLong(), HKLM);
  EXPECT_EQ(automation::get(fresh, "Path").toString(), "");
  EXPECT_EQ(automation::get(fresh, "NodeCount"), Variant(int32_t(0)));
  EXPECT_EQ(automation::get(fresh, "ValueCount"), Variant(int32_t(0)));
  EXPECT_EQ(fresh->className(), "Registry");
}

TEST_F(Reg, WritingRootReadsTheRootKeyItself) {
  // Root 0 is reported as HKLM. Subkeys come back sorted, which puts Denied and ReadOnly ahead of
  // SOFTWARE even though the file lists them later.
  automation::put(obj, "Root", int32_t(0));
  EXPECT_EQ(get("Root").toLong(), HKLM);
  EXPECT_EQ(get("Path").toString(), "");
  EXPECT_EQ(nodes(), (std::vector<std::string>{"Denied", "ReadOnly", "SOFTWARE", "SYSTEM"}));
  EXPECT_EQ(values(), (std::vector<std::string>{"<NO NAME>=machine", "Top=7"}));

  // A root without a hive file is an empty key.
  automation::put(obj, "Root", HKCU);
  EXPECT_EQ(get("Root").toLong(), HKCU);
  EXPECT_EQ(get("NodeCount").toLong(), 0);
  EXPECT_EQ(get("ValueCount").toLong(), 0);
}

TEST_F(Reg, ABadRootChangesNothing) {
  automation::put(obj, "Path", "SOFTWARE");
  ASSERT_EQ(get("NodeCount").toLong(), 2);
  // The last entry, 0x80000000 - 1, equals 0x7fffffff; both fall outside 0 and 0x80000000 to
  // 0x80000006.
  for (int32_t bad : {7, -1, static_cast<int32_t>(0x80000007), static_cast<int32_t>(0x7fffffff),
                      static_cast<int32_t>(0x80000000u - 1)}) {
    expectError([&] { automation::put(obj, "Root", bad); }, automation::objectError(5),
                "Bad root value.");
    EXPECT_EQ(get("Root").toLong(), HKLM);
    EXPECT_EQ(get("Path").toString(), "SOFTWARE");
    EXPECT_EQ(get("NodeCount").toLong(), 2);
    // 13 values under SOFTWARE: the unnamed one, Text, Bin0 to Bin5, Dword, Multi, Expand,
    // EmptyText and LongDword.
    EXPECT_EQ(get("ValueCount").toLong(), 13);
  }
  // Every predefined root is taken.
  for (uint32_t root = 0x80000000; root <= 0x80000006; ++root) {
    automation::put(obj, "Root", static_cast<int32_t>(root));
    EXPECT_EQ(get("Root").toLong(), static_cast<int32_t>(root));
  }
}

TEST_F(Reg, EnumerateLevelJoinsPathAndSelection) {
  struct Case {
    const char* path;
    const char* selection;
    const char* expected;
  } cases[] = {
      {"", "SOFTWARE", "SOFTWARE"},
      {"SOFTWARE", "", "SOFTWARE"},
      {"SOFTWARE", "Classes", "SOFTWARE\\Classes"},
      {"", "", ""},
  };
  ObjectPtr other = automation::createObject("RegInProcessDLL.Registry");
  for (const Case& c : cases) {
    // The two parts are joined with a backslash, and the separator is dropped when either part is
    // empty.
    automation::call(obj, "EnumerateLevel", c.path, c.selection);
    EXPECT_EQ(get("Path").toString(), c.expected);
    automation::put(other, "Path", c.expected);
    // The same key as writing the joined path to Path.
    EXPECT_EQ(automation::get(other, "NodeCount"), get("NodeCount")) << c.expected;
    EXPECT_EQ(automation::get(other, "ValueCount"), get("ValueCount")) << c.expected;
  }
  automation::call(obj, "EnumerateLevel", "SOFTWARE", "Classes");
  EXPECT_EQ(nodes(), std::vector<std::string>{});
  EXPECT_EQ(values(), std::vector<std::string>{"C=c"});
  // The lower-case selection opens SOFTWARE, so key names match regardless of case. beta sorts
  // before Classes, so the sort also ignores case.
  automation::call(obj, "EnumerateLevel", "", "software");
  EXPECT_EQ(nodes(), (std::vector<std::string>{"beta", "Classes"}));
}

TEST_F(Reg, ValuesAreListedWithTheirContentsAsText) {
  automation::put(obj, "Path", "SOFTWARE");
  EXPECT_EQ(values(), (std::vector<std::string>{
                          "<NO NAME>=soft", "Text=hello", "Bin1=255", "Bin2=-32767", "Bin3=197121",
                          "Bin4=-1", "Bin5=", "Bin0=", "Dword=-1", "Multi=???", "Expand=???",
                          "EmptyText=", "LongDword="}));
}

TEST_F(Reg, GetValueReadsEachTypeAsTheVariantItMakes) {
  struct Case {
    const char* name;
    Variant expected;
  } cases[] = {
      {"", Variant("soft")},
      {"Text", Variant("hello")},
      {"text", Variant("hello")},
      {"Bin1", Variant(int16_t(255))},
      {"Bin2", Variant(int16_t(-32767))},
      {"Bin3", Variant(int32_t(0x030201))},
      {"Bin4", Variant(int32_t(-1))},
      {"Bin5", Variant()},
      {"Bin0", Variant()},
      {"Dword", Variant(int32_t(-1))},
      {"Multi", Variant("???")},
      {"Expand", Variant("???")},
      {"EmptyText", Variant()},
      {"LongDword", Variant()},
      {"Missing", Variant()},
  };
  for (const Case& c : cases) {
    // Root 0 stands for HKLM here as in the Root property.
    Variant v = automation::call(obj, "GetValue", int32_t(0), "SOFTWARE", c.name);
    EXPECT_EQ(v, c.expected) << c.name << " gave " << v.typeName() << " " << v.toString();
  }
  EXPECT_EQ(automation::call(obj, "GetValue", HKLM, "", "Top"), Variant(int32_t(7)));
  // The object's own key and lists are untouched.
  EXPECT_EQ(get("Path").toString(), "");
  EXPECT_EQ(get("ValueCount").toLong(), 0);
}

TEST_F(Reg, KeysThatCannotBeOpened) {
  struct Case {
    std::function<void()> call;
    std::string description;
  } cases[] = {
      {[&] { automation::call(obj, "EnumerateLevel", "SOFTWARE", "Nope"); },
       "Unable to open SOFTWARE\\Nope."},
      {[&] { automation::put(obj, "Path", "Denied"); }, "Access denied to Denied."},
      {[&] { automation::call(obj, "GetValue", int32_t(0), "Nope", "x"); }, "Unable to open Nope."},
      {[&] { automation::call(obj, "GetValue", int32_t(0), "Denied", "x"); },
       "Access denied to Denied."},
      {[&] { automation::call(obj, "GetValue", int32_t(7), "SOFTWARE", "x"); },
       "Unable to open SOFTWARE."},
  };
  for (const Case& c : cases) {
    // Reloading SOFTWARE before each case gives every failure non-empty lists that it could
    // wrongly keep.
    automation::put(obj, "Path", "SOFTWARE");  // full lists before each failure
    expectError(c.call, automation::objectError(5), c.description);
  }
  // A failed read of the object's own key leaves the lists empty and keeps the new path.
  automation::put(obj, "Path", "SOFTWARE");
  expectError([&] { automation::call(obj, "EnumerateLevel", "SOFTWARE", "Nope"); },
              automation::objectError(5), "");
  // The joined path is stored before the open fails.
  EXPECT_EQ(get("Path").toString(), "SOFTWARE\\Nope");
  EXPECT_EQ(get("NodeCount").toLong(), 0);
  EXPECT_EQ(get("ValueCount").toLong(), 0);
}

TEST_F(Reg, IndexesOutsideTheListsAreMissingItems) {
  automation::put(obj, "Path", "SOFTWARE");
  for (const char* member : {"Node", "Value", "Name"}) {
    int32_t count = get(std::string(member) == "Node" ? "NodeCount" : "ValueCount").toLong();
    // Out-of-range indexes raise the generic subscript error, whose source is not checked.
    for (int32_t i : {0, -1, count + 1})
      expectError([&] { get(member, i); }, automation::kSubscriptOutOfRange, "", nullptr);
    EXPECT_NO_THROW(get(member, count));
  }
}

TEST_F(Reg, SetValueStoresTheExactBytesOfEachType) {
  struct Case {
    Variant setting;
    uint32_t type;
    std::vector<uint8_t> bytes;
    Variant readBack;
  } cases[] = {
      {Variant("abc"), registry::REG_SZ, {'a', 'b', 'c', 0}, Variant("abc")},
      {Variant(""), registry::REG_SZ, {0}, Variant("")},
      {Variant(int32_t(1)), registry::REG_DWORD, {1, 0, 0, 0}, Variant(int32_t(1))},
      {Variant(int32_t(-2)), registry::REG_DWORD, {0xfe, 0xff, 0xff, 0xff}, Variant(int32_t(-2))},
      {Variant(int16_t(1)), registry::REG_BINARY, {1, 0}, Variant(int16_t(1))},
      {Variant(int16_t(-2)), registry::REG_BINARY, {0xfe, 0xff}, Variant(int16_t(-2))},
  };
  // A different key is loaded first, so the final checks show SetValue did not touch the object's
  // key or lists.
  automation::put(obj, "Path", "SYSTEM");
  for (Case& c : cases) {
    std::vector<Variant> args = {Variant(int32_t(0)), Variant("SOFTWARE"), Variant("X"), c.setting};
    // Calls invoke directly so the argument vector stays in scope and can be checked after the
    // call.
    obj->invoke("SetValue", automation::CallKind::Method, args);
    // Strings are stored with a terminating zero, 32-bit numbers as four little-endian dword
    // bytes, and 16-bit numbers as two binary bytes. Each type reads back as the Variant it was
    // written as.
    EXPECT_EQ(stored("SOFTWARE", "X"), std::make_pair(c.type, c.bytes)) << c.setting.typeName();
    EXPECT_EQ(automation::call(obj, "GetValue", int32_t(0), "SOFTWARE", "X"), c.readBack);
    EXPECT_EQ(args[3], c.setting);  // passed by reference, left as it was
  }
  // The object's own key is untouched.
  EXPECT_EQ(get("Path").toString(), "SYSTEM");
  EXPECT_EQ(get("ValueCount").toLong(), 0);
}

TEST_F(Reg, SetValueRefusesOtherTypesAndStoresNothing) {
  for (Variant setting : {Variant(1.5), Variant(true), Variant(), Variant(std::vector<int16_t>{1}),
                          Variant(ObjectPtr())}) {
    expectError([&] { automation::call(obj, "SetValue", int32_t(0), "SOFTWARE", "X", setting); },
                automation::objectError(5), "Unknown type passed to modify X.");
    // A refused type must leave the hive byte for byte as written.
    EXPECT_EQ(harness::readFile(machine()), kMachine) << setting.typeName();
  }
}

TEST_F(Reg, SetValueFailures) {
  struct Case {
    int32_t root;
    const char* path;
    const char* name;
    std::string description;
  } cases[] = {
      {0, "Nope", "X", "Unable to modify X."},        // keys are never created
      {0, "Denied", "X", "Unable to modify X."},      // the open fails, so does the write
      {0, "ReadOnly", "v", "Unable to modify v."},
      {7, "SOFTWARE", "X", "Unable to modify X."},
  };
  for (const Case& c : cases) {
    expectError([&] { automation::call(obj, "SetValue", c.root, c.path, c.name, int32_t(1)); },
                automation::objectError(5), c.description);
  }
  EXPECT_EQ(harness::readFile(machine()), kMachine);

  // A hive that may not be written refuses the write itself.
  ASSERT_EQ(chmod(machine().c_str(), 0444), 0);
  expectError([&] { automation::call(obj, "SetValue", int32_t(0), "SOFTWARE", "X", "abc"); },
              automation::objectError(5), "Access denied to X.");
  EXPECT_EQ(harness::readFile(machine()), kMachine);
}

TEST_F(Reg, ADamagedHiveIsNeverWrittenOver) {
  // The appended malformed entry becomes the hive's 27th line, so the registry's error text must
  // name that line.
  const std::string damaged = std::string(kMachine) + "\"bad\"=dword:1\n";
  harness::writeFile(machine(), damaged);
  expectError([&] { automation::put(obj, "Path", "SOFTWARE"); }, automation::objectError(5),
              "Unable to open SOFTWARE.");
  EXPECT_NE(registry::lastError().find("line 27"), std::string::npos) << registry::lastError();
  // Writes to an unparsable hive fail and leave the damaged file exactly as it was.
  expectError([&] { automation::call(obj, "SetValue", int32_t(0), "SOFTWARE", "X", "abc"); },
              automation::objectError(5), "Unable to modify X.");
  EXPECT_EQ(harness::readFile(machine()), damaged);
}

TEST_F(Reg, AValueNameTooLongToEnumerateFailsWithTheRegistrysResult) {
  // A 200-character value name, together with a subkey, puts the enumeration failure after the
  // subkeys are read.
  harness::writeFile(machine(), "[HKEY_LOCAL_MACHINE\\K]\n\"" + std::string(200, 'n') +
                                    "\"=dword:00000001\n[HKEY_LOCAL_MACHINE\\K\\Sub]\n");
  bool raised = false;
  try {
    automation::put(obj, "Path", "K");
  } catch (const ComError& e) {
    raised = true;
    // The error number is the registry's own result, not the object's usual error code.
    EXPECT_EQ(e.number(), registry::ERROR_MORE_DATA);
  }
  EXPECT_TRUE(raised);
  // The subkeys were read before the failure.
  EXPECT_EQ(nodes(), std::vector<std::string>{"Sub"});
}

TEST_F(Reg, KeysWithMoreThan32767ItemsCanBeReadAgainAndLeft) {
  // 32770 is past the largest signed 16-bit count, and two rounds with a switch to Small show that
  // the large lists are both rebuilt and replaced.
  const int n = 32770;
  std::string text = "[HKEY_LOCAL_MACHINE\\Big]\n";
  for (int i = 1; i <= n; ++i) text += "\"v" + std::to_string(i) + "\"=dword:" + "0000000" + std::to_string(i % 10) + "\n";
  // Fixed six-digit suffixes make sorted order equal creation order, so Node(n) is the last key
  // created.
  for (int i = 1; i <= n; ++i) text += "[HKEY_LOCAL_MACHINE\\Big\\k" + std::to_string(100000 + i) + "]\n";
  text += "[HKEY_LOCAL_MACHINE\\Small]\n\"s\"=\"x\"\n";
  harness::writeFile(machine(), text);

  for (int round = 0; round < 2; ++round) {
    automation::put(obj, "Path", "Big");
    EXPECT_EQ(get("NodeCount").toLong(), n);
    EXPECT_EQ(get("ValueCount").toLong(), n);
    EXPECT_EQ(get("Node", n).toString(), "k" + std::to_string(100000 + n));
    EXPECT_EQ(get("Name", n).toString(), "v" + std::to_string(n));
    EXPECT_EQ(get("Value", n).toString(), std::to_string(n % 10));
    automation::put(obj, "Path", "Small");
    EXPECT_EQ(get("NodeCount").toLong(), 0);
    EXPECT_EQ(values(), std::vector<std::string>{"s=x"});
  }
}

TEST_F(Reg, EarlyBoundCallsMatchLateBoundOnes) {
  // The same calls made on a C++ object and by name on the created one answer alike.
  reg::Registry r;
  // Both objects use the same hive, so each one's writes must be visible to the other through
  // GetValue.
  r.setRoot(0);
  r.EnumerateLevel("SOFTWARE", "");
  automation::put(obj, "Root", int32_t(0));
  automation::call(obj, "EnumerateLevel", "SOFTWARE", "");
  EXPECT_EQ(r.NodeCount(), 2);
  EXPECT_EQ(Variant(r.NodeCount()), get("NodeCount"));
  for (int32_t i = 1; i <= r.NodeCount(); ++i) EXPECT_EQ(Variant(r.Node(i)), get("Node", i));
  // beta sorts ahead of Classes here as well, leaving Classes second.
  EXPECT_EQ(r.Node(2), "Classes");
  EXPECT_EQ(r.Name(1), "<NO NAME>");
  EXPECT_EQ(r.Value(1), "soft");
  EXPECT_EQ(Variant(r.Name(1)), get("Name", 1));
  EXPECT_EQ(Variant(r.Value(1)), get("Value", 1));
  Variant s("abc");
  r.SetValue(0, "SYSTEM", "Y", s);
  EXPECT_EQ(r.GetValue(HKLM, "SYSTEM", "Y"), Variant("abc"));
  EXPECT_EQ(automation::call(obj, "GetValue", HKLM, "SYSTEM", "Y"), Variant("abc"));
  automation::call(obj, "SetValue", HKLM, "SYSTEM", "Z", "late");
  EXPECT_EQ(r.GetValue(HKLM, "SYSTEM", "Z"), Variant("late"));
  expectError([&] { automation::call(obj, "NoSuchMember"); }, automation::kMemberNotFound, "",
              nullptr);
}

TEST_F(Reg, AValueKeepsItsNameAndContent) {
  auto v = std::make_shared<reg::Value>();
  ObjectPtr o = v;
  // Property names match regardless of case.
  automation::put(o, "name", "N");
  automation::put(o, "VAR", int32_t(5));
  EXPECT_EQ(automation::get(o, "Name"), Variant("N"));
  EXPECT_EQ(automation::get(o, "Var"), Variant(int32_t(5)));
  EXPECT_EQ(v->Name(), "N");
  EXPECT_EQ(v->Var(), Variant(int32_t(5)));
}

}  // namespace
