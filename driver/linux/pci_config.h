// PCI configuration space of the real machine. Where the kernel has its
// sysfs PCI tree (every current Linux), each function's registers are read
// and written through the function's own `config` file there, the kernel's
// interface for it and the very file libpci's Linux method uses. libpci is
// loaded, on first use, only where that tree is missing (libpci then finds
// another way to the bus) and for configuration-space dumps in tests: a
// register read need not pay for loading libpci and the libraries it pulls
// in, which would take a fifth of a one-register command.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "kernel_facts.h"
#include "notices.h"

struct pci_access;
struct pci_dev;

namespace kv::linuxhw {

struct LibPci;  // the libpci functions in use, found in the loaded library

class PciConfig {
public:
    // Which libpci back-end to use: by default libpci picks one itself
    // (sysfs on Linux); a dump file in the format of a config-space hex
    // listing stands in for the hardware in tests.
    struct Options {
        std::string dump_file;
        // The shared library to load libpci from.
        std::string library = "libpci.so.3";
        // The kernel's PCI folder (holding devices/); empty: /sys/bus/pci.
        std::string sysfs_dir = {};
    };

    PciConfig(Options options, Notices& notices, Kernel& kernel);
    ~PciConfig();
    PciConfig(const PciConfig&) = delete;
    PciConfig& operator=(const PciConfig&) = delete;

    // The 32-bit word holding offset off (aligned down to 4, as the
    // configuration mechanism does). An absent function reads 0xFFFFFFFF
    // and succeeds; false when a present function's register cannot be read.
    bool read(uint8_t bus, uint8_t dev, uint8_t fn, uint8_t off, uint32_t& value);
    // A write to an absent function goes nowhere and succeeds, as on the bus.
    bool write(uint8_t bus, uint8_t dev, uint8_t fn, uint8_t off, uint32_t value);

private:
    // Whether requests go to the kernel's config files (decided once).
    bool use_sysfs();
    bool read_sysfs(uint8_t bus, uint8_t dev, uint8_t fn, int pos, uint32_t& value);
    bool write_sysfs(uint8_t bus, uint8_t dev, uint8_t fn, int pos, uint32_t value);
    // The function's open config file (kept for later requests), or -errno.
    int config_file(bool write, uint8_t bus, uint8_t dev, uint8_t fn);

    bool ready();
    bool load_library();
    pci_dev* device(uint8_t bus, uint8_t dev, uint8_t fn);
    // The function to read or write, with libpci set up; nullptr after
    // refusing the access when either cannot be had.
    pci_dev* function_for(bool write, uint8_t bus, uint8_t dev, uint8_t fn, int pos);
    bool present(pci_dev* d);

    void refuse(bool write, uint8_t bus, uint8_t dev, uint8_t fn, int pos, const std::string& reason);
    // A request the kernel turned down: the message names the one action
    // that would help (root, booting without lockdown), else gives the
    // kernel's own reason (detail, may be empty).
    void refuse_by_kernel(bool write, uint8_t bus, uint8_t dev, uint8_t fn, int pos, const std::string& detail);

    Options options_;
    Notices& notices_;
    Kernel& kernel_;
    std::optional<bool> sysfs_;
    std::map<uint32_t, int> config_files_;  // by write << 24 | bus << 16 | dev << 8 | fn
    bool tried_ = false;
    std::string unavailable_;  // why libpci could not be set up
    std::unique_ptr<LibPci> lib_;
    pci_access* access_ = nullptr;
    std::map<uint32_t, pci_dev*> devices_;  // by bus << 16 | dev << 8 | fn
};

}  // namespace kv::linuxhw
