// The web server under load, in one process with its clients: 64 concurrent clients (each its own
// session and connection) asking for the weighted 10 x 20 table "A by B" of a demo-sized dat
// (20,480 records) on a public set with disclosure control, for a few seconds: tables a second
// and the 99th percentile latency; the same with a new table each time (a selection of codes that
// no request repeats, so no answer comes from the cache). Then 8 users each asking at once for a
// new table of a 10,000,000-record dat (NOLK_WEB_BIG_RECORDS to change): each answer's time. The
// server's resident memory is read before and after. The baseline is the Tab control itself in
// the same process: the same 10 x 20 weighted table built again and again without HTTP,
// disclosure control or a cache. The last line gives the server's rates over the control's.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include <QObject>

#include "api.h"
#include "common.h"
#include "nolk32.h"
#include "ratio.h"
#include "tabctl.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// VmRSS (resident now) or VmHWM (the most resident so far) of this process, in KB.
long statusKb(const char* key = "VmRSS:") {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(n));
  return -1;
}

struct Client {
  httplib::Client http;
  std::string cookie, csrf;
  explicit Client(int port) : http("127.0.0.1", port) {
    http.set_read_timeout(60, 0);
    http.set_keep_alive(true);  // as a browser keeps its connection
    http.set_tcp_nodelay(true);  // and sends a request without waiting on Nagle's algorithm
    auto r = http.Get("/api/session");
    if (!r) return;
    const std::string set = r->get_header_value("Set-Cookie");
    cookie = set.substr(0, set.find(';'));
    csrf = json::parse(r->body)["csrf"];
  }
  int table(const std::string& set, const json& req) {
    httplib::Headers h{{"Cookie", cookie}, {"X-CSRF-Token", csrf}};
    auto r = http.Post(("/api/sets/" + set + "/tables").c_str(), h, req.dump(), "application/json");
    return r ? r->status : -1;
  }
};

struct Load {
  double perSecond = 0, p99ms = 0, maxMs = 0;
  long errors = 0;
};

