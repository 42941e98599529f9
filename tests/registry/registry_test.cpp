/*
 * Tests a registry emulation that keeps each predefined root as a .reg text hive in a folder
 * chosen by the environment. The fixture points NOLK_REGISTRY_DIR at a fresh temporary directory
 * before each test, so hives are written and read there under the root's name. Helpers open keys
 * and list subkey and value names by enumerating indexes until a call fails. They read a value
 * with a size query followed by a data query. The tests check parsing, lookup that ignores case,
 * listing order, per-key access marks, and how writes change the file. They also cover damaged
 * hives and how the folder is resolved.
 */
#include <sys/stat.h>

#include <cstdlib>

#include "harness.h"
#include "registry.h"

using namespace registry;

namespace {

class Registry : public ::testing::Test {
 protected:
  // The third setenv argument overwrites any inherited value. TearDown unsets the variable rather
  // than restoring an earlier one.
  void SetUp() override { setenv("NOLK_REGISTRY_DIR", dir.str().c_str(), 1); }
  void TearDown() override { unsetenv("NOLK_REGISTRY_DIR"); }

  // With the default root this is HKEY_LOCAL_MACHINE.reg inside the temporary directory.
  std::string hive(const std::string& root = "HKEY_LOCAL_MACHINE") const {
    return dir.file(root + ".reg");
  }
  void writeHive(const std::string& text, const std::string& root = "HKEY_LOCAL_MACHINE") const {
    harness::writeFile(hive(root), text);
  }

  // Opens a key, failing the test when it does not open.
  HKEY open(const std::string& path, uint32_t access = KEY_READ,
            uint32_t root = HKEY_LOCAL_MACHINE) {
    HKEY k = nullptr;
    long r = RegOpenKeyEx(root, path, 0, access, &k);
    // EXPECT rather than ASSERT lets the test go on, so callers may receive a null handle after a
    // failure has been recorded.
    EXPECT_EQ(r, ERROR_SUCCESS) << path << ": " << lastError();
    return k;
  }

  static std::vector<std::string> subKeys(HKEY k) {
    std::vector<std::string> out;
    std::string name;
    // Enumeration ends at the first result other than ERROR_SUCCESS. A name too long for the 260
    // limit therefore ends the list silently, just as running out of keys does.
    for (uint32_t i = 0; RegEnumKey(k, i, &name, 260) == ERROR_SUCCESS; ++i) out.push_back(name);
    return out;
  }

  static std::vector<std::string> valueNames(HKEY k) {
    std::vector<std::string> out;
    std::string name;
    // The name capacity is 128, which holds a 127-character name plus its terminator.
    uint32_t len = 128;
    for (uint32_t i = 0; RegEnumValue(k, i, &name, &len, nullptr, nullptr) == ERROR_SUCCESS; ++i) {
      out.push_back(name);
      // RegEnumValue writes the returned name's length into len, so the capacity must be reset
      // before each call.
      len = 128;
    }
    return out;
  }

  static std::pair<uint32_t, std::vector<uint8_t>> query(HKEY k, const std::string& name) {
    // Seeding type with 99 makes a query that never sets the type show up in the comparison. The
    // first call passes no data buffer and only learns the size; the second call fetches the
    // bytes.
    uint32_t type = 99, size = 0;
    EXPECT_EQ(RegQueryValueEx(k, name, &type, nullptr, &size), ERROR_SUCCESS) << name;
    std::vector<uint8_t> data;
    EXPECT_EQ(RegQueryValueEx(k, name, &type, &data, &size), ERROR_SUCCESS) << name;
    EXPECT_EQ(size, data.size());
    return {type, data};
  }

  static std::vector<uint8_t> bytes(std::initializer_list<int> b) {
    return std::vector<uint8_t>(b.begin(), b.end());
  }

