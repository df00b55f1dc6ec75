// What libkvcore.so shows the programs and plug-ins that load it. The library
// holds core and the machines below it: core's calls (kelvane/core.h) and the
// machine's (kelvane/driver/machine.h) are marked with this one macro.
#pragma once

#if defined(__GNUC__)
#define KVCORE_API __attribute__((visibility("default")))
#else
#define KVCORE_API
#endif
