// Kelvane 2.0 hardware-access library (libkvcore.so): every export that the
// program, the plug-ins, the monitors and the controller use to reach hardware.
#pragma once

#include <cstdint>

#include "kelvane/driver/export.h"

extern "C" {

// ---- Driver channel ---------------------------------------------------------

// One request to the helper driver: five little-endian 32-bit words.
struct drv_request {
    uint32_t command;
    uint32_t param1;
    uint32_t param2;
    uint32_t param3;
    uint32_t reserved;  // never filled by core; drivers must not look at it
};
static_assert(sizeof(drv_request) == 20, "the request block is 20 bytes");

// An 8-byte model-specific register value, low half (EAX) first.
struct msr_value {
    uint32_t lo;
    uint32_t hi;
};
static_assert(sizeof(msr_value) == 8, "an MSR value is 8 bytes");

// A PCI function as the driver reads it from the caller's memory.
struct pci_address {
    uint8_t bus;
    uint8_t device;
    uint8_t function;
    uint8_t unused;
};
static_assert(sizeof(pci_address) == 4, "a PCI address is 4 bytes");

// A display memory window found by search_vga_framebuffers.
struct _LFB {
    uint32_t base;
    uint32_t size_mask;
};

// Device-control codes of the two system families.
#define DRV_IOCTL_NT 0x9C406000u
#define DRV_IOCTL_9X 20000u

// Command numbers of the helper driver.
enum drv_command : uint32_t {
    DRV_RDCR0 = 2,
    DRV_WRCR0 = 3,
    DRV_RDMSR = 20,
    DRV_WRMSR = 21,
    DRV_FREEPORT = 50,
    DRV_LOCKPORT = 52,
    DRV_RDPCI = 60,
    DRV_WRPCI = 61,
    DRV_END_MTRR_UPDATE = 102,
    DRV_BEGIN_MTRR_UPDATE = 103,
    DRV_IDLE = 104,
    DRV_MEASURE_CLOCK = 200,
};

// Parameters are pointer-wide: three commands pass the address of a record
// (pci_address, msr_value) that the driver reads from the caller's memory, and
// addresses no longer fit in 32 bits. The request block keeps the low halves.
KVCORE_API int drv_cmd(uint32_t command, uintptr_t param1, uintptr_t param2, uintptr_t param3,
                       void* out, uint32_t out_size);
KVCORE_API int load_driver(void);
KVCORE_API int unload_driver(void);

// ---- Service of the helper driver (NT family) and system tests ---------------

KVCORE_API uint32_t start_service(void);
KVCORE_API uint32_t stop_service(void);
KVCORE_API void install_service(const char* directory);
KVCORE_API void uninstall_service(void);
KVCORE_API uint8_t WinNT(void);
KVCORE_API uint8_t Win5(void);
// The machine's physical memory in bytes, as GlobalMemoryStatus counts it:
// the profile's figure on a simulated machine, the kernel's on this computer.
KVCORE_API uint64_t physical_memory(void);

// ---- Primitives ---------------------------------------------------------------

KVCORE_API uint8_t rdp8(uint16_t port);
KVCORE_API uint16_t rdp16(uint16_t port);
KVCORE_API uint32_t rdp32(uint16_t port);
KVCORE_API void wrp8(uint16_t port, uint8_t value);
KVCORE_API void wrp16(uint16_t port, uint16_t value);
KVCORE_API void wrp32(uint16_t port, uint32_t value);
KVCORE_API int freeport(uint16_t first, uint16_t last);
KVCORE_API int lockport(uint16_t first, uint16_t last);
KVCORE_API int rdmsr(uint32_t reg, msr_value* out);
KVCORE_API int wrmsr(uint32_t reg, const msr_value* value);
KVCORE_API uint32_t rdcr0(void);
KVCORE_API int wrcr0(uint32_t value);
KVCORE_API uint8_t rdccr(uint8_t index);
KVCORE_API void wrccr(uint8_t index, uint8_t value);
KVCORE_API uint32_t rdpci(int bus, int device, int function, int reg);
// The port and Cyrix-register accesses above cannot say that the machine
// refused them: a refused read gives the bus's all-ones answer. These say it:
// 1 when done, 0 when refused (a read then leaves value alone). width is 8,
// 16 or 32.
KVCORE_API int read_port(uint16_t port, int width, uint32_t* value);
KVCORE_API int write_port(uint16_t port, int width, uint32_t value);
KVCORE_API int read_ccr(uint8_t index, uint8_t* value);
KVCORE_API int write_ccr(uint8_t index, uint8_t value);
KVCORE_API uint32_t wrpci(int bus, int device, int function, int reg, uint32_t value);

// ---- Processor identification ---------------------------------------------------

// Processor type codes: one vendor bit OR at most one model bit.
#define CPU_INTEL 0x1000u
#define CPU_AMD 0x2000u
#define CPU_CYRIX 0x4000u
#define CPU_CENTAUR 0x8000u
#define CPU_RISE 0x10000u

struct cpuid_regs {
    uint32_t eax;
    uint32_t ebx;
    uint32_t ecx;
    uint32_t edx;
};

KVCORE_API uint32_t cpuid(uint32_t leaf, cpuid_regs* regs);
KVCORE_API uint32_t cputype(void);
KVCORE_API void get_cpuname(char* dst);
KVCORE_API uint32_t cpunb(void);
KVCORE_API uintptr_t set_affinity(uintptr_t mask);
// Switches a Cyrix processor's CPUID instruction on (CCR4 bit 7 set) or back
// off, granting ports 0x22-0x23 around the access. Shared by the type code
// and the processor information list, which both look behind a CPUID that
// the BIOS switched off.
KVCORE_API void set_cyrix_cpuid(int on);
// The sixteen bytes of leaf 2 (Intel's cache and TLB descriptors), EAX low
// byte first; zeros where the processor has no leaf 2. The size in KB of the
// integrated L2 cache that one of those bytes names, 0 where it names none;
// line_bytes (may be null) gets the cache's line size. Shared by the
// processor name and the processor information list.
KVCORE_API void cpuid_descriptors(uint8_t bytes[16]);
KVCORE_API uint32_t l2_descriptor_kilobytes(uint8_t descriptor, uint32_t* line_bytes);

// ---- Clock ----------------------------------------------------------------------

KVCORE_API float getcpufreq(void);
KVCORE_API float getfreqmult(void);

// ---- PCI names and display framebuffers -----------------------------------------

KVCORE_API int GetPCIDeviceName(uint32_t id, char* dst, int short_vendor);
KVCORE_API uint32_t search_vga_framebuffers(_LFB* lfb, uint32_t count);

// Sizes the base address register at offset reg: writes all ones with the
// function's decoding switched off, reads the size mask back and restores the
// register and the command word. value (may be null) gets the register's
// value as it was. 0 when the register refuses the all-ones write (its size
// is unknown). Shared by the framebuffer search and the PCI information
// list, so that sizing is done one way everywhere.
KVCORE_API uint32_t pci_size_bar(int bus, int device, int function, int reg, uint32_t* value);

}  // extern "C"
