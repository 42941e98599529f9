// The shell's file and string routines as the object library carries them: tokens, text files read
// line by line and written whole, and the dialogs' shared state. A text file is read with its lines
// ending at CR LF, LF or CR and given back with CR LF or none; a missing or unreadable file raises
// the forms runtime's numbered error. A file is written under a temporary name and renamed over the
// old one when complete (a symbolic link stays a link), so a failed write leaves the old file
// whole.
#include "shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "automation.h"
#include "fylo2.h"
#include "forms.h"
#include "prompt.h"

namespace nolk {
namespace {

std::string tokRest;  // BStrTok's unread rest

// The forms runtime's numbered file errors.
constexpr int32_t kFileNotFound = automation::hresult(0x800A0035);  // 53
constexpr int32_t kDeviceIO = automation::hresult(0x800A0039);      // 57

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool readOnly(const std::string& path) { return exists(path) && ::access(path.c_str(), W_OK) != 0; }

void showError(const std::string& text) { prompt::message(text, prompt::Icon::None); }

}  // namespace

std::string BStrTok(const std::string& text, const std::string& delimiter) {
  if (!text.empty()) tokRest = text;
  if (delimiter.empty()) {
    std::string all;
    all.swap(tokRest);
    return all;
  }
  while (tokRest.compare(0, delimiter.size(), delimiter) == 0 && !tokRest.empty()) tokRest.erase(0, 1);
  std::string token;
  size_t at = tokRest.find(delimiter);
  if (at == std::string::npos) {
    token.swap(tokRest);
  } else {
    token = tokRest.substr(0, at);
    tokRest.erase(0, at + delimiter.size());
  }
  return token;
}

void resetBStrTok() { tokRest.clear(); }

bool AskYesNo(bool defaultYes, const std::string& promptText, const std::string& title) {
  return prompt::message(promptText, prompt::Icon::Question, prompt::Buttons::YesNo, title,
                         defaultYes ? prompt::Yes : prompt::No) == prompt::Yes;
}

std::string PickFileName(bool newFile, bool extra, const std::string& initialName,
                         const std::string& filter, const std::string& title) {
  for (;;) {
    // A new name needs the save dialog: the open dialog only takes files that exist. It asks
    // nothing of an existing file: the question below does.
    std::string path = newFile ? forms::SaveFileName(title, filter, initialName, {}, false)
                               : forms::OpenFileName(title, filter, initialName);
    if (path.empty()) return {};
    // A group a stopped writer left in the folder is settled first, and what that did is told
    // before any question about the file as it now is.
    if (newFile && !fylo2::recoverFolderOf(path)) {
      showError(fylo2::stoppedWaitText(path));
      return {};
    }
    const bool file = exists(path) && !isDirectory(path);
    if (!newFile) {
      if (extra && file && readOnly(path)) {
        showError(path + " is read only ...select again.");
        continue;
      }
      return path;
    }
    if (file) {
      if (readOnly(path)) {
        showError(path + " is read only ...select again.");
        continue;
      }
      // The file stays until its replacement is written whole (WriteTextFile and the other
      // writers replace it then), so a write that fails loses nothing.
      int answer = prompt::message("Proceeding will destroy the current contents. Overwrite?",
                                   prompt::Icon::Question, prompt::Buttons::OKCancel, path + " exists.");
      return answer == prompt::OK ? path : std::string();
    }
    // Proves that the new name can be written: created once and removed again.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
      showError(path + " : " + std::strerror(errno));
      continue;
    }
    ::close(fd);
    ::unlink(path.c_str());
    return path;
  }
}

std::string ReadTextFileBlanking(const std::string& path, bool keepLineEnds, int charCode) {
  if (!exists(path) || isDirectory(path))
    throw automation::ComError(kFileNotFound, "Nolk", "File not found");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw automation::ComError(kDeviceIO, "Nolk", "Device I/O error");
  std::ostringstream all;
  all << in.rdbuf();
  if (in.bad()) throw automation::ComError(kDeviceIO, "Nolk", "Device I/O error");
  const std::string bytes = all.str();
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 16);
  // Lines end at CR LF, LF or CR; a last line without an end is a line all the same.
  size_t i = 0;
  while (i < bytes.size()) {
    size_t end = bytes.find_first_of("\r\n", i);
    std::string line = bytes.substr(i, end == std::string::npos ? std::string::npos : end - i);
    if (charCode >= 0)
      for (char& c : line)
        if (static_cast<unsigned char>(c) == charCode) c = ' ';
    out += line;
    if (keepLineEnds) out += "\r\n";
    if (end == std::string::npos) break;
    i = end + 1;
    if (bytes[end] == '\r' && i < bytes.size() && bytes[i] == '\n') ++i;
  }
  return out;
}

std::string ReadTextFile(const std::string& path, bool keepLineEnds) {
  return ReadTextFileBlanking(path, keepLineEnds, -1);
}

bool WriteTextFile(const std::string& path, const std::string& text, bool ask) {
  if (exists(path) && ask && !AskYesNo(true, "Replace?", path + " exists.")) return false;
  // A symbolic link stays a link: the file it names is replaced, keeping its permissions.
  int err = 0;
  if (!fylo2::replaceFile(path, text.data(), text.size(), &err)) {
    showError(std::strerror(err ? err : EIO));
    return false;
  }
  return true;
}

std::string GetPath(const std::string& path) { return fylo2::setFolder(path); }

DialogState& dialogState() {
  static DialogState state;
  return state;
}

void resetDialogState() { dialogState() = DialogState{}; }

}  // namespace nolk
