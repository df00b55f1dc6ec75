#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "profile.h"
#include "sim_test_util.h"

namespace kv::sim::test {
namespace {

using State = SimTest;

uint32_t rd(Machine& m, uint8_t bus, uint8_t dev, uint8_t fn, uint8_t off) {
    uint32_t value = 0;
    EXPECT_TRUE(m.rdpci(bus, dev, fn, off, value));
    return value;
}

// Runs body in a child process that loads the machine on its own; returns
// the child's exit status (0 when body returned true).
int in_child(const std::string& profile, const std::function<bool(Machine&)>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        std::string error;
        std::unique_ptr<Machine> m = load_machine(profile, error);
        _exit(m && body(*m) ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// A copy of a fixture in a directory of the test's own, to be changed.
struct ProfileCopy {
    kv::test::TempDir dir;
    std::string json;
    explicit ProfileCopy(const std::string& name) {
        json = dir.file(name + ".json");
        kv::test::write_file(json, kv::test::read_file(fixture(name + ".json")));
        kv::test::write_file(dir.file(name + ".lspci"), kv::test::read_file(fixture(name + ".lspci")));
    }
};

TEST_F(State, WritesAreSeenByAnotherProcessAtOnce) {
    const std::string profile = fixture("bx98.json");
    auto m = load(profile);
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->wrpci(0, 0, 0, 0x50, 0x11223344));
    EXPECT_EQ(in_child(profile, [](Machine& c) {
                  uint32_t value = 0;
                  return c.rdpci(0, 0, 0, 0x50, value) && value == 0x11223344 &&
                         c.wrpci(0, 0, 0, 0x54, 0x55667788) && c.wrmsr(0x2FF, 0x0);
              }),
              0);
    EXPECT_EQ(rd(*m, 0, 0, 0, 0x54), 0x55667788u) << "the child's write, seen without reloading";
    uint64_t msr = 1;
    ASSERT_TRUE(m->rdmsr(0x2FF, msr));
    EXPECT_EQ(msr, 0u);
}

TEST_F(State, IsKeptAcrossReloadsAndResetByReset) {
    auto m = load_fixture("bx98.json");
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->wrpci(0, 0, 0, 0x58, 0xA5A5A5A5));
    ASSERT_TRUE(m->wrcr0(0x1));
    m.reset();

    m = load_fixture("bx98.json");
    ASSERT_TRUE(m);
    EXPECT_EQ(rd(*m, 0, 0, 0, 0x58), 0xA5A5A5A5u);
    uint32_t cr0 = 0;
    ASSERT_TRUE(m->rdcr0(cr0));
    EXPECT_EQ(cr0, 0x1u);

    auto other = load_fixture("bx98.json");
    ASSERT_TRUE(other);
    std::string error;
    ASSERT_TRUE(m->reset(error)) << error;
    EXPECT_EQ(rd(*other, 0, 0, 0, 0x58), 0x33333330u) << "power-on value, seen by every user";
    ASSERT_TRUE(other->rdcr0(cr0));
    EXPECT_EQ(cr0, 0x8000003Bu);
}

TEST_F(State, AChangedProfileStartsFromPowerOn) {
    ProfileCopy copy("bx98");
    auto old = load(copy.json);
    ASSERT_TRUE(old);
    ASSERT_TRUE(old->wrpci(0, 0, 0, 0x50, 0x12345678));
    old->port_out(0x295, 8, 0x2B);
    old->port_out(0x296, 8, 0x99);

    std::string text = kv::test::read_file(copy.json);
    text.replace(text.find("\"0x27\": 35"), 10, "\"0x27\": 36");
    kv::test::write_file(copy.json, text);
    auto changed = load(copy.json);
    ASSERT_TRUE(changed);
    EXPECT_EQ(rd(*changed, 0, 0, 0, 0x50), 0xFF00A00Cu) << "power-on value of the dump";
    changed->port_out(0x295, 8, 0x27);
    EXPECT_EQ(changed->port_in(0x296, 8), 36u);
    changed->port_out(0x295, 8, 0x2B);
    EXPECT_EQ(changed->port_in(0x296, 8), 0x3Cu);

    // A process still running with the old profile keeps working on its own copy.
    EXPECT_EQ(rd(*old, 0, 0, 0, 0x50), 0x12345678u);
    ASSERT_TRUE(old->wrpci(0, 0, 0, 0x50, 0x1));
    EXPECT_EQ(rd(*changed, 0, 0, 0, 0x50), 0xFF00A00Cu);

    // A change of the dump counts as well.
    std::string dump = kv::test::read_file(copy.dir.file("bx98.lspci"));
    dump.replace(dump.find("50: 0c a0"), 9, "50: 0d a0");
    kv::test::write_file(copy.dir.file("bx98.lspci"), dump);
    ASSERT_TRUE(changed->wrpci(0, 0, 0, 0x54, 0x77));
    auto again = load(copy.json);
    ASSERT_TRUE(again);
    EXPECT_EQ(rd(*again, 0, 0, 0, 0x50), 0xFF00A00Du);
    EXPECT_EQ(rd(*again, 0, 0, 0, 0x54), 0u);
}

TEST_F(State, ADamagedStateFileIsRebuilt) {
    struct Damage {
        const char* name;
        std::function<void(std::string&)> apply;
        const char* reason;
    };
    const Damage damages[] = {
        {"empty", [](std::string& s) { s.clear(); }, "is too short"},
        {"short header", [](std::string& s) { s.resize(20); }, "is too short"},
        {"cut registers", [](std::string& s) { s.resize(s.size() - 100); }, "has the wrong size"},
        {"grown", [](std::string& s) { s += "junk"; }, "has the wrong size"},
        {"foreign", [](std::string& s) { s.replace(0, 8, "GARBAGE!"); }, "is not a machine state file"},
        {"other version", [](std::string& s) { s[8] = 99; }, "has format version 99"},
        {"unfinished", [](std::string& s) { s[12] = 0; }, "was never completed"},
        {"vendor id changed", [](std::string& s) { s[s.size() - 5 * 256] ^= 0xFF; },
         "holds register values the hardware cannot hold"},
        {"readonly MSR changed", [](std::string& s) { s[64 + 8 + 8] ^= 1; },
         "holds register values the hardware cannot hold"},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        {
            auto m = load_fixture("bx98.json");
            ASSERT_TRUE(m);
            ASSERT_TRUE(m->wrpci(0, 0, 0, 0x50, 0x5A5A5A5A));
        }
        std::string bytes = kv::test::read_file(state_file("test-bx98"));
        damage.apply(bytes);
        kv::test::write_file(state_file("test-bx98"), bytes);

        testing::internal::CaptureStderr();
        auto m = load_fixture("bx98.json");
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(m);
        EXPECT_NE(err.find(damage.reason), std::string::npos) << err;
        EXPECT_NE(err.find("starts from its power-on values"), std::string::npos) << err;
        EXPECT_EQ(rd(*m, 0, 0, 0, 0x00), 0x71908086u);
        EXPECT_EQ(rd(*m, 0, 0, 0, 0x50), 0xFF00A00Cu);
        uint64_t msr = 0;
        ASSERT_TRUE(m->rdmsr(0xFE, msr));
        EXPECT_EQ(msr, 0x508u);
    }
}

// Where the registers of a fixture's machine sit in its state file: the
// header, then per processor CR0 (8 bytes), its MSRs (8 each) and its
// configuration registers (256, Cyrix only), then the LM78 (256), the
// SMBus host (8) and the PCI functions (256 each).
struct StateOffsets {
    size_t cr0 = 0, ccr = 0, lm78 = 0, smbus = 0, pci = 0;
    explicit StateOffsets(const std::string& profile) {
        MachineDescription d;
        std::string error;
        EXPECT_TRUE(load_profile(profile, d, error)) << error;
        size_t at = 64;
        cr0 = at;
        at += 8 + 8 * d.processors.at(0).msrs.size();
        ccr = at;
        if (d.processors[0].has_ccr) at += 256;
        for (size_t i = 1; i < d.processors.size(); ++i)
            at += 8 + 8 * d.processors[i].msrs.size() + (d.processors[i].has_ccr ? 256 : 0);
        lm78 = at;
        smbus = lm78 + 256;
        pci = smbus + 8;
    }
};

// Each kind of bit the hardware keeps, changed behind the machine's back,
// makes the state file damaged; bits that programs may change do not.
TEST_F(State, OnlyBitsNoWriteCanChangeMakeAStateFileDamaged) {
    struct Case {
        const char* what;
        const char* profile;
        std::function<void(std::string&, const StateOffsets&)> apply;
        bool damaged;
    };
    const Case cases[] = {
        {"the unused high half of CR0", "bx98", [](std::string& s, const StateOffsets& o) { s[o.cr0 + 4] = 1; }, true},
        {"a fixed PCI status bit", "bx98", [](std::string& s, const StateOffsets& o) { s[o.pci + 0x07] ^= 0x02; }, true},
        {"a PCI status bit that writes only clear, set",
         "bx98", [](std::string& s, const StateOffsets& o) { s[o.pci + 0x07] |= 0x80; }, true},
        {"a PCI status bit that writes only clear, cleared",
         "bx98", [](std::string& s, const StateOffsets& o) { s[o.pci + 0x07] &= ~0x20; }, false},
        {"a writable PCI register", "bx98", [](std::string& s, const StateOffsets& o) { s[o.pci + 0x50] ^= 0xFF; }, false},
        {"an SMBus status bit that is no flag", "bx98", [](std::string& s, const StateOffsets& o) { s[o.smbus] |= 0x01; }, true},
        {"an SMBus flag", "bx98", [](std::string& s, const StateOffsets& o) { s[o.smbus] |= 0x02; }, false},
        {"the SMBus spare byte", "bx98", [](std::string& s, const StateOffsets& o) { s[o.smbus + 7] = 1; }, true},
        {"an LM78 register", "bx98", [](std::string& s, const StateOffsets& o) { s[o.lm78 + 0x20] ^= 0xFF; }, false},
        {"the device identification register DIR0",
         "cyrix-mii", [](std::string& s, const StateOffsets& o) { s[o.ccr + 0xFE] ^= 0x01; }, true},
        {"a configuration register the processor lacks",
         "cyrix-mii", [](std::string& s, const StateOffsets& o) { s[o.ccr + 0xD0] = 0; }, true},
        {"a configuration register", "cyrix-mii", [](std::string& s, const StateOffsets& o) { s[o.ccr + 0xC1] = 0x10; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string profile = fixture(std::string(c.profile) + ".json");
        const std::string state = state_file("test-" + std::string(c.profile));
        ASSERT_TRUE(load(profile));
        std::string bytes = kv::test::read_file(state);
        c.apply(bytes, StateOffsets(profile));
        kv::test::write_file(state, bytes);

        testing::internal::CaptureStderr();
        ASSERT_TRUE(load(profile));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("holds register values the hardware cannot hold") != std::string::npos, c.damaged) << err;
        EXPECT_EQ(kv::test::read_file(state) == bytes, !c.damaged) << "a sound file is kept as it is";
    }
}

TEST_F(State, ChangedWritableRegistersAreNotDamage) {
    {
        auto m = load_fixture("bx98.json");
        ASSERT_TRUE(m);
        ASSERT_TRUE(m->wrpci(0, 0, 0, 0x04, 0xFFFFFFFF));  // clears a status flag, sets command bits
        ASSERT_TRUE(m->wrmsr(0x2FF, 0xFF));
    }
    testing::internal::CaptureStderr();
    auto m = load_fixture("bx98.json");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(m);
    EXPECT_EQ(rd(*m, 0, 0, 0, 0x04), 0x021007FFu);
}

TEST_F(State, StateDirectoryIsCreated) {
    kv::test::ScopedEnv nested("KELVANE_STATE_DIR", state_dir.file("a/b"));
    auto m = load_fixture("bx98.json");
    ASSERT_TRUE(m);
    EXPECT_TRUE(std::filesystem::exists(state_dir.file("a/b/test-bx98.state")));
}

TEST_F(State, DefaultsToTheXdgStateDirectory) {
    kv::test::ScopedEnv no_dir("KELVANE_STATE_DIR", std::nullopt);
    kv::test::ScopedEnv xdg("XDG_STATE_HOME", state_dir.file("xdg"));
    auto m = load_fixture("bx98.json");
    ASSERT_TRUE(m);
    EXPECT_TRUE(std::filesystem::exists(state_dir.file("xdg/kelvane/test-bx98.state")));

    kv::test::ScopedEnv no_xdg("XDG_STATE_HOME", std::nullopt);
    kv::test::ScopedEnv home("HOME", state_dir.file("home"));
    auto n = load_fixture("bx98.json");
    ASSERT_TRUE(n);
    EXPECT_TRUE(std::filesystem::exists(state_dir.file("home/.local/state/kelvane/test-bx98.state")));
}

TEST_F(State, TheStateDirectoryIsPrivateWhateverTheUmask) {
    kv::test::ScopedEnv nested("KELVANE_STATE_DIR", state_dir.file("a/state"));
    mode_t old = umask(0);
    auto m = load_fixture("bx98.json");
    umask(old);
    ASSERT_TRUE(m);
    EXPECT_EQ(std::filesystem::status(state_dir.file("a/state")).permissions(), std::filesystem::perms::owner_all);
}

// Links and pipes put where the state file or its new copy go: no link is
// followed, nothing hangs, and the machine starts from power-on.
TEST_F(State, LinksAndPipesInTheStateFolderAreNotFollowed) {
    struct Case {
        const char* what;
        const char* name;
        bool fifo;
    };
    const Case cases[] = {
        {"a link at the new copy", "test-bx98.state.new", false},
        {"a link at the state file", "test-bx98.state", false},
        {"a pipe at the state file", "test-bx98.state", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& entry : std::filesystem::directory_iterator(state_dir.path()))
            std::filesystem::remove_all(entry.path());
        kv::test::TempDir elsewhere;
        const std::string victim = elsewhere.file("victim");
        kv::test::write_file(victim, "precious");
        if (c.fifo)
            ASSERT_EQ(mkfifo(state_dir.file(c.name).c_str(), 0600), 0);
        else
            std::filesystem::create_symlink(victim, state_dir.file(c.name));

        testing::internal::CaptureStderr();
        auto m = load_fixture("bx98.json");
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(m);
        EXPECT_EQ(rd(*m, 0, 0, 0, 0x50), 0xFF00A00Cu);
        EXPECT_EQ(kv::test::read_file(victim), "precious");
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(state_file("test-bx98"))));
    }
}

// Another program cuts the state file short while a process has it mapped.
TEST_F(State, AStateFileCutShortUnderAProcessDoesNotKillIt) {
    const std::string profile = fixture("bx98.json");
    ASSERT_TRUE(load(profile));
    const std::string path = state_file("test-bx98");
    testing::internal::CaptureStderr();
    int status = in_child(profile, [&](Machine& m) {
        if (truncate(path.c_str(), 0) != 0) return false;
        uint32_t value = 0;
        m.rdpci(0, 0, 0, 0x50, value);  // reads from the lost pages
        return m.wrpci(0, 0, 0, 0x50, 0x12345678) && m.rdpci(0, 0, 0, 0x50, value) && value == 0x12345678;
    });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0) << "128: killed by a signal";
    auto again = load(profile);
    ASSERT_TRUE(again) << "the next process rebuilds the file";
}

