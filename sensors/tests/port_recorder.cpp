// Stands in front of core's port primitives: the test program's definitions
// come first, so the modules' accesses pass through here on their way to the
// real ones.
#include "port_recorder.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "kelvane/core.h"

namespace sensors_test {

// A function-local static exists from its first use, so accesses recorded during start-up do not
// depend on the order in which globals are initialised.
std::vector<PortAccess>& port_accesses() {
    static std::vector<PortAccess> accesses;
    return accesses;
}

bool g_refuseGrants = false;
// The port field is 16 bits, so the initial 0x10000 matches no port and no write is refused until
// a test sets a real one.
uint32_t g_refusedWritePort = 0x10000;

std::string describe(const std::vector<PortAccess>& accesses) {
    std::string text;
    for (const PortAccess& a : accesses) {
        char line[48];
        // Each access becomes one line: its kind letter, the port in four hex digits and the value
        // in at least two.
        std::snprintf(line, sizeof line, "%c %04X %02X\n", a.kind, a.port, a.value);
        text += line;
    }
    return text;
}

namespace {
template <typename Fn>
Fn next(const char* name) {
    // RTLD_NEXT finds the next definition after this one, the real primitive. Without it there is
    // nothing to forward to, so the program aborts.
    Fn fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
    if (!fn) std::abort();
    return fn;
}
}  // namespace

}  // namespace sensors_test

using sensors_test::port_accesses;

extern "C" int read_port(uint16_t port, int width, uint32_t* value) {
    static auto real = sensors_test::next<int (*)(uint16_t, int, uint32_t*)>("read_port");
    int done = real(port, width, value);
    // A failed read is logged with FFFFFFFF, since *value may hold nothing.
    port_accesses().push_back({'r', port, done ? *value : 0xFFFFFFFFu});
    return done;
}

extern "C" int write_port(uint16_t port, int width, uint32_t value) {
    static auto real = sensors_test::next<int (*)(uint16_t, int, uint32_t)>("write_port");
    // The write is logged before the refusal check, so refused writes still show up in the log.
    port_accesses().push_back({'w', port, value});
    if (port == sensors_test::g_refusedWritePort) return 0;
    return real(port, width, value);
}

extern "C" int freeport(uint16_t first, uint16_t last) {
    static auto real = sensors_test::next<int (*)(uint16_t, uint16_t)>("freeport");
    // For range calls, the first port is logged in port and the last in value.
    port_accesses().push_back({'g', first, last});
    return sensors_test::g_refuseGrants ? 0 : real(first, last);
}

extern "C" int lockport(uint16_t first, uint16_t last) {
    static auto real = sensors_test::next<int (*)(uint16_t, uint16_t)>("lockport");
    port_accesses().push_back({'l', first, last});
    return real(first, last);
}
