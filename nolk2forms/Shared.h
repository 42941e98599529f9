// The file-name, file and text routines the main program's windows share. Texts are bytes
// (Windows-1252); paths are file-system bytes with "/" as the separator. The tokenizer, the
// question box, the file-name picker, the whole-file reader and writer and GetPath are the object
// library's own (shell.h): one copy, one tokenizer state.
#pragma once

#include <cstdint>
#include <string>

#include "shell.h"

class QPlainTextEdit;

namespace nolk2 {

using nolk::AskYesNo;
using nolk::BStrTok;
using nolk::GetPath;
using nolk::PickFileName;
using nolk::ReadTextFile;
using nolk::WriteTextFile;

// The text and set filters of the File menus.
inline constexpr const char* kTextFilter =
    "Text files.|*.txt;*.sas;*.sps;*.cbk;*.exp;*.chk;*.rcd;*.rec;*.qes|All files (*.*)|*.*";
inline constexpr const char* kSetFilter = "Set files(*.set)|*.set";

// The text in double quotes when it holds a blank.
std::string QuoteIfBlank(const std::string& text);
// The text without CR and LF; withBlanks puts a blank before each piece of each pass. Starts a
// tokenization of its own.
std::string StripCRLF(const std::string& text, bool withBlanks);
// The text between the last opening character of `pair` and the next closing one after it; ""
// when there is no such pair.
std::string BStrBetween(const std::string& text, const std::string& pair);

// A text box's lines (a line end counts as one character; the box does not wrap lines):
// the position of line `line`'s first character (-1 past the last line), the line holding
// position `index`, the number of lines, and scrolling the caret into view (returns 1).
int32_t TCLineIndex(QPlainTextEdit* control, int32_t line);
int32_t TXGetLineFromChar(QPlainTextEdit* control, int32_t index);
int32_t TXGetLineCount(QPlainTextEdit* control);
int32_t ScrollToCaret(QPlainTextEdit* control);

// The file name without directories and extension; the extension without its dot ("" when the
// last dot belongs to a directory or there is none).
std::string GetStub(const std::string& path);
std::string GetExt(const std::string& path);

}  // namespace nolk2
