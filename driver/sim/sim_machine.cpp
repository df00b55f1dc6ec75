#include "sim_machine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "kelvane/platform/system.h"
#include "profile.h"
#include "profile_image.h"
#include "state_file.h"

namespace kv::sim {
namespace {

// Cyrix configuration registers, reached through an index and a data port.
constexpr uint16_t kCyrixIndexPort = 0x22;
constexpr uint16_t kCyrixDataPort = 0x23;
constexpr uint8_t kCcr3 = 0xC3;      // bits 4-7: MAPEN, 1 maps in the registers from 0xD0 up
constexpr uint8_t kFirstMapped = 0xD0;
constexpr uint8_t kDir0 = 0xFE;      // device identification, read-only
constexpr uint8_t kDir1 = 0xFF;

// LM78 hardware monitor on the ISA bus.
constexpr uint16_t kLm78AddressPort = 0x295;
constexpr uint16_t kLm78DataPort = 0x296;

// SMBus host controller with the PIIX4 register layout.
constexpr uint16_t kSmbusBase = 0xE800;
constexpr uint16_t kSmbusLast = 0xE806;
enum SmbusRegister : unsigned {
    kSmbStatus = 0,
    kSmbSlaveStatus = 1,
    kSmbControl = 2,
    kSmbCommand = 3,
    kSmbAddress = 4,
    kSmbData0 = 5,
    kSmbData1 = 6,
};
constexpr uint8_t kSmbBusy = 0x01;
constexpr uint8_t kSmbDone = 0x02;
constexpr uint8_t kSmbDeviceError = 0x04;
constexpr uint8_t kSmbFlags = 0x1E;  // bits 1-4, cleared by writing ones
constexpr uint8_t kSmbStart = 0x40;

// The driver's clock reference loop.
constexpr uint64_t kLoopIterations = 200000;

// Where each register lives in the state file's payload. Every block starts
// on an 8-byte boundary so that reads are single aligned loads.
struct Layout {
    struct Processor {
        size_t cr0 = 0;   // 8 bytes, the low 4 used
        size_t msrs = 0;  // 8 bytes per MSR, in the order of ProcessorDef::msrs
        size_t ccr = 0;   // 256 bytes, by index, when the processor has them
    };
    std::vector<Processor> processors;
    size_t lm78 = 0;   // 256 bytes
    size_t smbus = 0;  // 8 bytes: the host registers 0xE800-0xE806 and a spare
    size_t pci = 0;    // 256 bytes per function, in dump order
    size_t size = 0;
};

Layout make_layout(const MachineDescription& d) {
    Layout layout;
    size_t at = 0;
    for (const ProcessorDef& p : d.processors) {
        Layout::Processor entry;
        entry.cr0 = at;
        at += 8;
        entry.msrs = at;
        at += 8 * p.msrs.size();
        entry.ccr = at;
        if (p.has_ccr) at += 256;
        layout.processors.push_back(entry);
    }
    layout.lm78 = at;
    at += 256;
    layout.smbus = at;
    at += 8;
    layout.pci = at;
    at += 256 * d.pci.size();
    layout.size = at;
    return layout;
}

// What a thread has selected on one machine: its processor (set_affinity),
// the index latched for the Cyrix data port and the LM78 address. The two
// latches belong to the thread so that two programs' index-then-data pairs
// never get mixed up.
struct ThreadContext {
    uint64_t machine;  // 0: a free entry
    uintptr_t mask;
    uint32_t processor;
    uint8_t ccr_index;
    uint8_t lm78_index;
    uint32_t mtrr_depth;
};
std::atomic<uint64_t> g_next_machine{1};

// A fixed table rather than a container: it needs no destructor, so a
// machine that is destroyed late in the exit of the program can still use it.
// A thread that uses more machines than it holds loses the oldest selection.
struct ThreadContexts {
    std::array<ThreadContext, 16> entries;
    size_t next_eviction;
};
thread_local ThreadContexts t_contexts{};

// The state file is shared with other processes: every access is atomic.
template <typename T>
T load(const uint8_t* p) {
    return std::atomic_ref<T>(*reinterpret_cast<T*>(const_cast<uint8_t*>(p)))
        .load(std::memory_order_relaxed);
}
template <typename T>
void store(uint8_t* p, T value) {
    std::atomic_ref<T>(*reinterpret_cast<T*>(p)).store(value, std::memory_order_relaxed);
}
// A register write that keeps some bits: the bits of writable take value's,
// the bits of clear are cleared, the rest stay. One atomic step, so writers
// in other processes need no lock around it.
template <typename T>
void store_bits(uint8_t* p, T writable, T clear, T value) {
    static_assert(std::atomic_ref<T>::is_always_lock_free, "the state is shared between processes");
    std::atomic_ref<T> word(*reinterpret_cast<T*>(p));
    T old = word.load(std::memory_order_relaxed);
    while (!word.compare_exchange_weak(old, static_cast<T>((old & ~writable & ~clear) | (value & writable)),
                                       std::memory_order_relaxed)) {
    }
}

uint32_t le32(const std::array<uint8_t, 256>& bytes, unsigned offset) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

class SimMachine final : public Machine {
public:
    explicit SimMachine(MachineDescription description)
        : d_(std::move(description)),
          layout_(make_layout(d_)),
          serial_(g_next_machine.fetch_add(1)) {
        // Buses numbered first, so the table is allocated once at its size.
        uint32_t entries = 256;
        for (const PciFunctionDef& f : d_.pci)
            if (bus_slots_[f.bus] == 0) {
                bus_slots_[f.bus] = entries;
                entries += 256;
            }
        pci_slots_.assign(entries, 0);
        for (size_t i = 0; i < d_.pci.size(); ++i) {
            const PciFunctionDef& f = d_.pci[i];
            pci_slots_[bus_slots_[f.bus] + (f.device << 3 | f.function)] = static_cast<uint32_t>(i + 1);
        }
        all_processors_ = d_.processors.size() >= sizeof(uintptr_t) * 8
                              ? ~uintptr_t{0}
                              : (uintptr_t{1} << d_.processors.size()) - 1;
        // Only the NT family refuses ports without a grant.
        if (d_.os.nt_family) grants_.reset(new std::atomic<uint64_t>[1024]{});
    }