  harness::TempDir dir;
};

// The sample mixes CRLF and LF endings, a comment line, lower- and upper-case spellings of one
// path, spaces around = and after commas, an empty hex value, typed hex(2) and hex(7) values and @
// defaults. Classes gets no section of its own.
const char* kSample =
    "; test hive\r\n"
    "[HKEY_LOCAL_MACHINE]\r\n"
    "@=\"root default\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\zeta]\r\n"
    "[hkey_local_machine\\software\\Alpha]\r\n"
    "  \"Str\" = \"a \\\"quoted\\\" \\\\ text\"\r\n"
    "\"Num\"=dword:0000002A\r\n"
    "\"Bin\"=hex:01, 02,03\r\n"
    "\"Empty\"=hex:\r\n"
    "\"Exp\"=hex(2):25,00\r\n"
    "\"Multi\"=hex(7):61,00,00\r\n"
    "@=\"unnamed\"\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\_under]\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\beta]\n";

TEST_F(Registry, KeysOpenIgnoringCaseAndListInUpperCaseOrder) {
  writeHive(kSample);
  // Listing compares names in upper case: ALPHA, BETA, CLASSES, then _UNDER, because '_' (0x5F)
  // sorts after 'Z' (0x5A). In lower case it would sort before the letters.
  HKEY k = open("software");
  // Parents exist without a section of their own; names keep their first spelling.
  EXPECT_EQ(subKeys(k), (std::vector<std::string>{"Alpha", "beta", "Classes", "_under"}));
  RegCloseKey(k);
  k = open("SOFTWARE\\CLASSES");
  EXPECT_EQ(subKeys(k), std::vector<std::string>{"zeta"});
  RegCloseKey(k);
  // An empty path opens the root key itself.
  k = open("");
  EXPECT_EQ(subKeys(k), std::vector<std::string>{"SOFTWARE"});
  // REG_SZ data carries its terminating zero: 12 characters plus 0 make 13 bytes.
  EXPECT_EQ(query(k, "").second, bytes({'r', 'o', 'o', 't', ' ', 'd', 'e', 'f', 'a', 'u', 'l', 't', 0}));
  RegCloseKey(k);
}

TEST_F(Registry, ValuesKeepTheirTypesBytesAndFileOrder) {
  writeHive(kSample);
  HKEY k = open("SOFTWARE\\Alpha");
  // Values come back in file order. The @ default appears last in its section, so the empty name
  // comes last.
  EXPECT_EQ(valueNames(k), (std::vector<std::string>{"Str", "Num", "Bin", "Empty", "Exp", "Multi", ""}));
  std::string s = "a \"quoted\" \\ text";
  std::vector<uint8_t> sz(s.begin(), s.end());
  sz.push_back(0);
  // The value is named Str in the file, so this lookup also ignores case.
  EXPECT_EQ(query(k, "str"), std::make_pair(REG_SZ, sz));
  // dword:0000002A is stored little-endian as 2a 00 00 00.
  EXPECT_EQ(query(k, "Num"), std::make_pair(REG_DWORD, bytes({0x2a, 0, 0, 0})));
  EXPECT_EQ(query(k, "Bin"), std::make_pair(REG_BINARY, bytes({1, 2, 3})));
  EXPECT_EQ(query(k, "Empty"), std::make_pair(REG_BINARY, bytes({})));
  // hex(2) yields REG_EXPAND_SZ and hex(7) yields REG_MULTI_SZ, with the bytes kept exactly as
  // written.
  EXPECT_EQ(query(k, "Exp"), std::make_pair(REG_EXPAND_SZ, bytes({0x25, 0})));
  EXPECT_EQ(query(k, "Multi"), std::make_pair(REG_MULTI_SZ, bytes({0x61, 0, 0})));
  EXPECT_EQ(query(k, ""), std::make_pair(REG_SZ, bytes({'u', 'n', 'n', 'a', 'm', 'e', 'd', 0})));

  KeyInfo info;
  ASSERT_EQ(RegQueryInfoKey(k, &info), ERROR_SUCCESS);
  // The unnamed default counts, making seven values.
  EXPECT_EQ(info.values, 7u);
  EXPECT_EQ(info.subKeys, 0u);
  RegCloseKey(k);
}

TEST_F(Registry, QueryAndEnumerationLimits) {
  writeHive("[HKEY_LOCAL_MACHINE]\n\"" + std::string(126, 'n') + "\"=dword:00000001\n\"" +
            std::string(127, 'm') + "\"=hex:01,02,03,04,05\n");
  HKEY k = open("");
  std::string name;
  uint32_t len = 127;  // a 126-character name and its terminator fit
  EXPECT_EQ(RegEnumValue(k, 0, &name, &len, nullptr, nullptr), ERROR_SUCCESS);
  // On success len holds the name's length without its terminator.
  EXPECT_EQ(len, 126u);
  len = 127;
  // The 127-character name needs 128 slots, so a capacity of 127 yields ERROR_MORE_DATA.
  EXPECT_EQ(RegEnumValue(k, 1, &name, &len, nullptr, nullptr), ERROR_MORE_DATA);
  len = 127;
  EXPECT_EQ(RegEnumValue(k, 2, &name, &len, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(RegEnumKey(k, 0, &name, 260), ERROR_NO_MORE_ITEMS);

  uint32_t type = 0, size = 4;
  std::vector<uint8_t> data;
  // The upper-case name finds the 127 'm' value. Its 5 bytes exceed the given size of 4, so the
  // call reports the needed size and leaves data untouched.
  EXPECT_EQ(RegQueryValueEx(k, std::string(127, 'M'), &type, &data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 5u);
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(RegQueryValueEx(k, "missing", &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(k);
}

TEST_F(Registry, OpenFailures) {
  writeHive(kSample);
  // Seeding k with a non-null value shows that every failed open resets the handle to nullptr.
  HKEY k = reinterpret_cast<HKEY>(1);
  // Empty path components from a leading, trailing or doubled backslash never match a key. A root
  // with no file opens as an empty root, and unknown root values such as 0 and 7 are rejected as
  // handles.
  struct Case {
    uint32_t root;
    std::string path;
    long result;
  } cases[] = {
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Nope", ERROR_FILE_NOT_FOUND},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\", ERROR_FILE_NOT_FOUND},
      {HKEY_LOCAL_MACHINE, "\\SOFTWARE", ERROR_FILE_NOT_FOUND},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\\\Alpha", ERROR_FILE_NOT_FOUND},
      {HKEY_CURRENT_USER, "SOFTWARE", ERROR_FILE_NOT_FOUND},  // no file: an empty root
      {0, "", ERROR_INVALID_HANDLE},
      {7, "", ERROR_INVALID_HANDLE},
      {0x80000007, "", ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RegOpenKeyEx(c.root, c.path, 0, KEY_READ, &k), c.result) << c.path;
    EXPECT_EQ(k, nullptr);
    EXPECT_FALSE(lastError().empty());
  }
  // Every predefined root opens, with or without a file.
  for (uint32_t root = HKEY_CLASSES_ROOT; root <= HKEY_DYN_DATA; ++root) {
    // This loop takes the predefined roots to be consecutive values from HKEY_CLASSES_ROOT to
    // HKEY_DYN_DATA.
    ASSERT_EQ(RegOpenKeyEx(root, "", 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS) << root;
    RegCloseKey(k);
  }
  EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, AccessIsDeniedPerKey) {
  // An access= line under a section marks that key: none refuses every open, read refuses opens
  // that ask for write rights.
  writeHive(
      "[HKEY_LOCAL_MACHINE\\Locked]\naccess=none\n\"v\"=dword:00000001\n"
      "[HKEY_LOCAL_MACHINE\\Locked\\Inside]\n\"v\"=dword:00000002\n"
      "[HKEY_LOCAL_MACHINE\\ReadOnly]\naccess=read\n\"v\"=dword:00000003\n");
  HKEY k = nullptr;
  // The lower-case path reaches the same key, and the access mark still applies.
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "locked", 0, KEY_READ, &k), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Locked", 0, KEY_ALL_ACCESS, &k), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "ReadOnly", 0, KEY_ALL_ACCESS, &k), ERROR_ACCESS_DENIED);
  // Asking for KEY_SET_VALUE alone is enough to be refused.
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "ReadOnly", 0, KEY_SET_VALUE, &k), ERROR_ACCESS_DENIED);

  // The denial belongs to the key alone: its subkey opens, and its name is still listed.
  k = open("Locked\\Inside");
  EXPECT_EQ(query(k, "v").second, bytes({2, 0, 0, 0}));
  RegCloseKey(k);
  k = open("");
  EXPECT_EQ(subKeys(k), (std::vector<std::string>{"Locked", "ReadOnly"}));
  RegCloseKey(k);

  // A key opened only for reading cannot be written, and one opened without the right to query
  // cannot be read.
  k = open("ReadOnly");
  EXPECT_EQ(query(k, "v").second, bytes({3, 0, 0, 0}));
  uint8_t one = 1;
  // The handle's access rights are checked on each write, not only when the key is opened.
  EXPECT_EQ(RegSetValueEx(k, "v", REG_BINARY, &one, 1), ERROR_ACCESS_DENIED);
  RegCloseKey(k);
  // KEY_ENUMERATE_SUB_KEYS does not include the right to query values.
  k = open("Locked\\Inside", KEY_ENUMERATE_SUB_KEYS);
  uint32_t type, size;
  EXPECT_EQ(RegQueryValueEx(k, "v", &type, nullptr, &size), ERROR_ACCESS_DENIED);
  RegCloseKey(k);
}

TEST_F(Registry, WritesEveryTypeAndKeepsTheRestOfTheHive) {
  writeHive(kSample);
  std::string before = harness::readFile(hive());
  HKEY k = open("Software\\alpha", KEY_ALL_ACCESS);
  const uint8_t dword[] = {1, 0, 0, 0};
  const uint8_t sz[] = {'a', 'b', 'c', 0};
  const uint8_t odd[] = {'"', '\\', 0, '\n', 0xe9, 0x7f, 0};  // a text no quoted form can hold
  const uint8_t bare[] = {'x', 'y'};                          // a text without its terminator
  struct Case {
    const char* name;
    uint32_t type;
    std::vector<uint8_t> data;
  } cases[] = {
      {"S", REG_SZ, {sz, sz + 4}},
      {"D", REG_DWORD, {dword, dword + 4}},
      {"B", REG_BINARY, {1, 0}},
      {"None", REG_NONE, {}},
      {"Odd", REG_SZ, {odd, odd + 7}},
      {"Bare", REG_SZ, {bare, bare + 2}},
      {"ShortDword", REG_DWORD, {5, 6}},
      {"Q", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"NUM", REG_SZ, {'7', 0}},  // replaces Num in place, under its first spelling
      {"Quote\"d\\name\x01", REG_SZ, {'q', 0}},
  };
  // ASSERT stops at the first refused write and reports lastError.
  for (const Case& c : cases)
    ASSERT_EQ(RegSetValueEx(k, c.name, c.type, c.data.data(), static_cast<uint32_t>(c.data.size())),
              ERROR_SUCCESS)
        << c.name << ": " << lastError();
  // The open key sees its own writes.
  EXPECT_EQ(query(k, "S"), std::make_pair(REG_SZ, cases[0].data));
  RegCloseKey(k);

  // After the writes only the hive remains in the folder.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"HKEY_LOCAL_MACHINE.reg"});  // no temporary left
  std::string text = harness::readFile(hive());
  // A REG_SZ ending in one zero is written as quoted text without the zero, a dword as 8 hex
  // digits, and other data as comma-separated hex pairs.
  EXPECT_NE(text.find("\"S\"=\"abc\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"D\"=dword:00000001\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"B\"=hex:01,00\n"), std::string::npos) << text;

  k = open("SOFTWARE\\Alpha");
  for (const Case& c : cases) {
    // NUM is checked separately below, through a lower-case lookup.
    if (std::string(c.name) == "NUM") continue;
    EXPECT_EQ(query(k, c.name), std::make_pair(c.type, c.data)) << c.name;
  }
  EXPECT_EQ(query(k, "num"), std::make_pair(REG_SZ, bytes({'7', 0})));
  std::vector<std::string> names = valueNames(k);
  ASSERT_GE(names.size(), 7u);
  // The replaced value keeps its second place in file order.
  EXPECT_EQ(names[1], "Num");
  // The seven original values occupy indexes 0 to 6, so S, the first new value, lands at index 7.
  EXPECT_EQ(names[7], "S");  // new values go last
  RegCloseKey(k);

  // Everything else survived: the other keys, the empty ones, the root's value.
  k = open("SOFTWARE");
  EXPECT_EQ(subKeys(k), (std::vector<std::string>{"Alpha", "beta", "Classes", "_under"}));
  RegCloseKey(k);
  k = open("SOFTWARE\\Classes\\zeta");
  RegCloseKey(k);
  k = open("");
  // 13 bytes are "root default" and its terminator.
  EXPECT_EQ(query(k, "").second.size(), 13u);
  RegCloseKey(k);
  EXPECT_NE(before, text);
}

TEST_F(Registry, AccessMarksSurviveARewrite) {
  writeHive("[HKEY_LOCAL_MACHINE\\A]\naccess=none\n[HKEY_LOCAL_MACHINE\\B]\naccess=read\n");
  HKEY k = open("", KEY_ALL_ACCESS);
  uint8_t v = 9;
  // Writing a value at the root rewrites the file, which must still carry both access marks.
  ASSERT_EQ(RegSetValueEx(k, "x", REG_BINARY, &v, 1), ERROR_SUCCESS) << lastError();
  RegCloseKey(k);
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "A", 0, KEY_READ, &k), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "B", 0, KEY_ALL_ACCESS, &k), ERROR_ACCESS_DENIED);
  // B still opens for reading.
  k = open("B");
  RegCloseKey(k);
}

TEST_F(Registry, FirstWriteMakesTheFolderAndTheFile) {
  std::string nested = dir.file("a/b/registry");
  // This overrides the fixture's folder with one that does not exist yet; TearDown still unsets
  // the variable.
  setenv("NOLK_REGISTRY_DIR", nested.c_str(), 1);
  // No HKEY_CURRENT_USER file exists, yet the root opens for all access as an empty root.
  HKEY k = open("", KEY_ALL_ACCESS, HKEY_CURRENT_USER);
  const uint8_t d[] = {1, 0, 0, 0};
  ASSERT_EQ(RegSetValueEx(k, "Count", REG_DWORD, d, 4), ERROR_SUCCESS) << lastError();
  RegCloseKey(k);
  // A new hive starts with a comment naming its root and ends with a blank line.
  EXPECT_EQ(harness::readFile(nested + "/HKEY_CURRENT_USER.reg"),
            "; HKEY_CURRENT_USER\n[HKEY_CURRENT_USER]\n\"Count\"=dword:00000001\n\n");
}

TEST_F(Registry, AReadOnlyHiveRefusesWritesAndStaysAsItWas) {
  writeHive(kSample);
  // With the file mode set to 0444, the write below is expected to fail even though the key itself
  // carries no access mark.
  ASSERT_EQ(chmod(hive().c_str(), 0444), 0);
  HKEY k = open("SOFTWARE", KEY_ALL_ACCESS);
  uint8_t v = 1;
  // The refusal is reported as ERROR_ACCESS_DENIED, with a message mentioning read-only. The file
  // and the folder stay as they were.
  EXPECT_EQ(RegSetValueEx(k, "x", REG_BINARY, &v, 1), ERROR_ACCESS_DENIED);
  EXPECT_NE(lastError().find("read-only"), std::string::npos) << lastError();
  RegCloseKey(k);
  EXPECT_EQ(harness::readFile(hive()), kSample);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"HKEY_LOCAL_MACHINE.reg"});
}

