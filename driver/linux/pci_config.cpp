#include "pci_config.h"

#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "kelvane/platform/files.h"

extern "C" {
#include <pci/pci.h>
}

namespace kv::linuxhw {

// libpci's header gives the types; the functions come from the library,
// opened on the first PCI request. Programs that only use the simulated
// machines never load it, nor the libraries it pulls in.
struct LibPci {
    decltype(&pci_alloc) alloc = nullptr;
    decltype(&pci_init) init = nullptr;
    decltype(&pci_cleanup) cleanup = nullptr;
    decltype(&pci_set_param) set_param = nullptr;
    decltype(&pci_get_dev) get_dev = nullptr;
    decltype(&pci_free_dev) free_dev = nullptr;
    decltype(&pci_read_block) read_block = nullptr;
    decltype(&pci_write_block) write_block = nullptr;
};

namespace {

// libpci's error callback must not return, and its default one ends the
// program. Ours jumps back to the call that failed instead, so a libpci
// error becomes a refused request. libpci is not thread-safe either, so one
// lock covers every libpci call of the process and the jump target with it.
std::mutex g_libpci_lock;
std::jmp_buf* g_error_jump = nullptr;
char g_error_text[256];
char g_warning_text[256];

[[noreturn]] void on_libpci_error(char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_error_text, sizeof g_error_text, format, args);
    va_end(args);
    if (g_error_jump) std::longjmp(*g_error_jump, 1);
    // Not reached: every libpci call below runs inside run_libpci().
    std::fprintf(stderr, "kelvane: libpci: %s\n", g_error_text);
    std::abort();
}

// Warnings are the normal answer for absent functions ("Cannot open
// .../config") and are not shown; the last one explains a refusal.
void on_libpci_warning(char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_warning_text, sizeof g_warning_text, format, args);
    va_end(args);
}

void on_libpci_debug(char*, ...) {}

// Runs one libpci step; false when libpci reported an error (text in
// g_error_text). The step must hold no object with a destructor: the jump
// skips destructors. The caller holds g_libpci_lock.
// Kept out of line so that the frame holding the jump target is this one
// and no caller's locals live across the jump.
template <typename Step>
__attribute__((noinline)) bool run_libpci(Step step) {
    std::jmp_buf jump;
    if (setjmp(jump) != 0) {
        g_error_jump = nullptr;
        return false;
    }
    g_error_jump = &jump;
    step();
    g_error_jump = nullptr;
    return true;
}

// Finds one function in the library; false with dlerror()'s text in error.
template <typename Function>
bool find_function(void* library, const char* name, Function& function, std::string& error) {
    dlerror();
    void* address = dlsym(library, name);
    if (!address) {
        const char* text = dlerror();
        error = text ? text : std::string("no function ") + name;
        return false;
    }
    function = reinterpret_cast<Function>(address);
    return true;
}

// Configuration space is little-endian, whatever the processor.
uint32_t word_of(const uint8_t bytes[4]) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void put_word(uint32_t value, uint8_t bytes[4]) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t key_of(uint8_t bus, uint8_t dev, uint8_t fn) {
    return static_cast<uint32_t>(bus) << 16 | static_cast<uint32_t>(dev) << 8 | fn;
}

}  // namespace

PciConfig::PciConfig(Options options, Notices& notices, Kernel& kernel)
    : options_(std::move(options)), notices_(notices), kernel_(kernel) {}

void PciConfig::refuse(bool write, uint8_t bus, uint8_t dev, uint8_t fn, int pos, const std::string& reason) {
    notices_.refused(write ? Notices::Access::Write : Notices::Access::Read,
                     strprintf("%s of PCI function %02X:%02X.%X register 0x%02X", write ? "write" : "read", bus,
                               dev, fn, pos),
                     reason);
}

void PciConfig::refuse_by_kernel(bool write, uint8_t bus, uint8_t dev, uint8_t fn, int pos,
                                 const std::string& detail) {
    const KernelFacts& facts = kernel_.facts();
    std::string reason;
    if (!write && !facts.root && pos >= 0x40)
        reason = "PCI configuration registers from 0x40 up can be read only by root; run as root";
    else if (write && !facts.root)
        reason = "writing PCI configuration registers needs root; run as root";
    else if (write && (facts.locked_down() || detail == std::strerror(EPERM)))
        reason = locked_down_reason(facts, "PCI configuration writes");
    else
        reason = detail.empty() ? std::string("the kernel refused it") : "the kernel refused it: " + detail;
    refuse(write, bus, dev, fn, pos, reason);
}

