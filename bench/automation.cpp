// Late-bound calls per second: in process, and to an object in a server process of its own (this
// same program, started as a server). One run prints both; the last line gives the time of a
// late-bound call against an early-bound one, in process and out of process.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "automation.h"
#include "ratio.h"

namespace {

class Adder : public automation::Object {
 public:
  int32_t Add(int32_t a, int32_t b) { return a + b; }
  std::string className() const override { return "Adder"; }

 protected:
  const automation::DispatchTable& dispatch() const override {
    static const automation::DispatchTable table =
        automation::DispatchTable::of<Adder>()
            .get("Name", [](Adder&, automation::Args&) { return automation::Variant("adder"); })
            .method("Add", [](Adder& o, automation::Args& a) { return automation::Variant(o.Add(a.lng(0), a.lng(1))); });
    return table;
  }
};

void run(benchmark::State& state, const char* progId) {
  automation::ObjectPtr o = automation::createObject(progId);
  int32_t i = 0;
  for (auto _ : state) {
    automation::Variant r = automation::call(o, "Add", i, 1);
    benchmark::DoNotOptimize(r);
    ++i;
  }
  state.counters["calls/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_EarlyBoundInProcess(benchmark::State& state) {
  auto o = std::make_shared<Adder>();
  int32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(o->Add(i, 1));
    ++i;
  }
  state.counters["calls/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_LateBoundInProcess(benchmark::State& state) { run(state, "AutomationBench.Adder"); }
void BM_LateBoundOutOfProcess(benchmark::State& state) { run(state, "AutomationBench.RemoteAdder"); }

BENCHMARK(BM_EarlyBoundInProcess)->UseRealTime();
BENCHMARK(BM_LateBoundInProcess)->UseRealTime();
BENCHMARK(BM_LateBoundOutOfProcess)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  auto factory = [] { return std::make_shared<Adder>(); };
  if (automation::startedAsServer(argc, argv)) {  // started by the benchmark below
    automation::registerClass("AutomationBench.RemoteAdder", factory);
    return automation::serve(argc, argv);
  }
  automation::registerClass("AutomationBench.Adder", factory);
  automation::registerServer("AutomationBench.RemoteAdder", "bench_automation");
  benchmark::Initialize(&argc, argv);
  benchratio::Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  std::printf("late-bound call time / early-bound call time: in process %.1f, out of process %.1f\n",
              recorder.times("BM_LateBoundInProcess/real_time", "BM_EarlyBoundInProcess/real_time"),
              recorder.times("BM_LateBoundOutOfProcess/real_time", "BM_EarlyBoundInProcess/real_time"));
  return 0;
}
