// Reader for PCI configuration dumps in the form `lspci -xxx` prints them, so
// a dump taken from a real machine can be used as it is: `#` comment lines,
// the detail lines of `lspci -v -xxx` / `-vv -xxx` (with the sizes they give)
// and the 64-byte dumps of `lspci -x` are understood.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kv::sim {

struct DumpFunction {
    uint8_t bus = 0;
    uint8_t device = 0;
    uint8_t function = 0;
    int line = 0;                          // of the header line, for messages
    std::array<uint8_t, 256> config{};     // lines the dump leaves out read as zero
    // 64 when the dump holds exactly the lines 00-30, as `lspci -x` prints
    // them: the rest of the space is unknown, not zero.
    unsigned known_bytes = 256;
    unsigned hex_lines = 0;                // the lines 00-f0 the dump gave
    // Sizes in bytes that `lspci -v` printed: "Region N: ... [size=...]" by
    // region number, and "Expansion ROM at ... [size=...]".
    std::map<unsigned, uint64_t> region_sizes;
    uint64_t rom_size = 0;                 // 0: not given
};

// "BB:DD.F" or "DDDD:BB:DD.F" (hex, domain 0000 only). false with the reason in why.
bool parse_pci_address(std::string_view text, uint8_t& bus, uint8_t& device, uint8_t& function,
                       std::string& why);

// "BB:DD.F" as lspci writes it.
std::string format_pci_address(uint8_t bus, uint8_t device, uint8_t function);

// Reads every function of the dump. On a bad line: false, and error says
// "<file>:<line>: <what is wrong>". A header whose "(rev NN)" differs from
// the revision register below it is bad as well: the dump contradicts itself.
bool parse_lspci_dump(std::string_view text, const std::string& file,
                      std::vector<DumpFunction>& functions, std::string& error);

}  // namespace kv::sim