PciConfig::~PciConfig() {
    std::lock_guard<std::mutex> guard(g_libpci_lock);
    for (const auto& [key, fd] : config_files_) ::close(fd);
    if (!access_) return;
    const LibPci& lib = *lib_;
    for (auto& [key, d] : devices_) {
        pci_dev* dev = d;
        run_libpci([&] { lib.free_dev(dev); });
    }
    pci_access* a = access_;
    run_libpci([&] { lib.cleanup(a); });
}

// The library stays loaded until the process ends: nothing is gained by
// unloading it, and the libraries it depends on need not support that.
// The functions we call are looked up one by one below, so a missing one is
// found here, not at its first call; the libraries under libpci are bound
// lazily, as for a program linked against it (binding all of libudev's
// imports at once costs more than the register read).
bool PciConfig::load_library() {
    const char* name = options_.library.c_str();
    void* library = dlopen(name, RTLD_LAZY | RTLD_LOCAL);
    std::string error;
    if (!library) {
        const char* text = dlerror();
        error = text ? text : "unknown error";
    } else {
        auto lib = std::make_unique<LibPci>();
        if (find_function(library, "pci_alloc", lib->alloc, error) &&
            find_function(library, "pci_init", lib->init, error) &&
            find_function(library, "pci_cleanup", lib->cleanup, error) &&
            find_function(library, "pci_set_param", lib->set_param, error) &&
            find_function(library, "pci_get_dev", lib->get_dev, error) &&
            find_function(library, "pci_free_dev", lib->free_dev, error) &&
            find_function(library, "pci_read_block", lib->read_block, error) &&
            find_function(library, "pci_write_block", lib->write_block, error)) {
            lib_ = std::move(lib);
            return true;
        }
    }
    unavailable_ = strprintf("%s could not be loaded (%s); install libpci", name, error.c_str());
    return false;
}

// Loads and sets libpci up on the first request; a failure is reported once
// and every later request is refused.
bool PciConfig::ready() {
    if (tried_) return access_ != nullptr;
    tried_ = true;
    if (!load_library()) return false;
    const LibPci& lib = *lib_;
    pci_access* a = lib.alloc();
    if (!a) {
        unavailable_ = "libpci could not start";
        return false;
    }
    a->error = on_libpci_error;
    a->warning = on_libpci_warning;
    a->debug = on_libpci_debug;
    char* dump_file = options_.dump_file.empty() ? nullptr : options_.dump_file.data();
    char* sysfs_dir = options_.sysfs_dir.empty() ? nullptr : options_.sysfs_dir.data();
    bool ok = run_libpci([&] {
        if (dump_file) {
            a->method = PCI_ACCESS_DUMP;
            lib.set_param(a, const_cast<char*>("dump.name"), dump_file);
        } else if (sysfs_dir) {
            a->method = PCI_ACCESS_SYS_BUS_PCI;
            lib.set_param(a, const_cast<char*>("sysfs.path"), sysfs_dir);
        }
        lib.init(a);
    });
    if (!ok) {
        unavailable_ = strprintf("libpci could not reach PCI configuration space: %s", g_error_text);
        // After a failed pci_init the structure is half set up; freeing it
        // could hit the same error again, so it is left alone.
        return false;
    }
    access_ = a;
    return true;
}

pci_dev* PciConfig::device(uint8_t bus, uint8_t dev, uint8_t fn) {
    uint32_t key = key_of(bus, dev, fn);
    auto it = devices_.find(key);
    if (it != devices_.end()) return it->second;
    pci_dev* d = nullptr;
    pci_access* a = access_;
    const LibPci& lib = *lib_;
    if (!run_libpci([&] { d = lib.get_dev(a, 0, bus, dev, fn); }) || !d) return nullptr;
    devices_[key] = d;
    return d;
}

// A function is present when its vendor word reads and is not all ones
// (the answer of an empty slot on the bus).
bool PciConfig::present(pci_dev* d) {
    u8 bytes[2] = {0xFF, 0xFF};
    int ok = 0;
    const LibPci& lib = *lib_;
    run_libpci([&] { ok = lib.read_block(d, 0, bytes, 2); });
    return ok && !(bytes[0] == 0xFF && bytes[1] == 0xFF);
}

pci_dev* PciConfig::function_for(bool write, uint8_t bus, uint8_t dev, uint8_t fn, int pos) {
    if (!ready()) {
        refuse(write, bus, dev, fn, pos, unavailable_);
        return nullptr;
    }
    pci_dev* d = device(bus, dev, fn);
    if (!d) refuse(write, bus, dev, fn, pos, strprintf("libpci cannot address the function: %s", g_error_text));
    return d;
}

bool PciConfig::use_sysfs() {
    if (!sysfs_) {
        const std::string dir = options_.sysfs_dir.empty() ? "/sys/bus/pci" : options_.sysfs_dir;
        sysfs_ = options_.dump_file.empty() && platform::is_directory(dir + "/devices");
        if (*sysfs_) options_.sysfs_dir = dir;
    }
    return *sysfs_;
}

