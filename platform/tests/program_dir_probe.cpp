// Started by program_dir_test: prints the program file found from the path
// it was started by ("-" when none could be vouched for), the program
// directory, and the program file as a shared library finds it, one a line.
// With an argument it first changes into that folder.
#include "kelvane/platform/system.h"

#include <cstdio>
#include <unistd.h>

std::string library_started_program_file();

int main(int argc, char** argv) {
    if (argc > 1 && chdir(argv[1]) != 0) return 2;
    const std::string file = kv::platform::started_program_file();
    const std::string library_file = library_started_program_file();
    std::printf("%s\n%s\n%s\n", file.empty() ? "-" : file.c_str(), kv::platform::program_dir().c_str(),
                library_file.empty() ? "-" : library_file.c_str());
    return 0;
}
