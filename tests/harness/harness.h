// The shared test harness: temporary directories that remove themselves, the scripted prompt sink,
// message expectations by string id, fatal endings as exceptions, and CR LF text helpers.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "fundo2.h"
#include "prompt.h"

namespace harness {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  bool empty() const;
  std::vector<std::string> names() const;  // entries, sorted

 private:
  fs::path path_;
};

// Points TMPDIR at a private directory for the life of the object, so a test can check that
// nothing was left behind.
class PrivateTmpdir {
 public:
  PrivateTmpdir();
  ~PrivateTmpdir();
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string old_;
  bool had_ = false;
};

// Files of this process may grow to at most `bytes` for the life of the object (a write beyond
// fails as on a full disk, without the signal that would end the process), however the test ends.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(long long bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  unsigned long long old_ = 0;
  void (*previous_)(int) = nullptr;
};

// Gives `variable` the value `value` for the life of the object and then its old value back, however
// the test ends (a failed ASSERT returns early), so a failing test leaves no global state behind.
template <class T>
class Override {
 public:
  Override(T& variable, T value) : variable_(variable), old_(variable) { variable_ = value; }
  ~Override() { variable_ = old_; }
  Override(const Override&) = delete;
  Override& operator=(const Override&) = delete;

 private:
  T& variable_;
  T old_;
};

// Records every prompt and answers from its script, in order. A prompt that was not scripted fails
// the test (message boxes with only OK are answered OK without a script when allowUnscriptedOk).
class ScriptedSink : public prompt::Sink {
 public:
  ScriptedSink();
  ~ScriptedSink() override;
  prompt::Answer ask(const prompt::Prompt& p) override;

  ScriptedSink& answer(int button, std::string text = {});
  std::vector<prompt::Prompt> prompts;
  bool allowUnscriptedOk = true;
  std::size_t pending() const { return script_.size(); }
  std::string lastText() const { return prompts.empty() ? std::string() : prompts.back().text; }
  void clear() { prompts.clear(); }

 private:
  std::deque<prompt::Answer> script_;
  prompt::Sink* previous_;
};

// Checks that the recorded prompt at `index` (default: the last) came from string `id` of `module`
// and reads `text`.
::testing::AssertionResult hasMessage(const ScriptedSink& sink, fundo2::Instance module, int id,
                                      const std::string& text, int index = -1);

// Text helpers: "a\nb\n" -> "a\r\nb\r\n", and whole files as bytes.
std::string crlf(const std::string& text);
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// Runs a program (an argument vector, no shell) and returns what it wrote to standard output; its
// exit status goes to `status` (-1 when it did not exit).
std::string runProgram(const std::vector<std::string>& argv, int* status = nullptr);

// A bound for a test that times how soon a stop is honoured: `ms` on a quiet machine, widened with
// the machine's load per core (over the last minute, or the tasks running now where more: twice
// `ms` at one task a core, at most four times), so a build machine busy with other tests does not
// fail a stop that was honoured.
double loadedBound(double ms);

// Sets the process's character classes (LC_CTYPE) to those of a single-byte Latin-1 locale, built
// once per process with localedef, and puts the old ones back; ok() is false where the machine
// cannot build it. Under it the C library's tolower maps 0xC4 to 0xE4, as a user's locale would.
class Latin1Ctype {
 public:
  Latin1Ctype();
  ~Latin1Ctype();
  Latin1Ctype(const Latin1Ctype&) = delete;
  Latin1Ctype& operator=(const Latin1Ctype&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string old_;
  bool ok_ = false;
};

}  // namespace harness

// Expects `statement` to end in a fatal message whose text contains `text` (the harness makes the
// fatal ending throw prompt::FatalError in tests).
#define EXPECT_FATAL(statement, expected_text)                                                   \
  do {                                                                                  \
    bool fatal_seen_ = false;                                                           \
    try {                                                                               \
      statement;                                                                        \
    } catch (const prompt::FatalError& e) {                                             \
      fatal_seen_ = true;                                                               \
      EXPECT_NE(e.text.find(expected_text), std::string::npos) << "fatal text: " << e.text;      \
    }                                                                                   \
    EXPECT_TRUE(fatal_seen_) << "expected a fatal message: " << (expected_text);                 \
  } while (0)
