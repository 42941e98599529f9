// The registry: root keys, subkeys and typed values, with the result codes and buffer limits of the
// platform's registry functions, so that Reg's callers meet the same results.
//
// Storage: one text file per root key, "<ROOT NAME>.reg" in the folder named by NOLK_REGISTRY_DIR
// (default: $XDG_DATA_HOME/nolk/registry, else ~/.local/share/nolk/registry). A missing file is an
// empty root key. The format, line by line (CR LF or LF):
//
//   ; a comment                       blank lines and comments are ignored
//   [HKEY_LOCAL_MACHINE\SOFTWARE\X]   a key; its parents exist implicitly; the root alone is
//                                     [HKEY_LOCAL_MACHINE]
//   access=read                       this key only: "full" (default), "read" (opening it for
//                                     writing is denied) or "none" (opening it is denied)
//   "Name"="text"                     REG_SZ: the bytes of the text and one NUL
//   @="text"                          the key's unnamed value
//   "Name"=dword:0000002a             REG_DWORD, 8 hexadecimal digits
//   "Name"=hex:01,00                  REG_BINARY (may be empty: hex:)
//   "Name"=hex(7):61,00,00            any type, given in hexadecimal, with its exact bytes
//
// In quoted names and texts, \\ is a backslash, \" a quote and \xHH any byte. Key and value names
// compare ignoring ASCII case. Subkeys enumerate in the order of their names in upper case; values
// in the order of the file (a new value goes last). A file that does not follow this format makes
// every open below that root fail with ERROR_BADDB (the detail is in lastError()), and it is never
// rewritten. A hive file without its owner's write permission is read-only: writes to it are
// refused with ERROR_ACCESS_DENIED. A write replaces the file through a temporary file in the same
// folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace registry {

// Predefined root keys.
constexpr uint32_t HKEY_CLASSES_ROOT = 0x80000000;
constexpr uint32_t HKEY_CURRENT_USER = 0x80000001;
constexpr uint32_t HKEY_LOCAL_MACHINE = 0x80000002;
constexpr uint32_t HKEY_USERS = 0x80000003;
constexpr uint32_t HKEY_PERFORMANCE_DATA = 0x80000004;
constexpr uint32_t HKEY_CURRENT_CONFIG = 0x80000005;
constexpr uint32_t HKEY_DYN_DATA = 0x80000006;

// Value types.
constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;
constexpr uint32_t REG_DWORD_BIG_ENDIAN = 5;
constexpr uint32_t REG_LINK = 6;
constexpr uint32_t REG_MULTI_SZ = 7;
constexpr uint32_t REG_RESOURCE_LIST = 8;
constexpr uint32_t REG_FULL_RESOURCE_DESCRIPTOR = 9;
constexpr uint32_t REG_RESOURCE_REQUIREMENTS_LIST = 10;
constexpr uint32_t REG_QWORD = 11;

// Access rights asked for when a key is opened.
constexpr uint32_t KEY_QUERY_VALUE = 0x0001;
constexpr uint32_t KEY_SET_VALUE = 0x0002;
constexpr uint32_t KEY_CREATE_SUB_KEY = 0x0004;
constexpr uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr uint32_t KEY_NOTIFY = 0x0010;
constexpr uint32_t KEY_CREATE_LINK = 0x0020;
constexpr uint32_t KEY_READ = 0x20019;
constexpr uint32_t KEY_WRITE = 0x20006;
constexpr uint32_t KEY_ALL_ACCESS = 0xF003F;

// Results.
constexpr long ERROR_SUCCESS = 0;
constexpr long ERROR_FILE_NOT_FOUND = 2;
constexpr long ERROR_ACCESS_DENIED = 5;
constexpr long ERROR_INVALID_HANDLE = 6;
constexpr long ERROR_INVALID_PARAMETER = 87;
constexpr long ERROR_MORE_DATA = 234;
constexpr long ERROR_NO_MORE_ITEMS = 259;
constexpr long ERROR_BADDB = 1009;          // the hive file is damaged
constexpr long ERROR_CANTREAD = 1012;       // the hive file cannot be read
constexpr long ERROR_CANTWRITE = 1013;      // the hive file cannot be written
constexpr long ERROR_KEY_DELETED = 1018;    // the key went away since it was opened

// An open key. Null is never a valid key.
struct Key;
using HKEY = Key*;

// Opens `subKey` ("A\B\C"; empty for the root itself) below a predefined root with the rights in
// `access`. 2 when a key on the path does not exist; 5 when the key's access denies the rights;
// 6 for a root that is not a predefined one.
long RegOpenKeyEx(uint32_t root, const std::string& subKey, uint32_t options, uint32_t access,
                  HKEY* result);
long RegCloseKey(HKEY key);

// Opens `subKey` as RegOpenKeyEx does, first making it and the keys above it where they do not
// exist (the hive is then written). 5 when a key on the path denies writing.
long RegCreateKeyEx(uint32_t root, const std::string& subKey, uint32_t access, HKEY* result);

// Counts of the key's subkeys and values, and the longest subkey name, value name and data.
struct KeyInfo {
  uint32_t subKeys = 0;
  uint32_t maxSubKeyLen = 0;
  uint32_t values = 0;
  uint32_t maxValueNameLen = 0;
  uint32_t maxValueLen = 0;
};
long RegQueryInfoKey(HKEY key, KeyInfo* info);

// The name of subkey `index` into a buffer of `bufferSize` characters (its terminator included):
// 234 when it does not fit, 259 past the last subkey.
long RegEnumKey(HKEY key, uint32_t index, std::string* name, uint32_t bufferSize);

// The name of value `index` into a buffer of `*nameLen` characters (terminator included); on
// success *nameLen is the name's length. 234 when it does not fit, 259 past the last value. `type`
// and `data` may be null (only the name is asked for).
long RegEnumValue(HKEY key, uint32_t index, std::string* name, uint32_t* nameLen, uint32_t* type,
                  std::vector<uint8_t>* data);

// The type and data of a value ("" is the unnamed value). With `data` null only the type and the
// size are given; otherwise *size is the buffer's capacity on entry: 234 (and the size needed) when
// the data does not fit, else the data and its size.
long RegQueryValueEx(HKEY key, const std::string& name, uint32_t* type, std::vector<uint8_t>* data,
                     uint32_t* size);

// Sets a value (created when it does not exist) to `size` bytes of `data`, and writes the hive.
long RegSetValueEx(HKEY key, const std::string& name, uint32_t type, const uint8_t* data,
                   uint32_t size);

// The detail of the last failure of any call above ("" after a success), e.g. where a hive file is
// damaged.
std::string lastError();

// Where the hive files live, and the file of a root ("" for a root that is not predefined).
std::string directory();
std::string hivePath(uint32_t root);
// "HKEY_LOCAL_MACHINE" for 0x80000002; "" for a root that is not predefined.
std::string rootName(uint32_t root);

}  // namespace registry
