// The request handler's services: session and login, tables as jobs, and the wiring of every
// route. The catalogue's services are in catalogue.cpp, downloads in downloads.cpp.
#include "api.h"

#include "errors.h"
#include "params.h"

namespace web {

using nlohmann::json;

// The pool size is clamped to at least 2 workers and at most the larger of 8 and `tableBuilders`.
// For example, workers 4 and tableBuilders 3 gives min(4, 8) = 4 threads. Workers 1 gives 2
// threads. Workers 20 and tableBuilders 12 gives 12 threads.
Api::Api(const Config& config, Library& library, Accounts& accounts, Sessions& sessions)
    : config_(config), library_(library), accounts_(accounts), sessions_(sessions) {
  // Each set builds up to `table_builders` tables at once; workers enough for them keep the queue
  // moving, while a cached or refused request is answered at once on the HTTP thread.
  const int n = std::max(2, std::min(config.workers, std::max(8, config.tableBuilders)));
  for (int i = 0; i < n; ++i) workers_.emplace_back([this] { work(); });
}

// Shutdown sets `ending_` and flags every job's cancel under the lock, then wakes all workers and
// joins them. A worker that is waiting returns at once, so queued requests are never built. A
// running build is left to notice its cancel flag.
Api::~Api() {
  {
    std::lock_guard<std::mutex> g(jobsLock_);
    ending_ = true;
    for (auto& [id, j] : jobs_) j->progress.cancel = true;
  }
  jobsChanged_.notify_all();
  for (auto& t : workers_) t.join();
}

namespace {

// Only these three states end a job; "queued" and "running" are the states a waiter keeps waiting
// through.
bool terminal(const std::string& state) { return state == "done" || state == "failed" || state == "cancelled"; }

}  // namespace

// An unrestricted set is open to anyone, including a session with no user. A restricted set needs
// a logged-in user. An empty user list admits every logged-in user; otherwise the user must be
// named in it.
bool Api::allowed(const OpenSet& s, const Session& session) const {
  if (!s.published.restricted) return true;
  if (session.user.empty()) return false;
  if (s.published.users.empty()) return true;
  for (const std::string& u : s.published.users)
    if (u == session.user) return true;
  return false;
}

// An unknown id gives 404. A refused set gives 401 when no one is logged in and 403 when the
// logged-in account is not admitted, so the client can tell whether logging in would help.
OpenSet& Api::setFor(Call& c, const std::string& id) {
  OpenSet* s = library_.find(id);
  if (!s) throw notFound("There is no set \"" + id + "\".");
  if (!allowed(*s, c.session)) {
    if (c.session.user.empty())
      throw ApiError(401, "login_required", "The set \"" + s->published.id + "\" is restricted: log in to open it.");
    throw ApiError(403, "forbidden", "The account " + c.session.user + " may not open the set \"" + s->published.id + "\".");
  }
  return *s;
}

json Api::session(Call& c) {
  return {{"user", c.session.user.empty() ? json(nullptr) : json(c.session.user)}, {"csrf", c.session.csrf}};
}

json Api::login(Call& c) {
  const json body = bodyOf(c.req);
  if (!body.is_object() || !body.contains("user") || !body.contains("password") || !body["user"].is_string() ||
      !body["password"].is_string())
    throw badRequest("A login needs \"user\" and \"password\".");
  const std::string user = body["user"].get<std::string>(), password = body["password"].get<std::string>();
  // Overlong credentials get the same 401 as wrong ones, before the lockout check, and are not
  // recorded as a failed attempt.
  if (user.size() > 64 || password.size() > 1024) throw ApiError(401, "login_required", "Wrong user name or password.");
  const std::string address = c.req.remote_addr;
  // A nonzero wait from `sessions_` is the lockout in minutes. It is checked before `verify`, so a
  // locked-out user and address pair is never verified.
  if (int minutes = sessions_.wait(user, address))
    throw ApiError(429, "too_many",
                   "Too many failed logins; try again in " + std::to_string(minutes) + " minute" + (minutes == 1 ? "" : "s") + ".");
  if (!accounts_.verify(user, password)) {
    sessions_.failed(user, address);
    throw ApiError(401, "login_required", "Wrong user name or password.");
  }
  sessions_.succeeded(user, address);
  // A new id at login, so an id planted before it is worth nothing after.
  sessions_.drop(c.session.id);
  // The new session carries the user and a fresh CSRF token, which the client must take from this
  // answer.
  Session s = sessions_.create(user);
  server_->setCookie(c.res, s);
  return {{"user", user}, {"csrf", s.csrf}};
}

json Api::logout(Call& c) {
  sessions_.drop(c.session.id);
  // Logging out replaces the session with a fresh anonymous one rather than leaving the client
  // without a cookie.
  Session s = sessions_.create();
  server_->setCookie(c.res, s);
  return {{"user", nullptr}, {"csrf", s.csrf}};
}

std::shared_ptr<const Finished> Api::cached(const std::string& key) {
  std::lock_guard<std::mutex> g(cacheLock_);
  auto it = cache_.find(key);
  if (it == cache_.end()) return nullptr;
  // A hit is moved to the front of `lru_`, so eviction at the back takes the least recently used
  // table.
  lru_.splice(lru_.begin(), lru_, it->second);
  return it->second->second;
}

void Api::remember(const std::string& key, const std::shared_ptr<const Finished>& value) {
  // A parsed JSON value takes several times its text in memory.
  const size_t bytes = key.size() + value->text.size() * 5;
  // The cache may hold a quarter of `memoryMb`; for example, 512 MB allows 134217728 bytes.
  const size_t most = size_t(config_.bounds.memoryMb) * 1024 * 1024 / 4;
  std::lock_guard<std::mutex> g(cacheLock_);
  // A key already cached is kept as it is, and an entry larger than the whole bound is never
  // stored.
  if (cache_.count(key) || bytes > most) return;
  lru_.emplace_front(key, value);
  cache_[key] = lru_.begin();
  cacheSizes_[key] = bytes;
  cacheBytes_ += bytes;
  while (cacheBytes_ > most && !lru_.empty()) {
    // `k` refers into the back node, so both maps are erased before `pop_back` frees that string.
    const std::string& k = lru_.back().first;
    cacheBytes_ -= cacheSizes_[k];
    cacheSizes_.erase(k);
    cache_.erase(k);
    lru_.pop_back();
  }
}

// Callers hold `jobsLock_`, since `state`, `table` and `error` are written by workers under it.
json Api::jobJson(const Job& j) {
  json out = {{"job", j.id}, {"state", j.state}, {"done", j.progress.done.load()}, {"cells", j.progress.cells.load()}};
  if (j.state == "done" && j.table) out["table"] = j.table->table;
  if (j.state == "failed" || j.state == "cancelled") out["error"] = j.error;
  return out;
}

namespace {
// What a finished table takes in memory: its text and, several times that, its parsed value.
size_t bytesOf(const Finished& f) { return f.text.size() * 6; }
}  // namespace

// An ended job is kept for its downloads for ten minutes, and the oldest go first past a bound of
// jobs and of the memory their tables take (a quarter of the server's), so the jobs a server keeps
// never grow with its traffic.
void Api::ended(const std::shared_ptr<Job>& job) {
  // Runs with `jobsLock_` held. `keptTables_` counts the jobs sharing one `Finished`, so a cached
  // table served to many jobs adds its bytes only once.
  job->ended = std::chrono::steady_clock::now();
  endedOrder_.push_back(job->id);
  if (job->table && keptTables_[job->table.get()]++ == 0) keptBytes_ += bytesOf(*job->table);
  const size_t most = size_t(config_.bounds.maxJobs) * 64;
  const size_t mostBytes = size_t(config_.bounds.memoryMb) * 1024 * 1024 / 4;
  // The oldest ended id is examined each time. Ids whose job is already gone are dropped. Trimming
  // stops at the first live job that is recent, with the count within 64 × `maxJobs` (256 for
  // maxJobs 4) and the bytes within bound.
  while (!endedOrder_.empty()) {
    auto it = jobs_.find(endedOrder_.front());
    const bool old = it != jobs_.end() && job->ended - it->second->ended > std::chrono::minutes(10);
    if (it != jobs_.end() && !old && endedOrder_.size() <= most && keptBytes_ <= mostBytes) break;
    if (it != jobs_.end()) {
      forget(*it->second);
      jobs_.erase(it);
    }
    endedOrder_.pop_front();
  }
}

// Bytes are released only when the last job holding that table is forgotten.
void Api::forget(const Job& job) {
  if (!job.table) return;
  auto k = keptTables_.find(job.table.get());
  if (k == keptTables_.end() || --k->second > 0) return;
  keptBytes_ -= bytesOf(*job.table);
  keptTables_.erase(k);
}

void Api::work() {
  for (;;) {
    std::shared_ptr<Job> job;
    TableRequest request;
    {
      std::unique_lock<std::mutex> g(jobsLock_);
      jobsChanged_.wait(g, [&] { return ending_ || !queue_.empty(); });
      if (ending_) return;
      job = queue_.front().first;
      request = std::move(queue_.front().second);
      queue_.pop_front();
      // A job cancelled while queued was already ended and uncounted from `active_` by
      // `jobCancel`, so it is simply dropped.
      if (job->state != "queued") continue;  // cancelled while waiting
      job->state = "running";
    }
    std::shared_ptr<const Finished> table;
    json error;
    int status = 0;
    try {
      // The set is looked up again on the worker, since it may no longer be in the library when
      // the job starts.
      OpenSet* s = library_.find(job->setId);
      if (!s) throw notFound("There is no set \"" + job->setId + "\".");
      auto f = std::make_shared<Finished>();
      f->table = buildTable(library_, *s, request, config_.bounds.maxCells, job->progress);
      // Text is serialized once here, with invalid UTF-8 replaced, so `answerDone` and the cache
      // reuse it without dumping again.
      f->text = f->table.dump(-1, ' ', false, json::error_handler_t::replace);
      table = f;
      // The key is the set id and the canonical request joined by a newline, the same key `table`
      // looks up.
      remember(s->published.id + "\n" + canonical(request), table);
    } catch (const ApiError& e) {
      status = e.status;
      error = {{"code", e.code}, {"message", e.what()}, {"status", e.status}};
    } catch (const std::bad_alloc&) {
      status = 503;
      error = {{"code", "busy"}, {"message", "The server has no memory left for this table."}, {"status", 503}};
    } catch (const std::exception& e) {
      status = 500;
      error = {{"code", "internal"}, {"message", std::string("The table failed: ") + e.what()}, {"status", 500}};
    }
    {
      std::lock_guard<std::mutex> g(jobsLock_);
      if (status == 0) {
        job->state = "done";
        job->table = std::move(table);
      } else {
        // An `ApiError` with status 409 ends the job as cancelled; every other error ends it as
        // failed.
        job->state = status == 409 ? "cancelled" : "failed";
        job->error = std::move(error);
      }
      --active_;
      ended(job);
    }
    // Notified after the lock is released; waiters in `table` and `jobCancel` wait on `changed`
    // with `jobsLock_`.
    job->changed.notify_all();
  }
}

json Api::table(Call& c) {
  OpenSet& s = setFor(c, c.req.matches[1]);
  const json body = bodyOf(c.req);
  int32_t waitMs = 2000;
  if (body.is_object() && body.contains("wait_ms")) {
    const json& w = body["wait_ms"];
    if (!w.is_number_integer() || w.get<int64_t>() < 0 || w.get<int64_t>() > 10000)
      throw badRequest("\"wait_ms\" must be a whole number from 0 to 10000.");
    // Without `wait_ms` the request blocks for up to 2000 ms before answering 202.
    waitMs = w.get<int32_t>();
  }
  const TableRequest request = readTableRequest(body);
  auto job = std::make_shared<Job>();
  job->id = "j" + randomToken().substr(0, 24);
  job->session = c.session.id;
  job->setId = s.published.id;
  job->dat = request.dat;
  job->progress.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(config_.bounds.requestSeconds);
  // A cache hit becomes a finished job at once, without the queue and without counting against
  // `active_`.
  if (auto hit = cached(s.published.id + "\n" + canonical(request))) {
    job->state = "done";
    job->table = hit;
    const json& t = hit->table;
    // Progress is reported as the table's cell count; for example, 10 rows, 3 columns and 2 pages
    // gives 60.
    job->progress.done = job->progress.cells = int32_t(t["rows"].size() * t["columns"].size() * t["pages"].size());
    {
      std::lock_guard<std::mutex> g(jobsLock_);
      jobs_[job->id] = job;
      ended(job);
    }
    answerDone(c, *job);
    return json();
  }
  std::unique_lock<std::mutex> g(jobsLock_);
  // `active_` counts queued and running jobs together, so the bound limits both the queue and the
  // builds.
  if (active_ >= config_.bounds.maxJobs)
    throw ApiError(429, "too_many", "The server is building as many tables as it can; try again in a moment.");
  ++active_;
  jobs_[job->id] = job;
  queue_.emplace_back(job, request);
  jobsChanged_.notify_one();
  // `wait_for` releases `jobsLock_` while waiting, so workers can take and finish this job
  // meanwhile.
  job->changed.wait_for(g, std::chrono::milliseconds(waitMs), [&] { return terminal(job->state); });
  if (job->state == "failed") {
    const json& e = job->error;
    // A failure is answered with the stored status, code and message, as though the build had
    // thrown here.
    throw ApiError(e.value("status", 500), e.value("code", "internal"), e.value("message", ""));
  }
  // An unfinished job answers 202 with its progress; a cancelled one answers with its error and
  // the default status.
  if (!terminal(job->state)) c.res.status = 202;
  if (job->state == "done") {
    answerDone(c, *job);
    return json();
  }
  return jobJson(*job);
}

// The cached `text` is spliced in as raw JSON, so a large table is not parsed or serialized again.
void Api::answerDone(Call& c, const Job& j) {
  std::string out = "{\"job\":\"" + j.id + "\",\"state\":\"done\",\"done\":" + std::to_string(j.progress.done.load()) +
                    ",\"cells\":" + std::to_string(j.progress.cells.load()) + ",\"table\":";
  out += j.table->text;
  out += "}";
  c.res.set_content(out, "application/json");
}

// The returned `shared_ptr` keeps the job alive even if `ended` evicts it from `jobs_` afterwards.
std::shared_ptr<Job> Api::jobFor(Call& c, const std::string& id) {
  std::lock_guard<std::mutex> g(jobsLock_);
  auto it = jobs_.find(id);
  // Another session's job is as unknown as a job that never was.
  if (it == jobs_.end() || it->second->session != c.session.id) throw notFound("There is no job \"" + id + "\".");
  return it->second;
}

json Api::jobGet(Call& c) {
  auto job = jobFor(c, c.req.matches[1]);
  std::lock_guard<std::mutex> g(jobsLock_);
  return jobJson(*job);
}

json Api::jobCancel(Call& c) {
  auto job = jobFor(c, c.req.matches[1]);
  {
    std::lock_guard<std::mutex> g(jobsLock_);
    // A queued job ends here, but a running one is only flagged; its worker ends it.
    if (!terminal(job->state)) {
      job->progress.cancel = true;
      if (job->state == "queued") {
        job->state = "cancelled";
        job->error = {{"code", "cancelled"}, {"message", "The table was cancelled."}};
        --active_;
        ended(job);
      }
    }
  }
  // A running build stops at its next cell or count; wait briefly so the answer says so.
  std::unique_lock<std::mutex> g(jobsLock_);
  job->changed.wait_for(g, std::chrono::milliseconds(500), [&] { return terminal(job->state); });
  json out = jobJson(*job);
  // "cancelling" tells the client the flag is set but the build had not stopped within 500 ms.
  if (!terminal(job->state)) out["state"] = "cancelling";
  return out;
}

void Api::install(HttpServer& server) {
  // `login` and `logout` use `server_` to set cookies, so `install` must run before any request is
  // served.
  server_ = &server;
  server.get("/api/session", [this](Call& c) { return session(c); });
  server.post("/api/login", [this](Call& c) { return login(c); });
  server.post("/api/logout", [this](Call& c) { return logout(c); });
  server.get("/api/catalogue", [this](Call& c) { return catalogue(c); });
  server.get(R"(/api/sets/([^/]+))", [this](Call& c) { return setInfo(c); });
  server.get(R"(/api/sets/([^/]+)/outline)", [this](Call& c) { return outline(c); });
  server.get(R"(/api/sets/([^/]+)/documents/([0-9]{1,5}))", [this](Call& c) { return document(c); });
  server.get(R"(/api/sets/([^/]+)/search)", [this](Call& c) { return search(c); });
  server.get(R"(/api/sets/([^/]+)/dats/([^/]+)/fields)", [this](Call& c) { return fields(c); });
  server.get(R"(/api/sets/([^/]+)/dats/([^/]+)/fields/([^/]+)/codes)", [this](Call& c) { return codes(c); });
  server.post(R"(/api/sets/([^/]+)/tables)", [this](Call& c) { return table(c); });
  server.post(R"(/api/sets/([^/]+)/extracts)", [this](Call& c) { return extract(c); });
  server.get(R"(/api/jobs/([A-Za-z0-9]{1,64}))", [this](Call& c) { return jobGet(c); });
  server.post(R"(/api/jobs/([A-Za-z0-9]{1,64})/cancel)", [this](Call& c) { return jobCancel(c); });
  server.getRaw(R"(/api/jobs/([A-Za-z0-9]{1,64})/table\.csv)", [this](Call& c) { download(c, "csv"); });
  server.getRaw(R"(/api/jobs/([A-Za-z0-9]{1,64})/table\.xls)", [this](Call& c) { download(c, "xls"); });
  server.getRaw(R"(/api/jobs/([A-Za-z0-9]{1,64})/extract)", [this](Call& c) { extractDownload(c); });
  server.get(R"(/api/.*)", [](Call&) -> json { throw notFound("There is no such API route."); });
}

}  // namespace web
