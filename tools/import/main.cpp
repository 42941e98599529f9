// nolkimport <file> <new set folder> [--dat NAME] [--weight FIELD] [--labels DICT.csv]
//            [--formats CATALOG.sas7bcat] [--design DESIGN.dsn] [--max-codes N] [--key FIELD]... [--threads N] [--replace]
// Makes a set from an SPSS, Stata, SAS or CSV file; prints the set file's path and the notes of
// what the set holds otherwise than the file did. Exit status 0 when the set is made, 1 when not,
// 2 for a wrong command line.
#include <cstdio>
#include <cstring>
#include <string>

#include "importer.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: nolkimport <file> <new set folder> [--dat NAME] [--weight FIELD] [--labels DICT.csv]\n"
               "                  [--formats CATALOG.sas7bcat] [--design DESIGN.dsn] [--max-codes N] [--key FIELD]... [--threads N] [--replace]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> operands;
  nolkimport::ImportOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (a == "--replace") {
      options.replace = true;
    } else if (a == "--dat") {
      if (!value(options.dat)) return usage();
    } else if (a == "--weight") {
      if (!value(options.weight)) return usage();
    } else if (a == "--labels") {
      if (!value(options.labels)) return usage();
    } else if (a == "--formats") {
      if (!value(options.catalog)) return usage();
    } else if (a == "--design") {
      if (!value(options.design)) return usage();
    } else if (a == "--key") {
      std::string name;
      if (!value(name) || name.empty()) return usage();
      options.keys.push_back(name);
    } else if (a == "--threads") {
      std::string n;
      if (!value(n) || n.empty() || n.size() > 2 || n.find_first_not_of("0123456789") != std::string::npos)
        return usage();
      options.threads = std::stoi(n);
    } else if (a == "--max-codes") {
      std::string n;
      if (!value(n) || n.empty() || n.size() > 5 || n.find_first_not_of("0123456789") != std::string::npos)
        return usage();
      options.maxCodes = std::stoi(n);
    } else if (a.rfind("--", 0) == 0 && a != "--") {
      std::fprintf(stderr, "nolkimport: unknown option %s\n", a.c_str());
      return usage();
    } else {
      operands.push_back(a);
    }
  }
  if (operands.size() != 2) return usage();
  nolkimport::ImportResult r = nolkimport::importFile(operands[0], operands[1], options);
  if (!r.ok) {
    std::fprintf(stderr, "nolkimport: %s\n", r.error.c_str());
    return 1;
  }
  std::printf("%s\n", r.setPath.c_str());
  std::printf("%lld records, %zu fields in dat %s\n", static_cast<long long>(r.records), r.fields.size(),
              r.datName.c_str());
  for (const std::string& n : r.notes) std::printf("%s\n", n.c_str());
  return 0;
}
