// Every port access and port grant of this test process, in order: the
// temperature tests look at the sequence a reading makes. Grants and writes
// can be refused, as on a machine without the helper driver or a real one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sensors_test {

struct PortAccess {
    char kind;  // 'r' read, 'w' write, 'g' grant, 'l' withdraw
    uint16_t port;
    uint32_t value;  // what was read or written; the last port of a grant
    bool operator==(const PortAccess&) const = default;
};

std::vector<PortAccess>& port_accesses();
// While set, freeport answers 0 without asking the machine.
extern bool g_refuseGrants;
// Writes to this port are refused, as a real machine refuses them (no port
// at all while it is above 0xFFFF).
extern uint32_t g_refusedWritePort;

std::string describe(const std::vector<PortAccess>& accesses);

}  // namespace sensors_test
