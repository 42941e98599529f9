// Ledrix: writes a SAS program that reads the records Ravlo extracts from one dat: a comment with
// the translation of field names into unique SAS names, optionally the value-label formats (in the
// program or in a separate format-library file), a DATA step with LENGTH, INFILE, INPUT, LABEL and
// FORMAT, and PROC CONTENTS.
//
// Text from the set never ends a string or a comment early: a quote inside a quoted text is
// doubled, "*/" inside a comment is written "* /", names hold only letters, digits and '_', and a
// text that the macro processor would read (% or &) is never put between double quotes. Every
// format the program names is defined, with the type of the variables that use it.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "console.h"
#include "fundo2.h"
#include "fylo2.h"
#include "nolk32.h"
#include "sas.h"

using namespace console;

namespace {

NOLK_STRING_TABLE(kLedrixStrings, "ledrix",
                  {1025, "Ledrix, the SAS source writer of the Nolk survey data system."});

#define LEDRIX_USAGE                                             \
  "ledrix [options] [//] set-file dat-name output-directory\n" \
  "ledrix [options] /f [//] set-file dat-name output-file"
const char kUsage[] = "Usage:\n" LEDRIX_USAGE;

const char kHelp[] =
    "Ledrix writes a SAS program that reads the records of a dat extracted by Ravlo.\n"
    "\n" LEDRIX_USAGE "\n"
    "\n"
    "  /afile   log file (a name ending in + appends)\n"
    "  /b       value-label formats and the FORMAT statement\n"
    "  /l       formats in a separate format-library file, data set in a permanent library\n"
    "  /d       repeated-field names limited to 8 characters\n"
    "  /f       the third operand names the output file (its extension becomes .sas)\n"
    "  /n       no audit run at the end\n"
    "  /wflags  window: h hold, n shown normally, p paced, u no hold, b no window\n"
    "  //       ends the options\n"
    "\n"
    "Without /f the program is the directory's file named after the dat with the extension .sas.";

std::string commandLine(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
  return line;
}

std::string cstr(const char* p) { return p ? std::string(p) : std::string(); }

struct Ledrix {
  bool labels = false, library = false, limit = false, toFile = false, endRun = true;
  std::string setPath, datName, mainPath, libraryPath, dataPath, started;
  NolkSet* set = nullptr;
  NolkDat* dat = nullptr;
  int count = 0;
  std::vector<std::string> names;    // SAS name of each layout entry
  std::vector<bool> numeric;         // each layout entry
  std::map<std::pair<int32_t, bool>, int> formats;  // (value location, numeric) -> number
  std::set<std::pair<int32_t, bool>> defined;       // formats whose VALUE statement is written
  int counter = 1;

  int16_t field(int i) const { return NOLKIthLayOutFieldI(dat, int16_t(i)); }

  // Both to the console and to the file.
  void both(OutputFile& out, const std::string& text) {
    c_print("%s", text.c_str());
    out.write(text);
  }

  void header(OutputFile& out, const std::string& path) {
    out.print("/*\n * %s: ZORV NOLK output for SAS \n * Export from Set %s \n * %s */\n",
              sas::commentSafe(path).c_str(), sas::commentSafe(setPath).c_str(), started.c_str());
  }

  // A layout entry is numeric when its field is a key field whose codes of its occurrence are all
  // plain numbers (a key field without codes too), or a long or double field that is no key.
  bool isNumeric(int i) { return sas::numericField(dat, field(i), NOLKIthLayOutSubscript(dat, int16_t(i))); }

  int16_t implied(int i) const { return NOLKIthFieldImplied(dat, field(i)); }

