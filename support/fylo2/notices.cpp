// Notices to the user: gathered while folders are locked and given together once the work is done,
// through the program's handler or as a warning; names shown with their control characters
// written out, listed up to a notice's worth; a notice about a file given once per user.
#include <cstdio>

#include "journal_parts.h"
#include "prompt.h"
#include "seal.h"

namespace fylo2 {

namespace {

NoticeHandler noticeHandler = nullptr;

}  // namespace

namespace journal {

namespace {
std::vector<std::string>& pendingNotices() {
  static std::vector<std::string> texts;
  return texts;
}
}  // namespace

void notice(const std::string& text) { pendingNotices().push_back(text); }

void flushNotices() {
  seal::saveTold();
  std::vector<std::string> texts;
  texts.swap(pendingNotices());
  for (const std::string& text : texts) {
    if (noticeHandler)
      noticeHandler(text);
    else
      prompt::message(text, prompt::Icon::Warning);
  }
}

std::string nameList(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0) out += k + 1 == names.size() ? " and " : ", ";
    out += names[k];
  }
  return out;
}

std::string shown(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += char(c);
    }
  }
  return out;
}

std::string listed(const std::vector<std::string>& names, bool others) {
  std::vector<std::string> shownNames;
  for (std::size_t k = 0; k < names.size() && k < kMaxListed; ++k) shownNames.push_back(shown(names[k]));
  if (names.size() > kMaxListed) shownNames.push_back(std::to_string(names.size() - kMaxListed) + " more");
  if (others && names.size() <= kMaxListed) shownNames.push_back("others");
  return nameList(shownNames);
}

void tellOnce(const std::string& what, const struct stat& st, const std::string& text) {
  if (seal::told(what, st)) return;
  seal::remember(what, st);
  notice(text);
}

}  // namespace journal

NoticeHandler setNoticeHandler(NoticeHandler handler) {
  const NoticeHandler old = noticeHandler;
  noticeHandler = handler;
  return old;
}

}  // namespace fylo2