TEST_F(Registry, AWriteKeepsTheFilesPermissions) {
  writeHive("[HKEY_LOCAL_MACHINE]\n");
  ASSERT_EQ(chmod(hive().c_str(), 0600), 0);
  HKEY k = open("", KEY_ALL_ACCESS);
  uint8_t v = 1;
  ASSERT_EQ(RegSetValueEx(k, "x", REG_BINARY, &v, 1), ERROR_SUCCESS);
  RegCloseKey(k);
  struct stat st;
  ASSERT_EQ(stat(hive().c_str(), &st), 0);
  // The rewrite keeps mode 0600 instead of taking a default mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Registry, AKeyRemovedByHandSinceItWasOpenedIsNotRecreated) {
  writeHive("[HKEY_LOCAL_MACHINE\\Gone]\n[HKEY_LOCAL_MACHINE\\Kept]\n");
  HKEY k = open("Gone", KEY_ALL_ACCESS);
  // The file is replaced behind the open handle, so Gone no longer exists.
  writeHive("[HKEY_LOCAL_MACHINE\\Kept]\n");
  uint8_t v = 1;
  // The write sees the file as it is now and refuses with ERROR_KEY_DELETED instead of bringing
  // the key back.
  EXPECT_EQ(RegSetValueEx(k, "x", REG_BINARY, &v, 1), ERROR_KEY_DELETED);
  RegCloseKey(k);
  EXPECT_EQ(harness::readFile(hive()), "[HKEY_LOCAL_MACHINE\\Kept]\n");
}

