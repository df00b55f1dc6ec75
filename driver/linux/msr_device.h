// Model-specific registers through the kernel's msr driver: /dev/cpu/N/msr,
// read and written 8 bytes at a time at file offset = register number.
#pragma once

#include <cstdint>
#include <string>

#include "kernel_facts.h"
#include "notices.h"

namespace kv::linuxhw {

class MsrDevice {
public:
    struct Paths {
        std::string dev_cpu = "/dev/cpu";                 // holds N/msr
        std::string sys_cpu = "/sys/devices/system/cpu";  // holds cpuN for every processor
    };

    MsrDevice(Paths paths, Notices& notices, Kernel& kernel);

    // false (and the refusal recorded with its reason) when the register
    // cannot be reached; value is then left as it was.
    bool read(int cpu, uint32_t reg, uint64_t& value);
    bool write(int cpu, uint32_t reg, uint64_t value);

private:
    int open_device(int cpu, uint32_t reg, bool for_write);
    void refuse(bool for_write, int cpu, uint32_t reg, const std::string& reason);
    void report_transfer_error(int cpu, uint32_t reg, bool for_write, int err);
    bool processor_exists(int cpu) const;

    Paths paths_;
    Notices& notices_;
    Kernel& kernel_;
};

}  // namespace kv::linuxhw