  void translateNames(OutputFile& out) {
    out.write("/*\n");
    both(out, " * On output, fields will undergo the following translation:\n");
    both(out, " *       Original name         Translated name\n");
    both(out, " *       -------------         --------------\n");
    std::set<std::string> taken;  // upper case: names compare without regard to case
    int blanks = 0;
    for (int i = 0; i < count; ++i) {
      std::string shown = cstr(NOLKIthLayOutName(dat, int16_t(i), 1));
      std::string name = shown;
      std::size_t open = name.find('[');
      if (open != std::string::npos) {
        std::size_t close = name.find(']', open);
        std::string digits = name.substr(open + 1, close == std::string::npos ? std::string::npos
                                                                             : close - open - 1);
        std::string base = name.substr(0, open);
        if (limit) base = base.substr(0, std::size_t(std::max(0, 7 - int(digits.size()))));
        name = base + "_" + digits;
      }
      if (fundo2::upper(name) == "BLANK") {
        blanks = blanks % 99 + 1;
        name = "BLANK_" + std::to_string(blanks);
      }
      // Only letters, digits and '_' make a name that SAS reads as one word.
      for (char& c : name)
        if (!fundo2::isLetterOrDigit(c) && c != '_') c = '_';
      if (name.empty() || fundo2::isDigit(name[0])) name = "_" + name;
      if (taken.count(fundo2::upper(name))) {
        const std::string wanted = name;
        std::size_t at = wanted.rfind('_');
        bool found = false;
        for (char c = 'a'; c <= 'z' && !found; ++c) {
          std::string candidate = wanted;
          if (at != std::string::npos) candidate[at] = c;
          else candidate += c;
          if (!taken.count(fundo2::upper(candidate))) {
            name = candidate;
            found = true;
          }
        }
        if (!found) c_fatal("Unable to develop unique name for field %s.", wanted.c_str());
      }
      taken.insert(fundo2::upper(name));
      names.push_back(name);
      char line[128];
      std::snprintf(line, sizeof line, " *       %13.13s         %13.13s", shown.c_str(), name.c_str());
      both(out, sas::commentSafe(line) + "\n");
    }
    out.write(" */\n");
  }

  // The five stages of the statements: a starting line, then progress before each entry.
  struct Stage {
    const char* noun;
    std::time_t start;
    int step = 1;
    int n;
    Stage(const char* message, const char* noun, int n) : noun(noun), start(now()), n(n) {
      c_print(message, timeText(start).c_str());
      c_progress(0, 0, n, start, noun, nullptr);
    }
    void before(int i) {
      if (n > 0 && double(i) / n > step * 0.1) {
        ++step;
        c_progress(10, i, n, start, noun, nullptr);
      }
    }
  };

  int formatNumber(int32_t location, bool isNumber) {
    auto [it, added] = formats.try_emplace({location, isNumber}, counter);
    if (added) ++counter;
    return it->second;
  }

  OutputFile lib;  // the format library (/l): put in place with the program, or neither

  void valueDefinitions(OutputFile& main) {
    OutputFile* out = &main;
    if (library) {
      if (!lib.open(libraryPath)) c_fatal("\nunable to open %s\n", libraryPath.c_str());
      out = &lib;
      header(lib, libraryPath);
      lib.print("/* Note: DATA and INFILE statement for this library source code located in %s */\n",
                sas::commentSafe(mainPath).c_str());
      lib.write("LIBNAME LIBRARY 'd:\\directory';/* change d to the drive, and directory to\n"
                "                                  the directory you want to save the format\n"
                "                                  library in */\n"
                "PROC FORMAT DDNAME=LIBRARY;\n");
    } else {
      main.write("PROC FORMAT;\n");
    }
    out->print("                    /* Source file: %s */\n", sas::commentSafe(datName).c_str());
    Stage stage("\nStarting value label definitions output at %s", "fields", count);
    for (int i = 0; i < count; ++i) {
      stage.before(i);
      const int16_t f = field(i);
      if (!NOLKIthFieldKeyB(dat, f) || !NOLKIthFieldValuesExistB(dat, f)) continue;
      const std::pair<int32_t, bool> key{NOLKIthFieldValueLocation(dat, f), numeric[size_t(i)]};
      if (!defined.insert(key).second) continue;
      const bool isNumber = key.second;
      out->print(isNumber ? "   VALUE P%dL (default=40)\n" : "   VALUE $P%dL (default=40)\n",
                 formatNumber(key.first, isNumber));
      // The codes whole, as the value list holds them (the label cache keeps 15 characters).
      std::vector<std::pair<std::string, std::string>> values;
      NOLKIthFieldValueList(
          dat, f,
          [](void* context, int32_t, const char* code, const char* label) {
            static_cast<std::vector<std::pair<std::string, std::string>>*>(context)->emplace_back(code, label);
          },
          &values);
      for (auto& [value, label] : values) {
        if (label.empty()) continue;
        std::string valueText;
        if (isNumber) {
          if (fundo2::lstrblnk(value.c_str())) value.assign(value.size(), '.');
          // A value that is not a number stays a quoted text, never SAS code.
          bool bare = value.find_first_not_of('.') == std::string::npos || sas::isNumber(value.c_str());
          valueText = bare ? value : sas::quoted(value, '\'');
        } else {
          valueText = sas::quoted(value, '\'');
        }
        std::string form = sas::label(label, 36);
        const char* equals = isNumber && label.size() > 40 ? " =" : "=";
        out->print("       %s%s%s\n", valueText.c_str(), equals, form.c_str());
      }
      out->write(";\n");  // each VALUE statement ends with its own semicolon
    }
  }

