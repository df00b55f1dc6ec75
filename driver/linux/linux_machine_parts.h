// Where the real machine finds its devices and the kernel's records. The
// defaults are the system's; tests point them at stand-ins.
#pragma once

#include <memory>
#include <string>

#include "kernel_facts.h"
#include "linux_machine.h"
#include "msr_device.h"
#include "pci_config.h"

namespace kv::linuxhw {

struct LinuxMachineSetup {
    MsrDevice::Paths msr;
    PciConfig::Options pci;
    std::string proc_mtrr = "/proc/mtrr";  // the kernel's memory-type range interface
    KernelPaths kernel;                                // its dev_cpu is taken from msr
    std::string pci_devices = "/sys/bus/pci/devices";  // 0000:BB:DD.F/resource
    std::string sys = "/sys";                          // class/hwmon
};

std::unique_ptr<Machine> make_linux_machine(const LinuxMachineSetup& setup);

// Every kernel file taken from below root instead of / (root/sys, root/dev,
// root/proc, root/lib/modules, root/boot): another computer's kernel files,
// or the stand-ins a program test gives the whole program.
LinuxMachineSetup setup_below(const std::string& root);
// The environment variable that names such a root for the programs.
inline constexpr const char* kKernelRootVariable = "KELVANE_LINUX_ROOT";

// The environment variable that allows writes to the hardware, and its test.
inline constexpr const char* kAllowWritesVariable = "KELVANE_ALLOW_WRITES";
bool writes_allowed();

// The memory-type range registers: the variable pairs from 0x200, the fixed
// ranges 0x250-0x26F and the default type 0x2FF.
bool is_mtrr(uint32_t reg);

}  // namespace kv::linuxhw
