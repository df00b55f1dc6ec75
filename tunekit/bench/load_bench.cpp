// What opening libtunekit.so costs kv2: map it, bind its symbols (RTLD_NOW,
// as kv2 opens it), relocate and protect its data, run its initialisers, and
// unmap it again so the next round starts from the file.
#include <dlfcn.h>

#include <benchmark/benchmark.h>

static void BM_OpenTunekit(benchmark::State& state) {
    for (auto _ : state) {
        void* library = dlopen(KV_TUNEKIT_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            state.SkipWithError(dlerror());
            break;
        }
        benchmark::DoNotOptimize(dlsym(library, "get_module_ptr"));
        dlclose(library);
    }
}
BENCHMARK(BM_OpenTunekit);

BENCHMARK_MAIN();