  void dataStep(OutputFile& out) {
    if (library) {
      out.print("/* Note: library source code located in %s */\n", sas::commentSafe(libraryPath).c_str());
      out.write("LIBNAME LIBRARY 'd:\\directory';/* change d to the drive, and directory to\n"
                "                                  the directory you want to save the permanent\n"
                "                                  SAS database in.  It must be the same\n"
                "                                  as where the format library will be saved */\n"
                "\n\n"
                "DATA LIBRARY.???;/* change ??? to the name of the desired created SAS\n"
                "                    database */\n");
    } else {
      out.write("DATA IN;\n");
    }
    out.write("   LENGTH\n");
    {
      Stage stage("\nStarting length output at %s", "field length", count);
      bool listed = false;
      for (int i = 0; i < count; ++i) {
        stage.before(i);
        // Only numbers take a LENGTH here: a character variable gets its length from $CHARw. Three
        // bytes hold every value of three digits; anything wider or with a fraction takes 8.
        if (numeric[size_t(i)] && sas::storageLength(NOLKIthFieldLen(dat, field(i)), implied(i),
                                                     NOLKIthFieldType(dat, field(i)) == 3) > 3) {
          out.print("   %s\n", names[size_t(i)].c_str());
          listed = true;
        }
      }
      if (listed) out.write("   8\n");
      out.write("   DEFAULT=3;\n");
    }
    out.print("INFILE %s LRECL=%d PAD END=EOF;\n", sas::quoted(dataPath, '\'').c_str(), NOLKDatRecLen(dat));
    out.write("   INPUT\n");
    out.print("                    /* Source file: %s */\n", sas::commentSafe(datName).c_str());
    Stage stage("\nStarting format output at %s", "formats", count);
    std::string scaling;
    for (int i = 0; i < count; ++i) {
      stage.before(i);
      const int16_t start = NOLKIthLayOutStart(dat, int16_t(i)), len = NOLKIthFieldLen(dat, field(i));
      // Implied decimals: the w.d informat, or a scale after the INPUT, reads the engine's values.
      out.print("                    @%d %s %s\n", start, names[size_t(i)].c_str(),
                sas::informat(len, implied(i), numeric[size_t(i)]).c_str());
      const std::string scale = sas::scaleStatement(names[size_t(i)], implied(i), numeric[size_t(i)]);
      if (!scale.empty()) scaling += "   " + scale + "\n";
    }
    out.write(";\n");
    out.write(scaling);
  }

  void labelStatement(OutputFile& out) {
    out.write("LABEL\n");
    Stage stage("\nStarting field labels at %s", "field labels", count);
    for (int i = 0; i < count; ++i) {
      stage.before(i);
      std::string label = cstr(NOLKIthFieldLabel(dat, field(i)));
      out.print("   %s=%s\n", names[size_t(i)].c_str(), sas::label(label, 36).c_str());
    }
    out.write(";\n");
  }