    ~SimMachine() override {
        for (ThreadContext& c : t_contexts.entries)
            if (c.machine == serial_) c.machine = 0;
    }

    bool attach(const std::string& state_dir, std::string& error) {
        std::string why;
        // The rules are needed only to judge the file: built for the check
        // and let go, their memory serves the rest of the program.
        bool ok = state_.open(state_dir, d_.name, d_.fingerprint, make_registers(), why);
        if (!ok) error = d_.profile_path + ": " + why;
        return ok;
    }

    std::string name() const override { return d_.name; }
    std::string description() const override { return d_.description; }
    OsFacts os_facts() override { return d_.os; }
    uint32_t processor_count() override { return static_cast<uint32_t>(d_.processors.size()); }

    // ---- control register and MSRs of the thread's processor

    bool rdcr0(uint32_t& value) override {
        value = load<uint32_t>(at(layout_.processors[context().processor].cr0));
        return true;
    }

    bool wrcr0(uint32_t value) override {
        store<uint32_t>(at(layout_.processors[context().processor].cr0), value);
        return true;
    }

    bool rdmsr(uint32_t reg, uint64_t& value) override {
        uint32_t processor = context().processor;
        const MsrDef* msr = find_msr(processor, reg);
        if (!msr) return false;
        value = load<uint64_t>(msr_at(processor, msr));
        return true;
    }

    bool wrmsr(uint32_t reg, uint64_t value) override {
        uint32_t processor = context().processor;
        const MsrDef* msr = find_msr(processor, reg);
        if (!msr || msr->readonly) return false;
        store_bits<uint64_t>(msr_at(processor, msr), msr->writable, 0, value);
        return true;
    }

    // ---- PCI configuration space

    bool rdpci(uint8_t bus, uint8_t dev, uint8_t fn, uint8_t off, uint32_t& value) override {
        int slot = pci_slot(bus, dev, fn);
        if (slot < 0) {
            value = 0xFFFFFFFF;  // no device answers: the bus reads all ones
            return true;
        }
        if ((off & 0xFCu) >= d_.pci[static_cast<size_t>(slot)].known_bytes) return false;  // not in the dump
        value = load<uint32_t>(at(layout_.pci + static_cast<size_t>(slot) * 256 + (off & 0xFC)));
        return true;
    }

