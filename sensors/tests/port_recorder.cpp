// Stands in front of core's port primitives: the test program's definitions
// come first, so the modules' accesses pass through here on their way to the
// real ones.
#include "port_recorder.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "kelvane/core.h"

namespace sensors_test {

std::vector<PortAccess>& port_accesses() {
    static std::vector<PortAccess> accesses;
    return accesses;
}

bool g_refuseGrants = false;

std::string describe(const std::vector<PortAccess>& accesses) {
    std::string text;
    for (const PortAccess& a : accesses) {
        char line[48];
        std::snprintf(line, sizeof line, "%c %04X %02X\n", a.kind, a.port, a.value);
        text += line;
    }
    return text;
}

namespace {
template <typename Fn>
Fn next(const char* name) {
    Fn fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
    if (!fn) std::abort();
    return fn;
}
}  // namespace

}  // namespace sensors_test

using sensors_test::port_accesses;

extern "C" uint8_t rdp8(uint16_t port) {
    static auto real = sensors_test::next<uint8_t (*)(uint16_t)>("rdp8");
    uint8_t value = real(port);
    port_accesses().push_back({'r', port, value});
    return value;
}

extern "C" void wrp8(uint16_t port, uint8_t value) {
    static auto real = sensors_test::next<void (*)(uint16_t, uint8_t)>("wrp8");
    port_accesses().push_back({'w', port, value});
    real(port, value);
}

extern "C" int freeport(uint16_t first, uint16_t last) {
    static auto real = sensors_test::next<int (*)(uint16_t, uint16_t)>("freeport");
    port_accesses().push_back({'g', first, last});
    return sensors_test::g_refuseGrants ? 0 : real(first, last);
}

extern "C" int lockport(uint16_t first, uint16_t last) {
    static auto real = sensors_test::next<int (*)(uint16_t, uint16_t)>("lockport");
    port_accesses().push_back({'l', first, last});
    return real(first, last);
}
