// The file and string routines the object library shares with the main program's shell, and the
// library's dialog state. Texts are bytes (Windows-1252); paths are file-system bytes.
#pragma once

#include <cstdint>
#include <string>

namespace nolk {

// A tokenizer that keeps the unread rest of its text between calls: a non-empty text starts a new
// walk, "" goes on with the rest. Leading delimiters are dropped a character at a time; the token
// is the text up to the next delimiter (case-sensitive); without one the whole rest is the token.
// An empty delimiter returns the whole rest. Once nothing is left every call returns "".
std::string BStrTok(const std::string& text, const std::string& delimiter);
void resetBStrTok();  // for tests: forgets the kept rest

// A Yes/No question with the question icon; Yes is the default button when defaultYes.
bool AskYesNo(bool defaultYes, const std::string& prompt, const std::string& title);

// A file dialog (the object library's and the main program's): the chosen path, "" when the user
// cancels. In new-file mode an existing read-only file is refused with a message and the dialog
// comes again; another existing file needs OK to "Overwrite?" (Cancel gives "") and is left in
// place, so that nothing is lost before its replacement is written whole; a new name is created
// and removed once to prove that it can be written, else the path and the error are shown and the
// dialog comes again. In open mode with `extra` a read-only file is refused as in new-file mode.
std::string PickFileName(bool newFile, bool extra, const std::string& initialName,
                         const std::string& filter, const std::string& title);

// The whole text of a file read line by line (lines may end CR LF, LF or CR), each line followed
// by CR LF when keepLineEnds. Errors reach the caller as automation::ComError (53 "File not found",
// 57 "Device I/O error", as the forms runtime numbers them).
std::string ReadTextFile(const std::string& path, bool keepLineEnds);
// The same with every character of code `charCode` turned into a blank.
std::string ReadTextFileBlanking(const std::string& path, bool keepLineEnds, int charCode);

// Writes `text` exactly as given. An existing file is replaced only after Yes to "Replace?" when
// `ask`; the new text goes to a temporary file beside the target that then replaces it, so a
// failed write never loses the old file. The file keeps its permissions, and a symbolic link stays
// a link: the file it points to gets the text. On an error shows its description and returns false.
bool WriteTextFile(const std::string& path, const std::string& text, bool ask);

// `path` itself when it names an existing directory; else its directory with the trailing "/"
// when that directory exists; else "". Never raises.
std::string GetPath(const std::string& path);

// The dialog state the library's forms share (the selection dialogs add to it).
struct DialogState {
  int16_t DialogStatus = 0;
  std::string DialogResult;
  std::string DialogText;
  std::string LastSearch;
};
DialogState& dialogState();
void resetDialogState();  // for tests

}  // namespace nolk