    bool wrpci(uint8_t bus, uint8_t dev, uint8_t fn, uint8_t off, uint32_t value) override {
        int slot = pci_slot(bus, dev, fn);
        if (slot < 0) return true;  // nobody claims the write; it is lost as on the bus
        const PciFunctionDef& f = d_.pci[static_cast<size_t>(slot)];
        unsigned offset = off & 0xFC;
        // Registers the profile does not know take no writes: nothing may be
        // made up from them, not even a sizing read-back.
        if (offset >= f.known_bytes) return false;
        if (std::find(f.unknown_bars.begin(), f.unknown_bars.end(), offset) != f.unknown_bars.end()) return false;
        uint32_t writable = le32(f.writable, offset);
        uint32_t clear = le32(f.write_one_clear, offset) & value;
        store_bits<uint32_t>(at(layout_.pci + static_cast<size_t>(slot) * 256 + offset), writable, clear, value);
        return true;
    }

    // ---- port grants (the NT family only)

    bool freeport(uint16_t first, uint16_t last) override {
        if (!d_.os.nt_family || first > last) return false;
        for (uint32_t port = first; port <= last; ++port)
            grants_[port >> 6].fetch_or(uint64_t{1} << (port & 63));
        return true;
    }

    bool lockport(uint16_t first, uint16_t last) override {
        if (!d_.os.nt_family || first > last) return false;
        for (uint32_t port = first; port <= last; ++port)
            grants_[port >> 6].fetch_and(~(uint64_t{1} << (port & 63)));
        return true;
    }

    // ---- the remaining driver requests

    // Groups of MTRR writes are counted per thread; closing a group that was
    // never opened is a caller's fault and is refused.
    bool begin_mtrr_update() override {
        ++context().mtrr_depth;
        return true;
    }

    bool end_mtrr_update() override {
        ThreadContext& c = context();
        if (c.mtrr_depth == 0) return false;
        --c.mtrr_depth;
        return true;
    }

    // The processor halts until the next timer interrupt.
    bool idle() override {
        idle_requests_.fetch_add(1, std::memory_order_relaxed);
        platform::sleep_until_next_tick();
        return true;
    }

    uint64_t idle_requests() const override { return idle_requests_.load(std::memory_order_relaxed); }

    bool measure_clock(uint32_t& ticks) override {
        const ProcessorDef& p = d_.processors[context().processor];
        // Nanoseconds that loop_clocks clocks per iteration take at the clock rate.
        uint64_t clocks = kLoopIterations * p.loop_clocks;
        ticks = static_cast<uint32_t>((clocks * 1000000000ull + p.clock_hz / 2) / p.clock_hz);
        return true;
    }

    // ---- instruction layer

    using Machine::cpuid;
    bool cpuid(uint32_t leaf, uint32_t regs[4]) override {
        uint32_t processor = context().processor;
        const ProcessorDef& p = d_.processors[processor];
        if (!p.has_cpuid) return false;
        if (p.cpuid_gate) {
            uint8_t ccr = load<uint8_t>(at(layout_.processors[processor].ccr + p.cpuid_gate->ccr));
            if (!(ccr >> p.cpuid_gate->bit & 1)) return false;
        }
        std::array<uint32_t, 4> answer{};
        auto it = p.cpuid.find(leaf);
        bool extended = leaf >= 0x80000000u && p.max_extended_leaf && leaf <= *p.max_extended_leaf;
        auto range = p.other_ranges.find(leaf & 0xFFFF0000u);
        if (range != p.other_ranges.end() && leaf <= range->second) extended = true;
        if (it != p.cpuid.end()) {
            answer = it->second;
        } else if (leaf > p.max_basic_leaf && !extended) {
            // Beyond the highest leaf Intel parts answer with the highest basic leaf.
            auto top = p.cpuid.find(p.max_basic_leaf);
            if (top != p.cpuid.end()) answer = top->second;
        }
        // Leaves inside the range that the table leaves out answer zeros.
        couple_to_msrs(processor, leaf, answer);
        for (int i = 0; i < 4; ++i) regs[i] = answer[i];
        return true;
    }

    // Some feature bits follow model-specific registers, as on the parts:
    // MSR 0x119 bit 21 switches the processor serial number off (leaf 1 EDX
    // bit 18 clears and leaf 3 disappears), and the local APIC of MSR 0x1B
    // bit 11 shows in leaf 1 EDX bit 9.
    void couple_to_msrs(uint32_t processor, uint32_t leaf, std::array<uint32_t, 4>& answer) {
        if (leaf > 3) return;
        uint64_t value = 0;
        const bool serial_off = msr_value(processor, 0x119, value) && (value >> 21 & 1);
        if (serial_off) {
            if (leaf == 0 && answer[0] > 2) answer[0] = 2;
            if (leaf == 1) answer[3] &= ~(1u << 18);
            if (leaf == 3) {
                // Now beyond the highest leaf: the answer of leaf 2.
                const ProcessorDef& p = d_.processors[processor];
                auto two = p.cpuid.find(2);
                answer = two != p.cpuid.end() ? two->second : std::array<uint32_t, 4>{};
            }
        }
        if (leaf == 1 && msr_value(processor, 0x1B, value) && !(value >> 11 & 1)) answer[3] &= ~(1u << 9);
    }