// `clients` threads asking for `seconds`; request(i, k) gives the k-th request of client i.
Load drive(int port, int clients, double seconds, const std::function<json(int, long)>& request) {
  std::vector<std::vector<double>> lat(static_cast<size_t>(clients));
  std::atomic<long> errors{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> ts;
  Clock::time_point end;
  for (int i = 0; i < clients; ++i)
    ts.emplace_back([&, i] {
      Client c(port);
      go.wait(false);
      for (long k = 0; Clock::now() < end; ++k) {
        const auto t0 = Clock::now();
        if (c.table("bench", request(i, k)) != 200) ++errors;
        lat[size_t(i)].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // every client has its session
  const auto start = Clock::now();
  end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  go = true;
  go.notify_all();
  for (auto& t : ts) t.join();
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  Load out;
  out.errors = errors;
  out.perSecond = double(all.size()) / took;
  if (!all.empty()) {
    out.p99ms = all[std::min(all.size() - 1, size_t(double(all.size()) * 0.99))];
    out.maxMs = all.back();
  }
  return out;
}

// A selection of B's codes that no other request of the run names: the bits of k (never all 20).
std::string codesOf(long k) {
  std::string s;
  const long bits = 1 + (k % ((1L << 20) - 2));
  for (int b = 0; b < 20; ++b)
    if (bits & (1L << b)) s += (s.empty() ? "" : "|") + std::to_string(b + 1);
  return "B=" + s;
}

// The Tab control alone: builds a second of the weighted 10 x 20 table; builds a second.
double controlRate(const std::string& setPath) {
  NolkSet* set = NOLKOpen(setPath.c_str(), "SrFrIrArMrR", 0, 0);
  const int32_t usage = automation::registerUsage(automation::HandleKind::Set, set);
  double rate = 0;
  {
    auto tab = tabctl::makeTab();
    double sink = 0;
    QObject::connect(tab.get(), &tabctl::Tab::NumberCell,
                     [&](int32_t, int32_t, double v, const std::string&) { sink += v; });
    tab->Use(usage, "P");
    tab->setWeight("W");
    long n = 0;
    const auto t0 = Clock::now();
    while (Clock::now() - t0 < std::chrono::seconds(2)) {
      tab->Build("#+A,#+B/zeros", 1, 1);
      ++n;
    }
    rate = double(n) / std::chrono::duration<double>(Clock::now() - t0).count();
    tab->Unbind();
    if (sink < 0) std::printf("?");
  }
  automation::unregisterUsage(usage);
  NOLKClose(set);
  return rate;
}

}  // namespace

int main() {
  benchratio::ScratchDir dir("bench_web");
  const long bigRecords = std::getenv("NOLK_WEB_BIG_RECORDS") ? std::atol(std::getenv("NOLK_WEB_BIG_RECORDS")) : 10000000L;
  std::filesystem::create_directories(dir.path() + "/demo");
  std::filesystem::create_directories(dir.path() + "/big");
  const std::string demo = benchratio::crosstab::writeSet(dir.path() + "/demo", 20480);
  std::printf("Writing a set of %ld records...\n", bigRecords);
  std::fflush(stdout);
  const std::string big = benchratio::crosstab::writeSet(dir.path() + "/big", int32_t(bigRecords));
  setenv("NOLK_THREADS", "4", 1);

  const double control = controlRate(demo);
  std::printf("Tab control alone, weighted 10 x 20 table of 20,480 records: %.0f tables/s\n", control);

  const std::string conf = R"({"port": 0, "workers": 96, "bounds": {"max_jobs": 256, "request_seconds": 30, "memory_mb": 512}, "sets": [
    {"id": "bench", "path": ")" + demo + R"(", "rules": {"minimum": 10}},
    {"id": "big", "path": ")" + big + R"(", "rules": {"minimum": 10}}]})";
  web::Config config = web::parseConfig(conf, "");
  web::Library library(config);
  web::Accounts accounts;
  web::Sessions sessions;
  web::HttpServer server(config, sessions);
  web::Api api(config, library, accounts, sessions);
  api.install(server);
  const int port = server.start();
  // The most resident from here on: writing the sets above took memory the server never holds.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long rss0 = statusKb();

  const json same = {{"dat", "P"}, {"rows", {"A"}}, {"columns", {"B"}}, {"weight", "W"}, {"wait_ms", 10000}};
  const Load repeated = drive(port, 64, 5.0, [&](int, long) { return same; });
  std::printf("64 clients, the same table: %.0f tables/s, 99th percentile %.1f ms, longest %.1f ms, %ld errors\n",
              repeated.perSecond, repeated.p99ms, repeated.maxMs, repeated.errors);
  std::atomic<long> serial{0};
  const Load fresh = drive(port, 64, 5.0, [&](int, long) {
    json r = same;
    r["selection"] = codesOf(++serial);
    return r;
  });
  std::printf("64 clients, a new table each time: %.0f tables/s, 99th percentile %.1f ms, longest %.1f ms, %ld errors\n",
              fresh.perSecond, fresh.p99ms, fresh.maxMs, fresh.errors);

  // Eight users at once, each a new table of the big dat.
  std::vector<double> bigMs(8);
  std::vector<int> bigStatus(8);
  {
    std::vector<std::thread> ts;
    std::atomic<bool> go{false};
    for (int i = 0; i < 8; ++i)
      ts.emplace_back([&, i] {
        Client c(port);
        json r = same;
        r["selection"] = codesOf(1000 + i * 7919);
        go.wait(false);
        const auto t0 = Clock::now();
        httplib::Headers h{{"Cookie", c.cookie}, {"X-CSRF-Token", c.csrf}};
        auto res = c.http.Post("/api/sets/big/tables", h, r.dump(), "application/json");
        bigMs[size_t(i)] = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        bigStatus[size_t(i)] = res ? res->status : -1;
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    go = true;
    go.notify_all();
    for (auto& t : ts) t.join();
  }
  std::printf("8 users at once, a new table each of %ld records:", bigRecords);
  for (int i = 0; i < 8; ++i) std::printf(" %.0f ms (%d)", bigMs[size_t(i)], bigStatus[size_t(i)]);
  std::printf("\n");
  const long rss1 = statusKb(), peak = statusKb("VmHWM:");
  std::printf("Server memory (with its clients, one process): %ld MB after the start, %ld MB at the end, %ld MB at most\n",
              rss0 / 1024, rss1 / 1024, peak / 1024);
  server.stop();
  const double slowest = *std::max_element(bigMs.begin(), bigMs.end());
  std::printf("ratio: same table %.2f x the control's rate (%.0f/s, p99 %.1f ms); new tables %.2f x (%.0f/s, p99 %.1f ms); "
              "big set slowest of 8 %.0f ms\n",
              repeated.perSecond / control, repeated.perSecond, repeated.p99ms, fresh.perSecond / control, fresh.perSecond,
              fresh.p99ms, slowest);
  return 0;
}
