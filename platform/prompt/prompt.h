// The one place where every message box, question, input box and file, printer or font dialog of
// every component goes. Programs install a sink (a Qt message box, standard error, a test script);
// the sink and the fatal handler exist once per process.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace prompt {

// Button codes as the windowing platform numbers them.
enum Button : int { None = 0, OK = 1, Cancel = 2, Yes = 6, No = 7 };

enum class Kind {
  Message,      // a message box: warning, information, question, error
  Input,        // an input box: the answer is a text
  FileOpen,     // an open-file dialog: the answer is a path ("" when cancelled)
  FileSave,     // a save-file dialog
  Folder,       // a folder chooser
  Printer,      // a printer dialog
  Font,         // a font dialog
};

enum class Buttons { OK, OKCancel, YesNo, YesNoCancel, RetryCancel };
enum class Icon { None, Warning, Information, Question, Critical };

struct Prompt {
  Kind kind = Kind::Message;
  Buttons buttons = Buttons::OK;
  Icon icon = Icon::None;
  int defaultButton = OK;              // a Button code
  std::optional<std::string> caption;  // none: the system's default caption
  std::string text;
  // When the text came from a component's string table: that table and the id.
  const void* module = nullptr;
  int stringId = -1;
  // Dialogs: the initial text or file name, the filter, the folder.
  std::string initial;
  std::string filter;
  std::string directory;
  // A save-file dialog: whether it asks before an existing file is chosen. Off for a caller that
  // asks its own question about that file, so the user is not asked twice.
  bool confirmOverwrite = true;
};

struct Answer {
  int button = None;  // a Button code
  std::string text;   // input text, chosen path, ...
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual Answer ask(const Prompt& p) = 0;
};

// Installs a sink and returns the previous one; nullptr restores the default sink, which writes to
// standard error and answers No, Cancel or OK (whichever the buttons allow, in that order).
Sink* setSink(Sink* sink);
// The sink a prompt of the calling thread goes to: its scope's, else the process's.
Sink* sink();
Answer ask(const Prompt& p);
// Puts a sink over the process's for the calling thread only (nullptr: none) and returns the one it
// replaces; scopes restore what they replaced. Prompts of other threads are not heard.
Sink* setScopeSink(Sink* sink);

// Shorthands for the common boxes.
int message(const std::string& text, Icon icon, Buttons buttons = Buttons::OK,
            std::optional<std::string> caption = std::nullopt, int defaultButton = OK);

// A scoped quiet sink: while it lives, every prompt is recorded and swallowed, and a question is
// answered with its default button (a dialog with Cancel). The previous sink comes back when the
// scope ends, also when it ends by an exception. It hears the prompts of its own thread only. For
// callers that report a component's errors in their own way (the Tab control shows the parser's
// text, not its message box).
class QuietScope : public Sink {
 public:
  QuietScope();
  ~QuietScope() override;
  QuietScope(const QuietScope&) = delete;
  QuietScope& operator=(const QuietScope&) = delete;
  Answer ask(const Prompt& p) override;
  // The prompts swallowed so far, in order.
  const std::vector<Prompt>& swallowed() const { return swallowed_; }

 private:
  Sink* previous_;
  std::vector<Prompt> swallowed_;
};

// The fatal ending. The default handler writes the text to standard error and ends the process with
// status 255; tests install one that throws FatalError; a server first tells its client.
using FatalHandler = std::function<void(const std::string& text)>;
FatalHandler setFatalHandler(FatalHandler handler);  // empty restores the default
[[noreturn]] void fatal(const std::string& text);

struct FatalError {
  std::string text;
};

// Answers from the script file named by NOLK_PROMPT_SCRIPT (one answer a line), used by child
// processes that a test starts. Installed by programs that call installScriptFromEnvironment().
bool installScriptFromEnvironment();

}  // namespace prompt
