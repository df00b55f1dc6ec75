// Every port access and port grant of this test process, in order: the
// temperature tests look at the sequence a reading makes. Grants can be
// refused, as on a machine without the helper driver.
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

std::string describe(const std::vector<PortAccess>& accesses);

}  // namespace sensors_test
