#include <cerrno>
#include <filesystem>
#include <sched.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

#include "kelvane/testsupport.h"
#include "kernel_mtrr.h"
#include "linux_machine_parts.h"

namespace kv::linuxhw {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr uint64_t kValid = 0x800;
constexpr uint64_t kPhysMask36 = 0xFFFFFF000;

// The kernel as seen through its MTRR interface: eight variable ranges with
// a use count each; a range asked for again counts one more use, as the
// kernel's does. Its registers are what the processors read.
class FakeKernel : public MtrrKernel {
public:
    struct Log {
        std::vector<MtrrRange> sets, kills;
    };

    explicit FakeKernel(Log& log) : log_(log) {}

    int set_entry(const MtrrRange& r) override {
        log_.sets.push_back(r);
        if (refuse_set) return *refuse_set;
        for (Slot& s : slots)
            if (s.uses && s.range.base == r.base && s.range.size == r.size && s.range.type == r.type) {
                ++s.uses;
                return 0;
            }
        for (Slot& s : slots)
            if (!s.uses) {
                s = {r, 1};
                return 0;
            }
        return ENOSPC;
    }

    int kill_entry(const MtrrRange& r) override {
        log_.kills.push_back(r);
        for (Slot& s : slots)
            if (s.uses && s.range.base == r.base && s.range.size == r.size) {
                --s.uses;
                return 0;
            }
        return EINVAL;
    }

    std::string where() const override { return "/proc/mtrr"; }

    bool read(uint32_t reg, uint64_t& value) const {
        if (reg == 0xFE) {
            value = 0x508;
            return true;
        }
        if (reg < 0x200 || reg >= 0x210 || reg == unreadable) return false;
        const Slot& s = slots[(reg - 0x200) / 2];
        if (reg & 1)
            value = s.uses ? ((~(s.range.size - 1) & kPhysMask36) | kValid) : 0;
        else
            value = s.range.base | s.range.type;
        return true;
    }

    struct Slot {
        MtrrRange range;
        int uses = 0;
    };
    Slot slots[8];
    std::optional<int> refuse_set;
    uint32_t unreadable = 0;

private:
    Log& log_;
};

// A processor component's requests: base then mask of range n, for each
// processor in turn.
class KernelMtrrTest : public ::testing::Test {
protected:
    KernelMtrrTest() {
        auto kernel = std::make_unique<FakeKernel>(log_);
        kernel_ = kernel.get();
        mtrr_.emplace(std::move(kernel), notices_);
    }

    bool write(uint32_t reg, uint64_t value) {
        return mtrr_->write(reg, value, [this](uint32_t r, uint64_t& v) { return kernel_->read(r, v); });
    }

    // The write-combining range of a 16 MB framebuffer at 0xE0000000 in
    // range n, as the components program it on every processor.
    bool program_framebuffer(unsigned n, int processors) {
        bool ok = true;
        for (int p = 0; p < processors; ++p) {
            ok = write(0x200 + 2 * n, 0xE0000001) && ok;
            ok = write(0x201 + 2 * n, 0xFFF000000 | kValid) && ok;
        }
        return ok;
    }

    bool remove_range(unsigned n, int processors) {
        bool ok = true;
        for (int p = 0; p < processors; ++p) ok = write(0x201 + 2 * n, 0xFFF000000) && ok;
        return ok;
    }

