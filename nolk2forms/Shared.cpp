// The main program's shared file and string routines: quoting a path with blanks, cutting a text
// between brackets, stems and extensions of paths (of the last component only), and line positions
// in the text boxes. None of them reads a file or changes the letter case of a path.
#include "Shared.h"

#include <QPlainTextEdit>
#include <QTextBlock>

#include "fylo2.h"

namespace nolk2 {

std::string QuoteIfBlank(const std::string& text) {
  return text.find(' ') == std::string::npos ? text : "\"" + text + "\"";
}

namespace {

std::string joinPieces(const std::string& text, const char* delimiter, bool withBlanks) {
  std::string out;
  for (std::string piece = BStrTok(text, delimiter); !piece.empty(); piece = BStrTok("", delimiter)) {
    if (withBlanks) out += ' ';
    out += piece;
  }
  return out;
}

}  // namespace

std::string StripCRLF(const std::string& text, bool withBlanks) {
  if (text.empty()) return {};
  return joinPieces(joinPieces(text, "\r", withBlanks), "\n", withBlanks);
}

std::string BStrBetween(const std::string& text, const std::string& pair) {
  if (pair.empty()) return {};
  size_t open = text.rfind(pair.front());
  if (open == std::string::npos) return {};
  size_t close = text.find(pair.back(), open + 1);
  if (close == std::string::npos) return {};
  return text.substr(open + 1, close - open - 1);
}

int32_t TCLineIndex(QPlainTextEdit* control, int32_t line) {
  if (!control) return -1;
  QTextBlock block = line < 0 ? control->textCursor().block() : control->document()->findBlockByNumber(line);
  return block.isValid() ? block.position() : -1;
}

int32_t TXGetLineFromChar(QPlainTextEdit* control, int32_t index) {
  if (!control) return 0;
  QTextBlock block = index < 0 ? control->textCursor().block() : control->document()->findBlock(index);
  if (!block.isValid()) block = control->document()->lastBlock();
  return block.blockNumber();
}

int32_t TXGetLineCount(QPlainTextEdit* control) { return control ? control->document()->blockCount() : 0; }

int32_t ScrollToCaret(QPlainTextEdit* control) {
  if (!control) return 0;
  control->ensureCursorVisible();
  return 1;
}

std::string GetStub(const std::string& path) { return fylo2::fileStub(path); }

std::string GetExt(const std::string& path) { return fylo2::fileExtension(path); }

}  // namespace nolk2
