// Where the real machine finds its devices. The defaults are the system's;
// tests point them at stand-ins.
#pragma once

#include <memory>

#include "linux_machine.h"
#include "msr_device.h"
#include "pci_config.h"

namespace kv::linuxhw {

struct LinuxMachineSetup {
    MsrDevice::Paths msr;
    PciConfig::Options pci;
    std::string proc_mtrr = "/proc/mtrr";  // the kernel's memory-type range interface
};

std::unique_ptr<Machine> make_linux_machine(const LinuxMachineSetup& setup);

// The environment variable that allows writes to the hardware, and its test.
inline constexpr const char* kAllowWritesVariable = "KELVANE_ALLOW_WRITES";
bool writes_allowed();

}  // namespace kv::linuxhw