    bool msr_value(uint32_t processor, uint32_t reg, uint64_t& value) {
        const MsrDef* msr = find_msr(processor, reg);
        if (!msr) return false;
        value = load<uint64_t>(msr_at(processor, msr));
        return true;
    }

    bool rdtsc(uint64_t& tsc) override {
        const ProcessorDef& p = d_.processors[context().processor];
        if (!p.has_tsc) return false;
        // Whole seconds and the rest apart: ns * clock rate overflows 64 bits,
        // and 32-bit x86 has no 128-bit integers.
        const uint64_t ns = static_cast<uint64_t>(platform::performance_counter());
        const uint64_t hz = p.clock_hz;
        tsc = ns / 1000000000u * hz + ns % 1000000000u * hz / 1000000000u;
        return true;
    }

    // A wider access covers the following ports, low byte first, as on the bus.
    using Machine::port_in;

    bool port_in(uint16_t port, int width, uint32_t& result) override {
        if (width != 8 && width != 16 && width != 32) return false;
        if (!granted(port, width / 8)) return false;
        ThreadContext& c = context();
        uint32_t value = 0;
        for (int i = 0; i < width / 8; ++i)
            value |= static_cast<uint32_t>(read_port(c, static_cast<uint16_t>(port + i))) << (8 * i);
        result = value;
        return true;
    }

    bool port_out(uint16_t port, int width, uint32_t value) override {
        if (width != 8 && width != 16 && width != 32) return false;
        if (!granted(port, width / 8)) return false;
        ThreadContext& c = context();
        for (int i = 0; i < width / 8; ++i)
            write_port(c, static_cast<uint16_t>(port + i), static_cast<uint8_t>(value >> (8 * i)));
        return true;
    }

    bool set_affinity(uintptr_t mask, uintptr_t& previous) override {
        uintptr_t existing = mask & all_processors_;
        if (existing == 0) return false;
        ThreadContext& c = context();
        previous = c.mask;
        c.mask = existing;
        c.processor = static_cast<uint32_t>(std::countr_zero(existing));
        return true;
    }

    bool reset(std::string&) override {
        state_.overwrite(make_registers().power_on);
        return true;
    }

private:
    int pci_slot(uint8_t bus, uint8_t dev, uint8_t fn) const {
        if (dev > 31 || fn > 7) return -1;
        return static_cast<int>(pci_slots_[bus_slots_[bus] + (dev << 3 | fn)]) - 1;
    }

    uint8_t* at(size_t offset) const { return state_.payload() + offset; }

    ThreadContext& context() {
        ThreadContext* free = nullptr;
        for (ThreadContext& c : t_contexts.entries) {
            if (c.machine == serial_) return c;
            if (c.machine == 0 && !free) free = &c;
        }
        if (!free) {
            free = &t_contexts.entries[t_contexts.next_eviction];
            t_contexts.next_eviction = (t_contexts.next_eviction + 1) % t_contexts.entries.size();
        }
        *free = ThreadContext{serial_, all_processors_, 0, 0, 0, 0};
        return *free;
    }

    const MsrDef* find_msr(uint32_t processor, uint32_t reg) const {
        const std::vector<MsrDef>& msrs = d_.processors[processor].msrs;
        auto it = std::lower_bound(msrs.begin(), msrs.end(), reg,
                                   [](const MsrDef& m, uint32_t r) { return m.reg < r; });
        return it != msrs.end() && it->reg == reg ? &*it : nullptr;
    }

    uint8_t* msr_at(uint32_t processor, const MsrDef* msr) const {
        size_t index = static_cast<size_t>(msr - d_.processors[processor].msrs.data());
        return at(layout_.processors[processor].msrs + 8 * index);
    }

    // On the NT family the processor refuses port instructions outside the
    // process's grants.
    bool granted(uint16_t port, int bytes) const {
        if (!d_.os.nt_family) return true;
        for (int i = 0; i < bytes; ++i) {
            uint32_t p = static_cast<uint16_t>(port + i);
            if (!(grants_[p >> 6].load(std::memory_order_relaxed) >> (p & 63) & 1)) {
                std::fprintf(stderr, "kelvane sim: port 0x%04X used without a grant\n", port);
                return false;
            }
        }
        return true;
    }

