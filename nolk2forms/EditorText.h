// What the text editors of both programs (the main program's text window and the quick-tabulation
// program's recode editor) share about positions in their plain-text box: a line break is one
// character in the box and two (CR LF) in the file and in search strings.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

class QPlainTextEdit;

namespace nolk2 {

// A search string or file text (Windows-1252, CR LF line breaks) as the box holds it.
QString EditorText(const std::string& bytes);

// Finds `what` from box position `start` to the end and selects the hit: its position, or -1.
// Options: 4 match case, 2 whole word (a hit with a letter, digit or "_" beside it is skipped).
int32_t FindInEditor(QPlainTextEdit* box, const std::string& what, int32_t start, int options);

// Puts the caret at the box position of a byte offset into the file text (CR LF counting two), as
// the recode checker reports its errors; returns the position.
int32_t PutCaretAtFileOffset(QPlainTextEdit* box, int32_t offset);

}  // namespace nolk2
