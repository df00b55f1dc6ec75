// Started by program_dir_test: prints the program directory, then the
// program directory as its shared library finds it, one a line.
#include "kelvane/platform/system.h"

#include <cstdio>

std::string library_program_dir();

int main() {
    std::printf("%s\n%s\n", kv::platform::program_dir().c_str(), library_program_dir().c_str());
    return 0;
}