    bool ccr_accessible(uint32_t processor, uint8_t index) const {
        const ProcessorDef& p = d_.processors[processor];
        if (!p.has_ccr || !p.ccr_present[index]) return false;
        if (index < kFirstMapped) return true;
        return load<uint8_t>(at(layout_.processors[processor].ccr + kCcr3)) >> 4 == 1;
    }

    uint8_t read_port(ThreadContext& c, uint16_t port) {
        switch (port) {
            case kCyrixDataPort:
                if (ccr_accessible(c.processor, c.ccr_index))
                    return load<uint8_t>(at(layout_.processors[c.processor].ccr + c.ccr_index));
                return 0xFF;
            case kLm78AddressPort:
                return d_.has_lm78 ? c.lm78_index : 0xFF;
            case kLm78DataPort:
                return d_.has_lm78 ? load<uint8_t>(at(layout_.lm78 + c.lm78_index)) : 0xFF;
            default:
                if (d_.has_smbus && port >= kSmbusBase && port <= kSmbusLast)
                    return load<uint8_t>(at(layout_.smbus + (port - kSmbusBase)));
                return 0xFF;  // the index port 0x22 included: it cannot be read back
        }
    }

    void write_port(ThreadContext& c, uint16_t port, uint8_t value) {
        switch (port) {
            case kCyrixIndexPort:
                if (d_.processors[c.processor].has_ccr) c.ccr_index = value;
                return;
            case kCyrixDataPort:
                if (ccr_accessible(c.processor, c.ccr_index) && c.ccr_index != kDir0 &&
                    c.ccr_index != kDir1) {
                    store<uint8_t>(at(layout_.processors[c.processor].ccr + c.ccr_index), value);
                }
                return;
            case kLm78AddressPort:
                if (d_.has_lm78) c.lm78_index = value;
                return;
            case kLm78DataPort:
                if (d_.has_lm78) store<uint8_t>(at(layout_.lm78 + c.lm78_index), value);
                return;
            default:
                if (d_.has_smbus && port >= kSmbusBase && port <= kSmbusLast)
                    write_smbus(port - kSmbusBase, value);
                return;
        }
    }

    // A transaction reads and writes several host registers: one at a time.
    void write_smbus(unsigned reg, uint8_t value) {
        StateFile::WriteLock lock(state_);
        uint8_t* host = at(layout_.smbus);
        switch (reg) {
            case kSmbStatus:
                store<uint8_t>(host + kSmbStatus, load<uint8_t>(host + kSmbStatus) & ~(value & kSmbFlags));
                return;
            case kSmbControl:
                store<uint8_t>(host + kSmbControl, value & ~kSmbStart);  // start reads back as 0
                if (value & kSmbStart) run_smbus_transaction(host, value);
                return;
            default:
                store<uint8_t>(host + reg, value);
                return;
        }
    }

    // The transaction completes at once: the host is never seen busy.
    void run_smbus_transaction(uint8_t* host, uint8_t control) {
        uint8_t address = load<uint8_t>(host + kSmbAddress);
        bool read = address & 1;
        uint8_t status = load<uint8_t>(host + kSmbStatus) & ~kSmbBusy;
        auto slave = d_.smbus.find(static_cast<uint8_t>(address >> 1));
        if (slave == d_.smbus.end()) {
            status |= kSmbDeviceError;  // no acknowledge from that address
        } else {
            switch ((control >> 2) & 7) {
                case 0:  // quick command
                    status |= kSmbDone;
                    break;
                case 1:  // byte
                case 2:  // byte data
                    if (read) store<uint8_t>(host + kSmbData0, slave->second[0]);
                    status |= kSmbDone;
                    break;
                case 3:  // word data
                    if (read) {
                        store<uint8_t>(host + kSmbData0, slave->second[0]);
                        store<uint8_t>(host + kSmbData1, slave->second[1]);
                    }
                    status |= kSmbDone;
                    break;
                default:  // block transfers are not simulated
                    status |= kSmbDeviceError;
                    break;
            }
        }
        store<uint8_t>(host + kSmbStatus, status);
    }

