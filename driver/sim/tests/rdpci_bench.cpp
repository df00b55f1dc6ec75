// Cost of the simulated machine's set-up, which every short-lived program
// pays at its start, and of its PCI configuration access, without core's
// channel around it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "kelvane/testsupport.h"
#include "sim_machine.h"

namespace {

struct Bench {
    kv::test::TempDir state;
    kv::test::ScopedEnv env{"KELVANE_STATE_DIR", state.path()};
    std::unique_ptr<kv::Machine> machine;
    Bench() {
        std::string error;
        machine = kv::sim::load_machine(std::string(KV_SIM_FIXTURES) + "/bx98.json", error);
        if (!machine) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(1);
        }
    }
};

Bench& bench() {
    static Bench b;
    return b;
}

// A process's set-up of a machine it used before: profile image, state file.
void BM_LoadMachine(benchmark::State& state) {
    kv::test::TempDir dir;
    kv::test::ScopedEnv env{"KELVANE_STATE_DIR", dir.path()};
    const std::string profile = std::string(KV_SIM_FIXTURES) + "/bx98.json";
    std::string error;
    if (!kv::sim::load_machine(profile, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        auto machine = kv::sim::load_machine(profile, error);
        benchmark::DoNotOptimize(machine.get());
    }
}
BENCHMARK(BM_LoadMachine);

void BM_RdpciPresent(benchmark::State& state) {
    kv::Machine& m = *bench().machine;
    uint32_t value = 0;
    uint8_t offset = 0;
    for (auto _ : state) {
        m.rdpci(0, 0, 0, offset, value);
        benchmark::DoNotOptimize(value);
        offset = static_cast<uint8_t>(offset + 4);
    }
}
BENCHMARK(BM_RdpciPresent);

void BM_RdpciAbsent(benchmark::State& state) {
    kv::Machine& m = *bench().machine;
    uint32_t value = 0;
    uint8_t device = 0;
    for (auto _ : state) {
        m.rdpci(0, device, 0, 0, value);  // the bus scan reads mostly empty slots
        benchmark::DoNotOptimize(value);
        device = static_cast<uint8_t>((device + 1) & 31);
    }
}
BENCHMARK(BM_RdpciAbsent);

void BM_Wrpci(benchmark::State& state) {
    kv::Machine& m = *bench().machine;
    uint32_t value = 0;
    for (auto _ : state) m.wrpci(0, 0, 0, 0x50, ++value);
}
BENCHMARK(BM_Wrpci);

}  // namespace

BENCHMARK_MAIN();
