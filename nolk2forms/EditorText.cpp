// Positions in the editors' plain-text boxes: set texts (Windows-1252, CR LF) as the boxes hold
// them (one character per byte, LF), searches with the Find dialog's options, and the caret put at
// a file offset, counting a line end as the file's two bytes.
#include "EditorText.h"

#include <QPlainTextEdit>
#include <QTextCursor>

#include "forms.h"

namespace nolk2 {

namespace {
bool isWordChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }
}  // namespace

QString EditorText(const std::string& bytes) {
  QString s = forms::fromCp1252(bytes);
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return s;
}

int32_t FindInEditor(QPlainTextEdit* box, const std::string& what, int32_t start, int options) {
  const QString needle = EditorText(what);
  const QString hay = box->toPlainText();
  if (needle.isEmpty() || start < 0) return -1;
  const Qt::CaseSensitivity cs = (options & 4) ? Qt::CaseSensitive : Qt::CaseInsensitive;
  for (qsizetype at = hay.indexOf(needle, start, cs); at >= 0; at = hay.indexOf(needle, at + 1, cs)) {
    if (options & 2) {
      const qsizetype end = at + needle.size();
      if ((at > 0 && isWordChar(hay[at - 1])) || (end < hay.size() && isWordChar(hay[end]))) continue;
    }
    QTextCursor c = box->textCursor();
    c.setPosition(int(at));
    c.setPosition(int(at + needle.size()), QTextCursor::KeepAnchor);
    box->setTextCursor(c);
    return int32_t(at);
  }
  return -1;
}

int32_t PutCaretAtFileOffset(QPlainTextEdit* box, int32_t offset) {
  const QString text = box->toPlainText();
  int32_t pos = 0, bytes = 0;
  while (pos < text.size() && bytes < offset) {
    bytes += text[pos] == QLatin1Char('\n') ? 2 : 1;
    ++pos;
  }
  QTextCursor c = box->textCursor();
  c.setPosition(pos);
  box->setTextCursor(c);
  return pos;
}

}  // namespace nolk2
