// The routes of nolkweb (web/README.md lists them with their answers): one service per route, each
// checking its own parameters. Long work runs as jobs on a pool of the API's own threads, bounded
// in number and time; finished tables are cached by request, since sets never change under the
// server.
#pragma once

#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "accounts.h"
#include "config.h"
#include "server.h"
#include "sets.h"
#include "tables.h"

namespace web {

// A finished table and its JSON text, shared by the cache and the jobs that answered with it.
struct Finished {
  nlohmann::json table;
  std::string text;
};

struct Job {
  std::string id, session, setId, dat;
  Progress progress;
  std::string state = "queued";  // queued, running, done, failed, cancelled
  std::shared_ptr<const Finished> table;  // shared with the cache
  nlohmann::json error;
  std::string extract;  // an extract's file
  std::chrono::steady_clock::time_point ended;
  std::condition_variable changed;  // with the API's jobs lock: the job ended
};

class Api {
 public:
  Api(const Config& config, Library& library, Accounts& accounts, Sessions& sessions);
  ~Api();
  void install(HttpServer& server);

 private:
  // Services.
  nlohmann::json session(Call& c);
  nlohmann::json login(Call& c);
  nlohmann::json logout(Call& c);
  nlohmann::json catalogue(Call& c);
  nlohmann::json setInfo(Call& c);
  nlohmann::json outline(Call& c);
  nlohmann::json document(Call& c);
  nlohmann::json search(Call& c);
  nlohmann::json fields(Call& c);
  nlohmann::json codes(Call& c);
  nlohmann::json table(Call& c);
  nlohmann::json jobGet(Call& c);
  nlohmann::json jobCancel(Call& c);
  nlohmann::json extract(Call& c);
  void download(Call& c, const std::string& format);
  void extractDownload(Call& c);

  // The set of a request, checked against the caller's account.
  OpenSet& setFor(Call& c, const std::string& id);
  bool allowed(const OpenSet& s, const Session& session) const;
  std::shared_ptr<Job> jobFor(Call& c, const std::string& id);
  nlohmann::json jobJson(const Job& j);
  void work();

  const Config& config_;
  Library& library_;
  Accounts& accounts_;
  Sessions& sessions_;
  HttpServer* server_ = nullptr;

  std::mutex jobsLock_;
  std::condition_variable jobsChanged_;
  std::map<std::string, std::shared_ptr<Job>> jobs_;
  std::deque<std::pair<std::shared_ptr<Job>, TableRequest>> queue_;
  std::vector<std::thread> workers_;
  bool ending_ = false;
  int active_ = 0;                      // jobs queued or running
  std::deque<std::string> endedOrder_;  // ended jobs, oldest first
  void ended(const std::shared_ptr<Job>& job);  // jobsLock_ held
  // The tables ended jobs hold, each counted once however many jobs share it, and their bytes.
  std::unordered_map<const Finished*, size_t> keptTables_;
  size_t keptBytes_ = 0;
  void forget(const Job& job);  // jobsLock_ held: the job leaves jobs_

  // Finished answers by set and request, least recently used dropped first past the memory bound.
  std::mutex cacheLock_;
  std::list<std::pair<std::string, std::shared_ptr<const Finished>>> lru_;
  std::unordered_map<std::string, decltype(lru_)::iterator> cache_;
  std::map<std::string, size_t> cacheSizes_;
  size_t cacheBytes_ = 0;
  std::shared_ptr<const Finished> cached(const std::string& key);
  void remember(const std::string& key, const std::shared_ptr<const Finished>& table);
  // A done job's answer written straight from the table's text.
  void answerDone(Call& c, const Job& j);
};

}  // namespace web
