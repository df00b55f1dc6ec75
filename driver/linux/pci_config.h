// PCI configuration space through libpci, loaded and set up on first use:
// a process that never touches the real machine's PCI bus does not load it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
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
        // The kernel's PCI folder (holding devices/) for libpci's sysfs
        // method; empty: libpci's own choice.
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
    bool ready();
    bool load_library();
    pci_dev* device(uint8_t bus, uint8_t dev, uint8_t fn);
    // The function to read or write, with libpci set up; nullptr after
    // refusing the access when either cannot be had.
    pci_dev* function_for(bool write, uint8_t bus, uint8_t dev, uint8_t fn, int pos);
    bool present(pci_dev* d);

    void refuse(bool write, uint8_t bus, uint8_t dev, uint8_t fn, int pos, const std::string& reason);

    Options options_;
    Notices& notices_;
    Kernel& kernel_;
    bool tried_ = false;
    std::string unavailable_;  // why libpci could not be set up
    std::unique_ptr<LibPci> lib_;
    pci_access* access_ = nullptr;
    std::map<uint32_t, pci_dev*> devices_;  // by bus << 16 | dev << 8 | fn
};

}  // namespace kv::linuxhw