int PciConfig::config_file(bool write, uint8_t bus, uint8_t dev, uint8_t fn) {
    const uint32_t key = static_cast<uint32_t>(write) << 24 | key_of(bus, dev, fn);
    if (auto it = config_files_.find(key); it != config_files_.end()) return it->second;
    char name[48];
    std::snprintf(name, sizeof name, "/devices/0000:%02x:%02x.%x/config", bus, dev, fn);
    const std::string path = options_.sysfs_dir + name;
    const int fd = ::open(path.c_str(), (write ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return -errno;
    config_files_[key] = fd;
    return fd;
}

// A function the kernel does not list is not on the bus: its registers read
// all ones, as an empty slot answers, and writes to it go nowhere.
bool PciConfig::read_sysfs(uint8_t bus, uint8_t dev, uint8_t fn, int pos, uint32_t& value) {
    const int fd = config_file(false, bus, dev, fn);
    if (fd == -ENOENT) {
        value = 0xFFFFFFFF;
        return true;
    }
    if (fd < 0) {
        refuse(false, bus, dev, fn, pos, strprintf("the kernel refused it: %s", std::strerror(-fd)));
        return false;
    }
    uint8_t bytes[4];
    const ssize_t n = ::pread(fd, bytes, sizeof bytes, pos);
    const int error = errno;
    if (n == static_cast<ssize_t>(sizeof bytes)) {
        value = word_of(bytes);
        return true;
    }
    // Without root the kernel's file ends after the first 64 bytes.
    refuse_by_kernel(false, bus, dev, fn, pos,
                     n < 0 ? std::strerror(error) : "its configuration file ends before the register");
    return false;
}

bool PciConfig::write_sysfs(uint8_t bus, uint8_t dev, uint8_t fn, int pos, uint32_t value) {
    const int fd = config_file(true, bus, dev, fn);
    if (fd == -ENOENT) return true;
    int error = fd < 0 ? -fd : 0;
    if (fd >= 0) {
        uint8_t bytes[4];
        put_word(value, bytes);
        const ssize_t n = ::pwrite(fd, bytes, sizeof bytes, pos);
        if (n == static_cast<ssize_t>(sizeof bytes)) return true;
        error = n < 0 ? errno : ENOSPC;  // a short write: the file ends before the register
    }
    refuse_by_kernel(true, bus, dev, fn, pos, std::strerror(error));
    return false;
}

bool PciConfig::read(uint8_t bus, uint8_t dev, uint8_t fn, uint8_t off, uint32_t& value) {
    std::lock_guard<std::mutex> guard(g_libpci_lock);
    const int pos = off & 0xFC;
    if (use_sysfs()) return read_sysfs(bus, dev, fn, pos, value);
    pci_dev* d = function_for(false, bus, dev, fn, pos);
    if (!d) return false;

    u8 bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    g_warning_text[0] = '\0';
    int ok = 0;
    // pci_read_block, unlike pci_read_long, says whether the read worked
    // instead of handing back 0xFF bytes for a register it could not read.
    const LibPci& lib = *lib_;
    if (!run_libpci([&] { ok = lib.read_block(d, pos, bytes, 4); })) {
        refuse(false, bus, dev, fn, pos, strprintf("libpci: %s", g_error_text));
        return false;
    }
    if (ok) {
        value = word_of(bytes);
        return true;
    }
    if (!present(d)) {
        value = 0xFFFFFFFF;
        return true;
    }
    // The function is there but this register is not readable: without
    // root, Linux shows only the first 64 bytes. Handing back 0xFF bytes
    // would pass invented values for real settings.
    refuse_by_kernel(false, bus, dev, fn, pos, g_warning_text);
    return false;
}

bool PciConfig::write(uint8_t bus, uint8_t dev, uint8_t fn, uint8_t off, uint32_t value) {
    std::lock_guard<std::mutex> guard(g_libpci_lock);
    const int pos = off & 0xFC;
    if (use_sysfs()) return write_sysfs(bus, dev, fn, pos, value);
    pci_dev* d = function_for(true, bus, dev, fn, pos);
    if (!d) return false;
    u8 bytes[4];
    put_word(value, bytes);
    g_warning_text[0] = '\0';
    int ok = 0;
    const LibPci& lib = *lib_;
    if (!run_libpci([&] { ok = lib.write_block(d, pos, bytes, 4); })) {
        refuse(true, bus, dev, fn, pos, strprintf("libpci: %s", g_error_text));
        return false;
    }
    if (ok) return true;
    if (!present(d)) return true;
    refuse_by_kernel(true, bus, dev, fn, pos, g_warning_text);
    return false;
}

}  // namespace kv::linuxhw