    // The power-on registers, and which bits of them the hardware lets no
    // write change (a state file that differs there was damaged by
    // something else).
    RegisterRules make_registers() const {
        RegisterRules r;
        r.power_on.assign(layout_.size, 0);
        r.fixed.assign(layout_.size, 0);
        r.only_cleared.assign(layout_.size, 0);
        auto fix = [&r](size_t offset, size_t size) { std::memset(&r.fixed[offset], 0xFF, size); };
        for (size_t i = 0; i < d_.processors.size(); ++i) {
            const ProcessorDef& p = d_.processors[i];
            const Layout::Processor& l = layout_.processors[i];
            std::memcpy(&r.power_on[l.cr0], &p.cr0, 4);
            fix(l.cr0 + 4, 4);  // CR0 is 4 bytes of its 8
            for (size_t m = 0; m < p.msrs.size(); ++m) {
                std::memcpy(&r.power_on[l.msrs + 8 * m], &p.msrs[m].power_on, 8);
                const uint64_t fixed = ~p.msrs[m].writable;
                std::memcpy(&r.fixed[l.msrs + 8 * m], &fixed, 8);
            }
            if (p.has_ccr)
                for (unsigned index = 0; index < 256; ++index) {
                    r.power_on[l.ccr + index] = p.ccr_present[index] ? p.ccr[index] : 0xFF;
                    if (!p.ccr_present[index] || index == kDir0 || index == kDir1) r.fixed[l.ccr + index] = 0xFF;
                }
        }
        std::memcpy(&r.power_on[layout_.lm78], d_.lm78.data(), 256);
        // SMBus host: the status bits other than the flags read 0; the spare byte stays 0.
        r.fixed[layout_.smbus + kSmbStatus] = static_cast<uint8_t>(~kSmbFlags);
        fix(layout_.smbus + 7, 1);
        for (size_t i = 0; i < d_.pci.size(); ++i) {
            const PciFunctionDef& f = d_.pci[i];
            const size_t at = layout_.pci + 256 * i;
            std::memcpy(&r.power_on[at], f.power_on.data(), 256);
            for (unsigned b = 0; b < 256; b += 8) {  // a word at a time: every start does this
                uint64_t start, writable, clear;
                std::memcpy(&start, &f.power_on[b], 8);
                std::memcpy(&writable, &f.writable[b], 8);
                std::memcpy(&clear, &f.write_one_clear[b], 8);
                const uint64_t fixed = ~(writable | clear), only_cleared = clear & ~start;
                std::memcpy(&r.fixed[at + b], &fixed, 8);
                std::memcpy(&r.only_cleared[at + b], &only_cleared, 8);
            }
        }
        return r;
    }

    MachineDescription d_;
    Layout layout_;
    StateFile state_;
    // PCI functions by address: bus_slots_[bus] + (device << 3 | function)
    // is the entry in pci_slots_, which holds the index in d_.pci plus one (0:
    // no function). Buses without functions share the first 256 entries,
    // all 0, so only the buses in use cost memory.
    std::array<uint32_t, 256> bus_slots_{};
    std::vector<uint32_t> pci_slots_;
    uint64_t serial_;
    uintptr_t all_processors_ = 1;
    std::unique_ptr<std::atomic<uint64_t>[]> grants_;  // one bit per port; NT family only
    std::atomic<uint64_t> idle_requests_{0};
};

// What a profile leaves unknown is said once per program, however often
// the machine is opened.
void say_notices_once(const std::vector<std::string>& notices) {
    static std::mutex lock;
    static std::set<std::string> said;
    std::lock_guard<std::mutex> guard(lock);
    for (const std::string& text : notices)
        if (said.insert(text).second) std::fprintf(stderr, "kelvane: %s\n", text.c_str());
}

}  // namespace

std::unique_ptr<Machine> load_machine(const std::string& profile_path, std::string& error) {
    MachineDescription description;
    const std::string state_dir = state_directory();
    const std::string image = profile_image_path(state_dir, profile_path);
    std::vector<uint8_t> new_image;
    if (!load_profile_image(image, profile_path, description)) {
        ProfileTexts texts;
        if (!load_profile(profile_path, description, error, &texts)) return nullptr;
        if (!image.empty()) new_image = encode_profile_image(description, texts);
    }
    say_notices_once(description.notices);
    auto machine = std::make_unique<SimMachine>(std::move(description));
    if (!machine->attach(state_dir, error)) return nullptr;
    // Stored only now: the state directory exists once the machine is attached.
    if (!new_image.empty()) store_profile_image(image, new_image);
    return machine;
}

}  // namespace kv::sim
