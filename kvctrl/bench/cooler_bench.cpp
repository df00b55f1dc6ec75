// The cooler's own processor time while every idle request fails at once
// (the driver channel closed): it waits for the next timer tick after each
// refusal, so it takes a small share of one core, where a loop that spun
// would take all of it. Its share with working requests on
// a whole kvctrl is cooler.sh's.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <thread>

#include "kelvane/core.h"
#include "kelvane/kvctrl/cooler.h"

namespace {

double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void BM_CoolerWithRefusedRequests(benchmark::State& state) {
    if (drv_cmd(DRV_IDLE, 0, 0, 0, nullptr, 0)) {
        state.SkipWithError("the driver channel is open: idle requests are not refused");
        return;
    }
    kvctrl::Cooler cooler(true);
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double cpu_before = process_cpu_seconds();
        const auto wall_before = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cpu += process_cpu_seconds() - cpu_before;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    }
    state.counters["cpu_share_%"] = 100.0 * cpu / wall;
}
BENCHMARK(BM_CoolerWithRefusedRequests)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