TEST_F(Registry, ADamagedHiveIsReportedAndNeverRewritten) {
  struct Case {
    std::string text;
    std::string detail;  // expected in lastError()
  } cases[] = {
      {"[HKEY_LOCAL_MACHINE\\A\n", "line 1: a key's line must end with ]"},
      {"[HKEY_CURRENT_USER\\A]\n", "line 1: the key is not below HKEY_LOCAL_MACHINE"},
      {"[HKEY_LOCAL_MACHINEX]\n", "line 1: the key is not below HKEY_LOCAL_MACHINE"},
      {"[HKEY_LOCAL_MACHINE\\A\\\\B]\n", "a key name is empty"},
      {"[HKEY_LOCAL_MACHINE\\" + std::string(256, 'k') + "]\n", "longer than 255"},
      {"[HKEY_LOCAL_MACHINE\\A]\n[HKEY_LOCAL_MACHINE\\a]\n", "line 2: the key is listed twice"},
      {"\"v\"=dword:00000001\n", "line 1: a value comes before any [key]"},
      {"access=none\n", "access= comes before any [key]"},
      {"[HKEY_LOCAL_MACHINE]\naccess=nobody\n", "line 2: access must be"},
      {"[HKEY_LOCAL_MACHINE]\n\"v\"=\"open\n", "no closing quote"},
      {"[HKEY_LOCAL_MACHINE]\n\"v\"=\"a\" b\n", "text follows the closing quote"},
      {"[HKEY_LOCAL_MACHINE]\n\"v\"=\"\\q\"\n", "unknown escape"},
      {"[HKEY_LOCAL_MACHINE]\n\"v\"=\"\\x4\"\n", "\\x must be followed"},
      {"[HKEY_LOCAL_MACHINE]\n\"v\"=dword:1\n", "8 hexadecimal digits"},
      {"[HKEY_LOCAL_MACHINE]\n\"v\"=dword:0000000g\n", "8 hexadecimal digits"},
      {"[HKEY_LOCAL_MACHINE]\n\"v\"=hex:1,2\n", "pairs of hexadecimal digits"},
      {"[HKEY_LOCAL_MACHINE]\n\"v\"=hex:01,\n", "pairs of hexadecimal digits"},
      {"[HKEY_LOCAL_MACHINE]\n\"v\"=hex(z):01\n", "hex( must give the type"},
      {"[HKEY_LOCAL_MACHINE]\n\"v\"=hex(7:01\n", "hex( must give the type"},
      {"[HKEY_LOCAL_MACHINE]\n\"v\"=hex 01\n", "hex must be followed by :"},
      {"[HKEY_LOCAL_MACHINE]\n\"v\"=42\n", "a value must be"},
      {"[HKEY_LOCAL_MACHINE]\n\"v\" 42\n", "must be followed by ="},
      {"[HKEY_LOCAL_MACHINE]\n\"v\"=hex:\n\"V\"=hex:\n", "line 3: the value is listed twice"},
      {"[HKEY_LOCAL_MACHINE]\nv=1\n", "line 2: a line must be"},
      {std::string("\x00\x01\xff\xfe garbage", 12), "line 1: a line must be"},
  };
  // A valid HKEY_CURRENT_USER hive is checked at the end to show that damage stays within one
  // root.
  writeHive("[HKEY_CURRENT_USER]\n\"ok\"=dword:00000001\n", "HKEY_CURRENT_USER");
  for (const Case& c : cases) {
    writeHive(c.text);
    HKEY k = nullptr;
    // Each damaged text makes even a read open fail with ERROR_BADDB, and lastError carries the
    // detail and the hive's path. Key and value names compare ignoring case, so A and a, or v and
    // V, count as listed twice.
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "", 0, KEY_READ, &k), ERROR_BADDB) << c.text;
    EXPECT_EQ(k, nullptr);
    EXPECT_NE(lastError().find(c.detail), std::string::npos) << lastError();
    EXPECT_NE(lastError().find(hive()), std::string::npos) << lastError();
  }

  // A key opened before the damage cannot write over the damaged file.
  writeHive("[HKEY_LOCAL_MACHINE\\A]\n\"keep\"=dword:00000001\n");
  HKEY k = open("A", KEY_ALL_ACCESS);
  const std::string damaged = "[HKEY_LOCAL_MACHINE\\A]\n\"keep\"=dword:00000001\n\"bad\"=dword:x\n";
  writeHive(damaged);
  uint8_t v = 1;
  // A handle opened before the damage also gets ERROR_BADDB, and the damaged text is left as it
  // was.
  EXPECT_EQ(RegSetValueEx(k, "new", REG_BINARY, &v, 1), ERROR_BADDB);
  RegCloseKey(k);
  EXPECT_EQ(harness::readFile(hive()), damaged);

  // Other roots are unaffected.
  k = open("", KEY_READ, HKEY_CURRENT_USER);
  EXPECT_EQ(query(k, "ok").second, bytes({1, 0, 0, 0}));
  RegCloseKey(k);
}

