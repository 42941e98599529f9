// The statistical files of an export: an SPSS system file (.sav, or compressed .zsav), a Stata file
// (.dta, format 118) or a SAS transport file (.xpt, version 8, or version 5 on request), written by
// ReadStat as the records stream, one file for the fields of one export window. Each record's
// values are those the Exp control hands with a record (RecordLine): numbers with their implied
// decimals applied, written exactly; texts without trailing blanks, in the set's code page.
//
// What callers may rely on:
// - Variable names follow the program files' rules (VariableNames), within the format's length
//   and away from its reserved words; every rename is one of `notes()`.
// - Field labels, value labels where the format holds them (Stata: whole-number codes only; a SAS
//   transport file: none), the set's and dat's labels as the file label, each cut at a letter
//   when the format holds fewer bytes; whatever is cut or left out is one of `notes()`.
// - A number is a double with its field's display width and decimals, read from the record as a
//   table reads it; a blank is the format's system missing, and so is a text in a numeric field
//   that is no number, or a number larger than the format holds (each noted once per field).
//   The field's missing code is the format's missing value: SPSS user-missing (a text code of at
//   most 8 bytes too), Stata .a and SAS .A, labelled as the code is.
// - Texts are strings of the room their longest value needs, in UTF-8 (Windows-1252 in a version 5
//   transport file); a NUL inside a text is written as a blank.
// - The first exported weight field is the SPSS file's weight.
// - The file is written under a temporary name and put in place by `commit` (or handed to the
//   group): a stopped or failed export leaves the target as it was, and a full disk says so.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "writers.h"

namespace exportfiles {
class FileGroup;
}

namespace statfiles {

enum class Format { Sav, Zsav, Dta, Xpt, Xpt5 };

// ".sav", ".zsav", ".dta", ".xpt" (either version of transport file).
const char* Extension(Format format);
// What a user calls the file: "SPSS system file", "Stata file", ...
const char* FormatName(Format format);

class Writer {
 public:
  explicit Writer(Format format);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Describes the file for the window's fields (numeric as its FINCol says) and `rows` records to
  // come; false (error() says why) when the file cannot be begun.
  bool begin(const std::string& path, const nolkascx::ExportWindow& window, int64_t rows,
             exportfiles::FileGroup* group = nullptr);
  // The same in two steps: the file described (its notes known, nothing written), then begun for
  // `rows` records once they are counted.
  bool prepare(const std::string& path, const nolkascx::ExportWindow& window);
  bool start(int64_t rows, exportfiles::FileGroup* group = nullptr);
  // One more sentence for notes(), said by the caller (how the file joins the export's others).
  void note(const std::string& text);
  // One record's values, one per field; false (error() names the field and the record) when the
  // record cannot be written.
  bool row(const std::vector<std::string>& values);
  // The same from the record as the dat holds it (its first `length` bytes), each number read from
  // its columns as every table reads it (fundo2::fieldNumber): what the export run writes. The
  // record is copied; its values are read and written by threads of the writer's own while the
  // caller goes on, so a failure may come with a later record or with commit (error() still names
  // the field and the record that failed). notes() is complete after commit.
  bool record(const char* text, size_t length);
  // Ends the file and puts it in place (or in its group); false when the records written are not
  // the `rows` begun with, or a write failed.
  bool commit();
  // Drops the file; the target keeps what it held.
  void discard();

  const std::string& error() const;
  // What the file could not keep as the set has it, one sentence each.
  const std::vector<std::string>& notes() const;
  const std::string& path() const;
  const char* formatName() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace statfiles
