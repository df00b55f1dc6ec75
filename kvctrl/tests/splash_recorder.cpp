// A splash library for the tests: Splash appends its argument to the file
// named by $KVCTRL_TEST_SPLASH_RECORD.
#include <cstdio>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) int Splash(int milliseconds) {
    const char* record = std::getenv("KVCTRL_TEST_SPLASH_RECORD");
    if (!record) return 0;
    if (FILE* file = std::fopen(record, "a")) {
        std::fprintf(file, "%d\n", milliseconds);
        std::fclose(file);
    }
    return 1;
}
