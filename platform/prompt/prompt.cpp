// The prompt sink and the fatal ending, once per process. Until a program installs its own, every
// prompt goes to standard error and is refused (No, Cancel or OK, as its buttons allow), so a
// program without a window never waits for an answer. A child process of a test answers from the
// script file named by NOLK_PROMPT_SCRIPT, refusing once the script runs out. fatal never returns:
// a handler that returns falls through to writing the text and ending the process with status 255.
#include "prompt.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <utility>

namespace prompt {
namespace {

const char* iconName(Icon icon) {
  switch (icon) {
    case Icon::Warning: return "warning";
    case Icon::Information: return "information";
    case Icon::Question: return "question";
    case Icon::Critical: return "error";
    default: return "message";
  }
}

int refusal(Buttons b) {
  switch (b) {
    case Buttons::YesNo: return No;
    case Buttons::YesNoCancel:
    case Buttons::OKCancel:
    case Buttons::RetryCancel: return Cancel;
    default: return OK;
  }
}

class StderrSink : public Sink {
 public:
  Answer ask(const Prompt& p) override {
    if (p.kind == Kind::Message) {
      std::fprintf(stderr, "%s%s%s: %s\n", iconName(p.icon), p.caption ? " - " : "",
                   p.caption ? p.caption->c_str() : "", p.text.c_str());
      return {refusal(p.buttons), {}};
    }
    std::fprintf(stderr, "(no dialog without a window) %s\n", p.text.c_str());
    return {Cancel, {}};
  }
};

// A sink for child processes of tests: each prompt takes the next line of the script. A line is a
// button code, optionally followed by a blank and a text ("1 /tmp/out.txt").
class ScriptFileSink : public Sink {
 public:
  explicit ScriptFileSink(std::deque<std::string> lines) : lines_(std::move(lines)) {}
  Answer ask(const Prompt& p) override {
    std::fprintf(stderr, "prompt: %s\n", p.text.c_str());
    if (lines_.empty()) return {refusal(p.buttons), {}};
    std::string line = lines_.front();
    lines_.pop_front();
    Answer a;
    size_t sp = line.find(' ');
    a.button = std::atoi(line.substr(0, sp).c_str());
    if (sp != std::string::npos) a.text = line.substr(sp + 1);
    return a;
  }

 private:
  std::deque<std::string> lines_;
};

StderrSink defaultSink;
std::atomic<Sink*> current{&defaultSink};
// A scope's sink stands over the process's for the thread that opened it only, so that two threads
// each in a scope of their own (two tables built at once) never hand a prompt to the other's.
thread_local Sink* scoped = nullptr;
FatalHandler fatalHandler;

}  // namespace

Sink* setSink(Sink* s) {
  Sink* old = current.exchange(s ? s : &defaultSink);
  return old == &defaultSink ? nullptr : old;
}

Sink* sink() { return scoped ? scoped : current.load(); }

Sink* setScopeSink(Sink* s) { return std::exchange(scoped, s); }

Answer ask(const Prompt& p) { return sink()->ask(p); }

int message(const std::string& text, Icon icon, Buttons buttons, std::optional<std::string> caption,
            int defaultButton) {
  Prompt p;
  p.kind = Kind::Message;
  p.text = text;
  p.icon = icon;
  p.buttons = buttons;
  p.caption = std::move(caption);
  p.defaultButton = defaultButton;
  return ask(p).button;
}

QuietScope::QuietScope() : previous_(setScopeSink(this)) {}

QuietScope::~QuietScope() { setScopeSink(previous_); }

Answer QuietScope::ask(const Prompt& p) {
  swallowed_.push_back(p);
  if (p.kind == Kind::Message) return {p.defaultButton, {}};
  return {Cancel, p.initial};
}

FatalHandler setFatalHandler(FatalHandler handler) {
  FatalHandler old = std::move(fatalHandler);
  fatalHandler = std::move(handler);
  return old;
}

void fatal(const std::string& text) {
  if (fatalHandler) fatalHandler(text);
  // A handler that returns falls through to the default ending: fatal never returns.
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(nullptr);
  std::exit(255);
}

bool installScriptFromEnvironment() {
  const char* path = std::getenv("NOLK_PROMPT_SCRIPT");
  if (!path || !*path) return false;
  std::ifstream in(path);
  if (!in) return false;
  std::deque<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  static ScriptFileSink scripted(std::move(lines));
  setSink(&scripted);
  return true;
}

}  // namespace prompt
