#include "msr_device.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kv::linuxhw {

MsrDevice::MsrDevice(Paths paths, Notices& notices, Kernel& kernel)
    : paths_(std::move(paths)), notices_(notices), kernel_(kernel) {}

bool MsrDevice::processor_exists(int cpu) const {
    if (cpu < 0) return false;
    std::string dir = paths_.sys_cpu + "/cpu" + std::to_string(cpu);
    return access(dir.c_str(), F_OK) == 0;
}

void MsrDevice::refuse(bool for_write, int cpu, uint32_t reg, const std::string& reason) {
    notices_.refused(for_write ? Notices::Access::Write : Notices::Access::Read,
                     strprintf("%s of MSR 0x%X on processor %d", for_write ? "write" : "read", reg, cpu), reason);
}

// Opens the device and, when that fails, says which of the usual reasons it
// is: each asks the user for something different.
int MsrDevice::open_device(int cpu, uint32_t reg, bool for_write) {
    if (cpu < 0) {
        refuse(for_write, cpu, reg, "the processor this thread runs on is unknown");
        return -1;
    }
    std::string path = paths_.dev_cpu + "/" + std::to_string(cpu) + "/msr";
    int fd = open(path.c_str(), (for_write ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    if (fd >= 0) return fd;

    int err = errno;
    switch (err) {
    case ENOENT:
        if (!processor_exists(cpu))
            refuse(for_write, cpu, reg, "there is no such processor");
        else
            refuse(for_write, cpu, reg, msr_missing_reason(kernel_.facts()));
        break;
    case ENXIO:
    case ENODEV:
        refuse(for_write, cpu, reg, "the processor is offline or has no MSRs");
        break;
    case EACCES:
    case EPERM:
        if (!kernel_.facts().root)
            refuse(for_write, cpu, reg, "MSR access needs root; run as root");
        else
            refuse(for_write, cpu, reg, "the kernel denied MSR access (the program lacks CAP_SYS_RAWIO); run "
                                        "it with that capability");
        break;
    default:
        refuse(for_write, cpu, reg, strprintf("%s cannot be opened: %s", path.c_str(), std::strerror(err)));
        break;
    }
    return -1;
}

void MsrDevice::report_transfer_error(int cpu, uint32_t reg, bool for_write, int err) {
    if (err == EIO || err == 0) {
        // The msr driver turns the processor's fault into EIO: the register
        // does not exist or does not take this value.
        refuse(for_write, cpu, reg, for_write ? "the processor refused the value (no such register, or a "
                                                "value it does not take)"
                                              : "the processor has no such register");
    } else if (err == EPERM || err == EACCES) {
        // The msr driver answers EPERM to a write when the kernel is locked
        // down or when its own writes are switched off.
        const KernelFacts& facts = kernel_.facts();
        const std::string switched_off = "the msr driver does not allow writes; allow them as root: echo on > "
                                         "/sys/module/msr/parameters/allow_writes";
        if (!for_write)
            refuse(for_write, cpu, reg, "the kernel denied the read of this register");
        else if (facts.lockdown == "none")
            refuse(for_write, cpu, reg, switched_off);
        else if (facts.locked_down())
            refuse(for_write, cpu, reg, locked_down_reason(facts, "MSR writes"));
        else
            refuse(for_write, cpu, reg, locked_down_reason(facts, "MSR writes") + ", or " + switched_off);
    } else {
        refuse(for_write, cpu, reg, std::strerror(err));
    }
}

bool MsrDevice::read(int cpu, uint32_t reg, uint64_t& value) {
    int fd = open_device(cpu, reg, false);
    if (fd < 0) return false;
    unsigned char bytes[8];
    ssize_t n = pread(fd, bytes, sizeof bytes, static_cast<off_t>(reg));
    int err = n < 0 ? errno : 0;
    close(fd);
    if (n != static_cast<ssize_t>(sizeof bytes)) {
        report_transfer_error(cpu, reg, false, err);
        return false;
    }
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[i];
    value = v;
    return true;
}

bool MsrDevice::write(int cpu, uint32_t reg, uint64_t value) {
    int fd = open_device(cpu, reg, true);
    if (fd < 0) return false;
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    ssize_t n = pwrite(fd, bytes, sizeof bytes, static_cast<off_t>(reg));
    int err = n < 0 ? errno : 0;
    close(fd);
    if (n != static_cast<ssize_t>(sizeof bytes)) {
        report_transfer_error(cpu, reg, true, err);
        return false;
    }
    return true;
}

}  // namespace kv::linuxhw