TEST_F(Registry, LargeKeysEnumerateInFull) {
  std::string text = "[HKEY_LOCAL_MACHINE\\Big]\n";
  for (int i = 0; i < 40000; ++i) text += "\"v" + std::to_string(i) + "\"=dword:00000001\n";
  for (int i = 0; i < 40000; ++i) text += "[HKEY_LOCAL_MACHINE\\Big\\k" + std::to_string(i) + "]\n";
  writeHive(text);
  HKEY k = open("Big");
  KeyInfo info;
  ASSERT_EQ(RegQueryInfoKey(k, &info), ERROR_SUCCESS);
  EXPECT_EQ(info.values, 40000u);
  EXPECT_EQ(info.subKeys, 40000u);
  // The subKeys helper walks every index, so all 40000 names must enumerate.
  EXPECT_EQ(subKeys(k).size(), 40000u);
  // The last value written is still found by name.
  EXPECT_EQ(query(k, "v39999").second, bytes({1, 0, 0, 0}));
  RegCloseKey(k);
}

TEST_F(Registry, TheFolderComesFromTheEnvironment) {
  struct Case {
    const char* registryDir;
    const char* xdg;
    const char* home;
    std::string expected;
  } cases[] = {
      {"/r", "/x", "/h", "/r"},
      {nullptr, "/x", "/h", "/x/nolk/registry"},
      {"", "relative", "/h", "/h/.local/share/nolk/registry"},
      {nullptr, nullptr, "/h", "/h/.local/share/nolk/registry"},
  };
  auto put = [](const char* name, const char* v) {
    if (v)
      setenv(name, v, 1);
    else
      unsetenv(name);
  };
  // HOME is copied into a string because setenv may change the memory getenv pointed to.
  const char* oldHome = std::getenv("HOME");
  std::string home = oldHome ? oldHome : "";
  // NOLK_REGISTRY_DIR wins when set and non-empty. Otherwise an absolute XDG_DATA_HOME gets
  // nolk/registry appended. A relative XDG_DATA_HOME is ignored, which leaves
  // HOME/.local/share/nolk/registry.
  for (const Case& c : cases) {
    put("NOLK_REGISTRY_DIR", c.registryDir);
    put("XDG_DATA_HOME", c.xdg);
    put("HOME", c.home);
    EXPECT_EQ(directory(), c.expected);
  }
  // HOME is still /h from the last case, and the file name is the root's name plus .reg.
  EXPECT_EQ(hivePath(HKEY_DYN_DATA), "/h/.local/share/nolk/registry/HKEY_DYN_DATA.reg");
  // An unknown root has no hive path.
  EXPECT_EQ(hivePath(0x80000007), "");
  EXPECT_EQ(rootName(HKEY_CLASSES_ROOT), "HKEY_CLASSES_ROOT");
  // XDG_DATA_HOME is left unset rather than restored, while HOME gets its saved value back.
  unsetenv("XDG_DATA_HOME");
  put("HOME", oldHome ? home.c_str() : nullptr);
}

}  // namespace