TEST_F(State, AnUnusableStateDirectoryIsReported) {
    kv::test::write_file(state_dir.file("file"), "not a directory");
    kv::test::ScopedEnv bad("KELVANE_STATE_DIR", state_dir.file("file/sub"));
    std::string error;
    EXPECT_EQ(load_machine(fixture("bx98.json"), error), nullptr);
    EXPECT_NE(error.find("cannot create the machine state directory"), std::string::npos) << error;
    EXPECT_EQ(error.rfind(fixture("bx98.json") + ": ", 0), 0u) << error;
}

// Several processes write their own registers at once (PCI dwords, LM78
// bytes that share a word, MSRs); none may lose another's update.
TEST_F(State, ConcurrentWritersNeverLoseAnUpdate) {
    const std::string profile = fixture("bx98.json");
    { ASSERT_TRUE(load(profile)); }
    constexpr int kWriters = 4;
    constexpr uint32_t kRounds = 3000;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = fork();
        if (pid == 0) {
            std::string error;
            std::unique_ptr<Machine> m = load_machine(profile, error);
            bool ok = m != nullptr;
            for (uint32_t round = 1; ok && round <= kRounds; ++round) {
                uint8_t reg = static_cast<uint8_t>(0x40 + 4 * w);
                uint32_t value = static_cast<uint32_t>(w) << 24 | round;
                uint32_t back = 0;
                ok = m->wrpci(0, 0, 0, reg, value) && m->rdpci(0, 0, 0, reg, back) && back == value;
                m->port_out(0x295, 8, static_cast<uint8_t>(0x30 + w));
                m->port_out(0x296, 8, static_cast<uint8_t>(round));
                ok = ok && m->port_in(0x296, 8) == (round & 0xFF);
                if (w == 0) {  // the one MSR with a mask: a read-modify-write inside the machine
                    uint64_t msr = 0;
                    ok = ok && m->wrmsr(0x2FF, round) && m->rdmsr(0x2FF, msr) && msr == (round & 0xCFF);
                }
            }
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto m = load(profile);
    ASSERT_TRUE(m);
    for (int w = 0; w < kWriters; ++w) {
        EXPECT_EQ(rd(*m, 0, 0, 0, static_cast<uint8_t>(0x40 + 4 * w)), static_cast<uint32_t>(w) << 24 | kRounds);
        m->port_out(0x295, 8, static_cast<uint8_t>(0x30 + w));
        EXPECT_EQ(m->port_in(0x296, 8), kRounds & 0xFF);
    }
    uint64_t msr = 0;
    ASSERT_TRUE(m->rdmsr(0x2FF, msr));
    EXPECT_EQ(msr, kRounds & 0xCFF);
}

// The LM78 address written to 0x295 is latched per thread, so threads that
// read different registers at the same time never get each other's.
TEST_F(State, ThreadsKeepTheirOwnLm78Address) {
    auto m = load_fixture("bx98.json");
    ASSERT_TRUE(m);
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (uint32_t round = 1; round <= 3000; ++round) {
                m->port_out(0x295, 8, static_cast<uint8_t>(0x30 + t));
                m->port_out(0x296, 8, static_cast<uint8_t>(round));
                if (m->port_in(0x296, 8) != (round & 0xFF)) ++failures;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace kv::sim::test