    FakeKernel::Log log_;
    FakeKernel* kernel_ = nullptr;
    Notices notices_;
    std::optional<KernelMtrr> mtrr_;
};

constexpr MtrrRange kFramebuffer{0xE0000000, 0x1000000, 1};

bool operator==(const MtrrRange& a, const MtrrRange& b) {
    return a.base == b.base && a.size == b.size && a.type == b.type;
}

TEST_F(KernelMtrrTest, OneRangeMadeOnceForAllProcessorsAndRemovedOnce) {
    ASSERT_TRUE(program_framebuffer(0, 2));
    ASSERT_EQ(log_.sets.size(), 1u);
    EXPECT_TRUE(log_.sets[0] == kFramebuffer);
    EXPECT_EQ(kernel_->slots[0].uses, 1);

    // Applied again: the kernel is not asked again, so one removal is enough.
    ASSERT_TRUE(program_framebuffer(0, 2));
    EXPECT_EQ(log_.sets.size(), 1u);

    ASSERT_TRUE(remove_range(0, 2));
    ASSERT_EQ(log_.kills.size(), 1u);
    EXPECT_TRUE(log_.kills[0] == kFramebuffer);
    EXPECT_EQ(kernel_->slots[0].uses, 0);
}

TEST_F(KernelMtrrTest, TheKernelsChoiceOfRegisterCounts) {
    // The component found range 5 free; the kernel takes its first free one.
    ASSERT_TRUE(program_framebuffer(5, 2));
    EXPECT_EQ(log_.sets.size(), 1u);
    EXPECT_EQ(kernel_->slots[0].uses, 1);
    EXPECT_EQ(kernel_->slots[5].uses, 0);
}

TEST_F(KernelMtrrTest, ANewBaseMovesALiveRange) {
    ASSERT_TRUE(program_framebuffer(0, 1));
    ASSERT_TRUE(write(0x200, 0xD0000001));
    ASSERT_EQ(log_.kills.size(), 1u);
    ASSERT_EQ(log_.sets.size(), 2u);
    EXPECT_TRUE(log_.sets[1] == (MtrrRange{0xD0000000, 0x1000000, 1}));
    // The same base again is no change.
    ASSERT_TRUE(write(0x200, 0xD0000001));
    EXPECT_EQ(log_.sets.size(), 2u);
}

TEST_F(KernelMtrrTest, RemovingARangeThatIsOffAsksNothing) {
    EXPECT_TRUE(remove_range(3, 2));
    EXPECT_THAT(log_.kills, IsEmpty());
}

TEST_F(KernelMtrrTest, ARangeAnotherProgramAlsoUsesStaysAndTheWriteFails) {
    kernel_->slots[0] = {kFramebuffer, 2};
    notices_.hold(true);
    EXPECT_FALSE(remove_range(0, 1));
    EXPECT_EQ(kernel_->slots[0].uses, 1);
    const Refusals r = notices_.refusals();
    EXPECT_EQ(r.writes, 1u);
    EXPECT_THAT(r.last, HasSubstr("removal of the memory-type range 0xE0000000 size 0x1000000"));
    EXPECT_THAT(r.last, HasSubstr("another program uses it too"));
}

// Requests the kernel's interface cannot carry, or that the kernel refuses,
// fail, change nothing and are counted as refused writes with the reason,
// like every other refused request of the real machine.
struct RefusalCase {
    const char* name;
    uint32_t reg;
    uint64_t value;
    std::optional<int> kernel_error;
    uint32_t unreadable;
    const char* message;  // in the record's last refusal
    size_t requests;      // made of the kernel
    unsigned refused;     // writes counted
};

const RefusalCase kRefusals[] = {
    {"fixed range of the VGA window", 0x259, 0x0101010101010101, std::nullopt, 0,
     "write of MSR 0x259: the kernel owns the memory-type ranges", 0, 1},
    {"default type", 0x2FF, 0xC06, std::nullopt, 0, "fixed ranges and the default type", 0, 1},
    {"mask with a hole", 0x201, 0xFF0F00000 | kValid, std::nullopt, 0, "no range the kernel's interface", 0, 1},
    {"overlap refused by the kernel", 0x201, 0xFFF000000 | kValid, EINVAL, 0,
     "memory-type range 0xE0000000 size 0x1000000 (write-combining): the kernel refused it", 1, 1},
    {"no free register", 0x201, 0xFFF000000 | kValid, ENOSPC, 0, "no free memory-type register", 1, 1},
    {"not root", 0x201, 0xFFF000000 | kValid, EPERM, 0, "needs root", 1, 1},
    {"no interface", 0x201, 0xFFF000000 | kValid, ENOENT, 0, "offers no MTRR interface", 1, 1},
    // The register read that failed is the msr device's refusal, not this one.
    {"registers cannot be read", 0x201, 0xFFF000000 | kValid, std::nullopt, 0x201, "", 0, 0},
};

TEST(KernelMtrrRefusals, FailChangeNothingAndAreCountedWithTheReason) {
    for (const RefusalCase& c : kRefusals) {
        FakeKernel::Log log;
        auto kernel = std::make_unique<FakeKernel>(log);
        FakeKernel* k = kernel.get();
        k->refuse_set = c.kernel_error;
        k->unreadable = c.unreadable;
        Notices notices;
        notices.hold(true);
        KernelMtrr mtrr(std::move(kernel), notices);
        auto read = [k](uint32_t r, uint64_t& v) { return k->read(r, v); };
        ASSERT_TRUE(mtrr.write(0x200, 0xE0000001, read) || c.unreadable) << c.name;
        EXPECT_FALSE(mtrr.write(c.reg, c.value, read)) << c.name;
        const Refusals r = notices.refusals();
        EXPECT_EQ(r.writes, c.refused) << c.name;
        EXPECT_EQ(r.reads, 0u) << c.name;
        EXPECT_THAT(r.last, HasSubstr(c.message)) << c.name;
        EXPECT_EQ(log.sets.size() + log.kills.size(), c.requests) << c.name;
        for (const FakeKernel::Slot& s : k->slots) EXPECT_EQ(s.uses, 0) << c.name;
    }
}

// One reason for every range it refuses: the summary line says it once.
TEST_F(KernelMtrrTest, ARefusalOfManyRangesIsOneReason) {
    kernel_->refuse_set = EPERM;
    notices_.hold(true);
    EXPECT_FALSE(program_framebuffer(0, 1));
    EXPECT_TRUE(write(0x202, 0xA0006));  // held for the mask write
    EXPECT_FALSE(write(0x203, 0xFFFFF0000 | kValid));
    const Refusals r = notices_.refusals();
    EXPECT_EQ(r.writes, 2u);
    EXPECT_THAT(r.reasons, testing::ElementsAre(HasSubstr("(/proc/mtrr) needs root")));
}

TEST(KernelMtrrOwnership, TheKernelsRegistersAndNoOthers) {
    for (uint32_t reg : {0x200u, 0x20Fu, 0x250u, 0x258u, 0x259u, 0x268u, 0x26Fu, 0x2FFu})
        EXPECT_TRUE(KernelMtrr::owns(reg)) << std::hex << reg;
    for (uint32_t reg : {0xFEu, 0x1A0u, 0x1FFu, 0x251u, 0x277u, 0xC0000085u})
        EXPECT_FALSE(KernelMtrr::owns(reg)) << std::hex << reg;
}

// The real machine sends range writes to the kernel's file, never to the
// msr device; a file that is not the kernel's interface refuses them.
TEST(LinuxMachineMtrr, RangeWritesGoToTheKernelsInterfaceNotTheRegisters) {
    kv::test::TempDir tmp;
    kv::test::ScopedEnv allow(kAllowWritesVariable, "1");
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    for (int cpu = 0; cpu < 64; ++cpu)
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    auto msr_file = [&](int cpu) { return tmp.file("dev") + "/" + std::to_string(cpu) + "/msr"; };
    for (int cpu : cpus) {
        std::filesystem::create_directories(tmp.file("dev") + "/" + std::to_string(cpu));
        std::filesystem::create_directories(tmp.file("sys") + "/cpu" + std::to_string(cpu));
        kv::test::write_file(msr_file(cpu), std::string(0x300, '\0'));
    }
    kv::test::write_file(tmp.file("mtrr"), "");
    LinuxMachineSetup setup;
    setup.msr = {tmp.file("dev"), tmp.file("sys")};
    setup.proc_mtrr = tmp.file("mtrr");
    auto machine = make_linux_machine(setup);

    machine->hold_refusals();
    EXPECT_TRUE(machine->wrmsr(0x200, 0xE0000001));  // a base for a range that is off
    EXPECT_FALSE(machine->wrmsr(0x201, 0xFFF000800));
    EXPECT_FALSE(machine->wrmsr(0x259, 0x0101010101010101));
    for (int cpu : cpus) EXPECT_EQ(kv::test::read_file(msr_file(cpu)), std::string(0x300, '\0')) << cpu;
    // Both refusals in the machine's record, for the program's summary line.
    const Refusals r = machine->refusals();
    EXPECT_EQ(r.reads, 0u);
    EXPECT_EQ(r.writes, 2u);
    EXPECT_THAT(r.reasons, testing::ElementsAre(HasSubstr("the kernel refused it (" + tmp.file("mtrr") + ")"),
                                                HasSubstr("fixed ranges")));

    setup.proc_mtrr = tmp.file("missing");
    machine = make_linux_machine(setup);
    machine->hold_refusals();
    EXPECT_FALSE(machine->wrmsr(0x201, 0xFFF000800));
    EXPECT_EQ(machine->refusals().writes, 1u);
    EXPECT_THAT(machine->refusals().last, HasSubstr("offers no MTRR interface"));
}

}  // namespace
}  // namespace kv::linuxhw
