// A shared library of program_dir_probe's with a copy of the platform code
// of its own, as the product's shared libraries have: its answer must be
// the main program's, not the library's.
#include "kelvane/platform/system.h"

std::string library_program_dir() {
    return kv::platform::program_dir();
}