  void formatStatement(OutputFile& out) {
    out.write("FORMAT\n");
    Stage stage("\nStarting value label associations output at %s", "associations", count);
    for (int i = 0; i < count; ++i) {
      stage.before(i);
      const int16_t f = field(i);
      if (!NOLKIthFieldValuesExistB(dat, f)) continue;
      const std::pair<int32_t, bool> key{NOLKIthFieldValueLocation(dat, f), numeric[size_t(i)]};
      // Only formats that a VALUE statement defines: naming any other stops the DATA step.
      if (!defined.count(key)) continue;
      out.print(key.second ? "                    %s P%dL.\n" : "                    %s $P%dL.\n",
                names[size_t(i)].c_str(), formatNumber(key.first, key.second));
    }
    out.write(";\n");
  }
};

std::string withExtension(const std::string& path, const char* nameSuffix, const char* ext) {
  fylo2::SplitPath parts = *fylo2::wfsplitpath(path.c_str());
  std::string name = std::string(parts.fname) + nameSuffix;
  std::snprintf(parts.fname, sizeof parts.fname, "%s", name.c_str());
  std::snprintf(parts.ext, sizeof parts.ext, "%s", ext);
  return fylo2::wfmakepath(&parts);
}

int ledrix(int argc, char** argv) {
  c_set_about(1025);
  c_set_help("ledrix.hlp");
  Ledrix run;
  for (int c; (c = fundo2::getopt(argc, argv, "x:a:w:lbdfn")) != -1;) {
    switch (c) {
      case 'a': c_open_log(fundo2::getopt_arg()); break;
      case 'b': run.labels = true; break;
      case 'd': run.limit = true; break;
      case 'f': run.toFile = true; break;
      case 'l': run.library = true; break;
      case 'n': run.endRun = false; break;
      case 'w': case 'x': break;
      default:
        c_help();
        return 0;
    }
  }
  const int at = fundo2::getopt_ind();
  if (argc - at < 3) c_fatal("Not enough parameters.\n%s\n", kUsage);
  run.setPath = std::string(argv[at]).substr(0, fylo2::kPathMax);
  run.datName = argv[at + 1];
  if (!fylo2::wfexists(run.setPath.c_str()))
    c_fatal("%s, the set, cannot be found.", run.setPath.c_str());

  // The program and the data file that Ravlo writes for the same destination.
  std::string destination = argv[at + 2];
  if (run.toFile) {
    run.dataPath = destination;
    run.mainPath = withExtension(destination, "", ".sas");
  } else {
    if (destination.empty() || destination.back() != '/') destination += '/';
    fylo2::SplitPath parts = *fylo2::wfsplitpath(destination.c_str());
    std::snprintf(parts.fname, sizeof parts.fname, "%s",
                  fylo2::wfsplitpath(run.datName.c_str())->fname);
    std::snprintf(parts.ext, sizeof parts.ext, ".dat");
    run.dataPath = fylo2::wfmakepath(&parts);
    run.mainPath = withExtension(run.dataPath, "", ".sas");
  }
  run.libraryPath = withExtension(run.mainPath, "f", ".sas");
  // Ravlo may be writing the data file at this very moment: never write over it.
  if (run.mainPath == run.dataPath || (run.library && run.labels && run.libraryPath == run.dataPath))
    c_fatal("\n%s is the data file of this extraction: the SAS program needs another name.\n",
            run.dataPath.c_str());

  run.set = NOLKOpen(run.setPath.c_str(), "SrFrIrArMr", 10, 10);
  if (!run.set) c_fatal("%s, the set, cannot be opened.\n", run.setPath.c_str());

  const std::time_t clock = now();
  run.started = timeText(clock);
  c_print("NOLK Forgekit Version %1d.%02d\n", 2, 0);
  c_print("Start %s: %s", argv[0], run.started.c_str());
  c_print("Command line: %s\n", commandLine(argc, argv).c_str());
  c_print("Extracting the contents of set %s\n", run.setPath.c_str());
  c_print("into SAS source code for set file %s.\n", run.datName.c_str());
  c_print("Main output file is %s.\n", run.mainPath.c_str());

  OutputFile out;
  if (!out.open(run.mainPath)) c_fatal("\nunable to open %s\n", run.mainPath.c_str());
  run.dat = NOLKDatOpen(run.set, run.datName.c_str());
  if (!run.dat) c_fatal("Unable to open %s\n", run.datName.c_str());
  c_print("Extracting: labels: %s, as library: %s, limit field length: %s \n",
          run.labels ? "Yes" : "No", run.library ? "Yes" : "No", run.limit ? "Yes" : "No");

  run.count = int(std::min<int32_t>(NOLKLayOutCount(run.dat), INT16_MAX));
  for (int i = 0; i < run.count; ++i) run.numeric.push_back(run.isNumeric(i));

  run.header(out, run.mainPath);
  run.translateNames(out);
  out.write("OPTIONS COMPRESS='YES';\n");
  if (run.labels) run.valueDefinitions(out);
  run.dataStep(out);
  run.labelStatement(out);
  if (run.labels) run.formatStatement(out);
  out.write("PROC CONTENTS DATA=IN;\n");

  c_set_caption("Extract complete.");
  NOLKDatClose(run.dat);
  const bool withLibrary = run.lib.isOpen();
  const bool written = withLibrary ? commitTogether({&out, &run.lib}) : out.commit();
  if (!written) {
    // Which file could not be written, and why (a full disk says so).
    const OutputFile& failed = withLibrary && run.lib.error() && !out.error() ? run.lib : out;
    const std::string path = failed.target().empty() ? run.mainPath : failed.target();
    c_fatal("\nunable to write %s: %s\n", path.c_str(), failed.cause().c_str());
  }
  NOLKClose(run.set);
  c_print("\nCompleted: %s\n", timeText(now()).c_str());
  if (run.endRun) c_end_run(0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  static const Program program{"ledrix", &kLedrixStrings, kHelp, ledrix};
  return runUtility(program, argc, argv);
}
