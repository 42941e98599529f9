// The server's configuration (web.conf, JSON): where it listens, its bounds, the accounts file and
// the published sets with their disclosure rules. Read once at start; a configuration that does
// not read is refused with the reason, never half taken.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sdc.h"

namespace web {

struct SetRules {
  sdc::Rules sdc;
  std::set<std::string> notTabulable;                   // upper case
  std::set<std::pair<std::string, std::string>> notCrossed;  // upper case, both orders
  int32_t maxDimensions = 3;
  int64_t maxCells = 5000;
  double maxCv = 0;
  std::string cvAction = "flag";
  bool extracts = false, listing = false, freeSelection = false;
};

struct Design {
  std::string path, dat;  // dat empty: any
};

struct PublishedSet {
  std::string id, path, label;
  bool restricted = false;
  std::vector<std::string> users;  // who may open it when restricted (empty: any account)
  std::map<std::string, Design> designs;
  SetRules rules;
};

struct Bounds {
  int32_t requestSeconds = 10;
  int64_t maxCells = 20000;
  size_t maxBodyBytes = 65536;
  int32_t readTimeoutSeconds = 5;
  int32_t maxJobs = 64;
  int64_t memoryMb = 1024;
  int64_t extractRecords = 1000000;
};

struct Config {
  std::string listen = "127.0.0.1";
  int port = 8080;
  std::string accounts;
  int workers = 8;
  int tableThreads = 2;
  int tableBuilders = 4;  // tables of one set built at once
  bool secureCookies = false;
  Bounds bounds;
  std::vector<PublishedSet> sets;
};

// Throws std::runtime_error naming what is wrong. Relative paths are taken from `base` (the
// configuration file's folder).
Config parseConfig(const std::string& text, const std::string& base);
Config readConfig(const std::string& path);

std::string upper(std::string s);

}  // namespace web
