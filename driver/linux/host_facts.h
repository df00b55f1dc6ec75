// What the running Linux system says about itself: memory, disk, processor
// count, computer name, and a line describing the machine.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kelvane/driver/machine.h"

namespace kv::linuxhw {

// "Key:   value kB" lines of /proc/meminfo; values in kB as written.
std::map<std::string, uint64_t> parse_meminfo(const std::string& text);

// Fills the memory figures of facts: physical memory from MemTotal and
// MemAvailable (MemFree + Buffers + Cached on kernels without it), swap as
// the page file, and the process's address space (address_space bytes in
// all, used_virtual bytes of it in use).
void fill_memory(OsFacts& facts, const std::string& meminfo_text, uint64_t address_space,
                 uint64_t used_virtual);

// The local file systems of a mount table (/proc/self/mounts) that stand
// for the fixed drives besides c:\ (which is always /): those on a block
// device, not read-only images or discs, each device once, lettered d:\ to
// z:\ in the order of their mount points. Pairs of root and mount point.
std::vector<std::pair<std::string, std::string>> fixed_drive_mounts(const std::string& mounts_text);

// The facts of this system; nt_family and major version 5 stand for the
// family of Windows that the programs expect of a real machine.
OsFacts read_os_facts();
// The system and version alone: this host counts as the NT family, version 5.
OsFacts os_version();

// "Linux host: <processor> on <board vendor> <board name>", with what is
// known; empty parts are left out.
std::string describe_host(const std::string& cpu_model, const std::string& board_vendor,
                          const std::string& board_name);
std::string read_host_description();

}  // namespace kv::linuxhw
