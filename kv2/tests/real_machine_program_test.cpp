// kv2 and kvhw as whole processes: on this computer's machine ("linux"),
// with the kernel's files stood in for by a fixture tree, what a refusal
// does to their output and exit status; on every machine, which files a
// run that only reads leaves alone.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <utility>
#include <vector>

#include "host_fixture.h"
#include "kelvane/platform/services.h"

namespace fs = std::filesystem;

namespace {

using kv::test::read_file;
using kv::test::write_file;

// 00:00.0, an Intel 440BX host bridge with its registers at 0x50 clear
// (write posting and fast data ready off).
std::string host_bridge_config() {
    std::string bytes(256, '\0');
    const unsigned char head[] = {0x86, 0x80, 0x90, 0x71, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06};
    std::copy(std::begin(head), std::end(head), bytes.begin());
    return bytes;
}

// 00:03.0, a virtual disk: I/O 64 ports at 0xC040, 4 KB of memory at
// 0xFEBD1000; no BAR was ever sized on the device, the kernel's record has them.
std::string disk_config() {
    std::string bytes(64, '\0');
    const unsigned char head[] = {0xF4, 0x1A, 0x01, 0x10, 0x07, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x01,
                                  0x00, 0x00, 0x00, 0x00, 0x41, 0xC0, 0x00, 0x00, 0x00, 0x10, 0xBD, 0xFE};
    std::copy(std::begin(head), std::end(head), bytes.begin());
    return bytes;
}

const char* const kNoResource = "0x0000000000000000 0x0000000000000000 0x0000000000000000\n";

std::string disk_resource() {
    std::string text = "0x000000000000c040 0x000000000000c07f 0x0000000000040101\n"
                       "0x00000000febd1000 0x00000000febd1fff 0x0000000000040200\n";
    for (int i = 0; i < 5; ++i) text += kNoResource;
    return text;
}

struct FileState {
    std::string text;
    struct timespec mtime {};
    bool operator==(const FileState& other) const {
        return text == other.text && mtime.tv_sec == other.mtime.tv_sec && mtime.tv_nsec == other.mtime.tv_nsec;
    }
};

FileState file_state(const std::string& path) {
    FileState state;
    state.text = read_file(path);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) state.mtime = st.st_mtim;
    return state;
}

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec))
        names.insert(fs::relative(entry.path(), dir).string());
    return names;
}

size_t line_count(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

class RealMachineProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An ordinary user must reach everything the test made.
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        program = dir.file("bin");
        state = dir.file("state");
        root = dir.file("root");
        kv::test::copy_program_files(program, true);
        fs::create_directories(state);
        fs::permissions(state, fs::perms::all | fs::perms::sticky_bit);
        store = program + "/kelvane.reg";
    }

    // This computer's kernel files: two PCI functions, a processor entry
    // and an MSR device for every processor, the msr driver built in, no
    // lockdown. user_view: what an ordinary user can open (the first 64
    // bytes of configuration space, no MSR device).
    void make_kernel_tree(bool user_view) {
        const std::string pci = root + "/sys/bus/pci/devices/";
        fs::create_directories(pci + "0000:00:00.0");
        fs::create_directories(pci + "0000:00:03.0");
        write_file(pci + "0000:00:00.0/config", user_view ? host_bridge_config().substr(0, 64) : host_bridge_config());
        std::string none;
        for (int i = 0; i < 7; ++i) none += kNoResource;
        write_file(pci + "0000:00:00.0/resource", none);
        write_file(pci + "0000:00:03.0/config", disk_config());
        write_file(pci + "0000:00:03.0/resource", disk_resource());
        fs::create_directories(root + "/sys/kernel/security");
        write_file(root + "/sys/kernel/security/lockdown", "[none] integrity confidentiality\n");
        for (long cpu = 0; cpu < sysconf(_SC_NPROCESSORS_CONF); ++cpu) {
            const std::string n = std::to_string(cpu);
            fs::create_directories(root + "/sys/devices/system/cpu/cpu" + n);
            fs::create_directories(root + "/dev/cpu/" + n);
            const std::string msr = root + "/dev/cpu/" + n + "/msr";
            write_file(msr, std::string(0x300 * 8, '\0'));
            if (user_view) fs::permissions(msr, fs::perms::none);
        }
    }

    // The shell command of program (kv2 or kvhw) with args, on the test's
    // files, with hardware writes off. as_user: run as an ordinary user
    // (nobody, when the tests run as root).
    std::string command(const std::string& prog, const std::string& args, const std::string& env = "",
                        bool as_user = false) const {
        const std::string user =
            as_user && ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
        return "cd '" + dir.path() + "' && " + user +
               "env -u DISPLAY -u WAYLAND_DISPLAY -u KELVANE_ALLOW_WRITES -u KELVANE_MACHINE QT_QPA_PLATFORM=xcb "
               "KELVANE_REGISTRY='" + store + "' KELVANE_STATE_DIR='" + state + "' KELVANE_MACHINES_DIR='" +
               kv::test::program_dir() + "/machines' KELVANE_LINUX_ROOT='" + root + "' " + env + " '" + program +
               "/" + prog + "' " + args;
    }
    // Whether the ordinary user of as_user reaches the test's files and the
    // build's profiles (a temporary folder below a private home may be out
    // of reach).
    bool user_reaches_files() {
        return kv::test::run(command("kvhw", "machines", "", true) + " >/dev/null 2>&1") == 0;
    }
    int run(const std::string& prog, const std::string& args, const std::string& env = "", bool as_user = false) {
        return kv::test::run(command(prog, args, env, as_user), &out, &err);
    }

    // The registry store and the program directory as a user who may not
    // write them finds them.
    void make_store_and_program_read_only() {
    fs::permissions(store, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(program, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    }

    kv::test::TempDir dir;
    std::string program, state, root, store;
    std::string out, err;
};

TEST_F(RealMachineProgramTest, ReportOfAUserWhoCanOpenNothingShowsWhatItCanSaysSoOnceAndWritesNothing) {
    if (!user_reaches_files()) GTEST_SKIP() << "an ordinary user cannot reach " << dir.path();
    make_kernel_tree(true);
    make_store_and_program_read_only();
    const FileState store_before = file_state(store);
    const std::set<std::string> program_before = names_in(program);

    // The report is what could be read; the one line says what is missing.
    EXPECT_EQ(run("kv2", "--machine linux --report", "", true), 0) << err;

    // Every function, with the ranges the kernel assigned.
    EXPECT_NE(out.find("Intel 440BX AGPset Host Bridge"), std::string::npos) << out;
    EXPECT_NE(out.find("Virtio block device"), std::string::npos) << out;
    EXPECT_NE(out.find("I/O Space         C040h-C07Fh\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Memory Range      FEBD1000h-FEBD1FFFh\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("size unknown"), std::string::npos) << out;
    // One line, and it names what would help.
    EXPECT_EQ(line_count(err), 1u) << err;
    EXPECT_EQ(err.rfind("kv2: the machine refused ", 0), 0u) << err;
    EXPECT_NE(err.find("run as root"), std::string::npos) << err;

    EXPECT_EQ(file_state(store), store_before);
    EXPECT_EQ(names_in(program), program_before);
    EXPECT_EQ(names_in(state), std::set<std::string>{});

    // Where nothing is refused the report is a whole one, and says nothing.
    fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
    make_kernel_tree(false);
    EXPECT_EQ(run("kv2", "--machine linux --report"), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_NE(out.find("USWC Write Post"), std::string::npos) << out;
}

TEST_F(RealMachineProgramTest, RefusedWritesOfAutoAndApplyAreOneLineAndExitStatus3) {
    make_kernel_tree(false);
    write_file(program + "/kelvan2.ini", "[i440]\nwp=1\nhbfdr=1\n");
    const std::string config = root + "/sys/bus/pci/devices/0000:00:00.0/config";
    const std::string before = read_file(config);

    for (const char* args : {"--machine linux -auto", "--machine linux --set i440.wp=1 --apply"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(run("kv2", args), 3);
        EXPECT_EQ(line_count(err), 1u) << err;
        EXPECT_EQ(err.rfind("kv2: the machine refused ", 0), 0u) << err;
        EXPECT_NE(err.find(" write"), std::string::npos) << err;
        EXPECT_NE(err.find("KELVANE_ALLOW_WRITES=1"), std::string::npos) << err;
        EXPECT_EQ(read_file(config), before);
    }
    const std::string log = read_file(dir.file("kvnlog.txt"));
    EXPECT_NE(log.find("Write Posting"), std::string::npos) << log;
    EXPECT_EQ(log.find("found free"), std::string::npos) << log;
    EXPECT_EQ(log.find("programming"), std::string::npos) << log;
    // Each refused step (both options, in each run) is followed by the line
    // that says so, and why.
    const std::string refused = "-Refused: write of PCI function 00:00.0 register 0x50: writes to the real "
                                "machine are off; set KELVANE_ALLOW_WRITES=1 to allow them\n";
    std::vector<std::string> steps;
    for (size_t at = log.find(refused); at != std::string::npos; at = log.find(refused, at + 1)) {
        const size_t line = log.rfind('\n', at);
        const size_t step = log.rfind('-', line == std::string::npos ? 0 : line);
        steps.push_back(log.substr(step + 1, line - step - 1));
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"Write Posting", "Host Bus Fast Data Ready", "Write Posting",
                                               "Host Bus Fast Data Ready"}))
        << log;
}

// What this kernel allows comes from its files, never from a guess: an
// empty security folder (securityfs not mounted) and no configuration
// leave lockdown and port access unknown, and the refusals name the cause
// the kernel's files give.
TEST_F(RealMachineProgramTest, StatusAndRefusalsSayWhatTheKernelsFilesSay) {
    make_kernel_tree(false);
    fs::remove(root + "/sys/kernel/security/lockdown");
    EXPECT_EQ(run("kvhw", "--machine linux status"), 0) << err;
    EXPECT_NE(out.find("lockdown:     unknown (securityfs is not mounted"), std::string::npos) << out;
    EXPECT_NE(out.find("port access:  unknown"), std::string::npos) << out;
    EXPECT_NE(out.find("MSR writes:   "), std::string::npos) << out;
    EXPECT_NE(out.find("tainted"), std::string::npos) << out;

    // The running kernel's own configuration, as this computer's kernel has it.
    fs::create_directories(root + "/proc");
    write_file(root + "/proc/mounts", "sysfs /sys sysfs rw 0 0\n");
    ASSERT_EQ(kv::test::run("(printf '# CONFIG_X86_MSR is not set\\n# CONFIG_MODULES is not set\\n"
                            "# CONFIG_X86_IOPL_IOPERM is not set\\nCONFIG_LOCK_DOWN_KERNEL_FORCE_INTEGRITY=y\\n' "
                            "| gzip > '" + root + "/proc/config.gz')"),
              0);
    for (long cpu = 0; cpu < sysconf(_SC_NPROCESSORS_CONF); ++cpu) fs::remove(root + "/dev/cpu/" + std::to_string(cpu) + "/msr");
    EXPECT_EQ(run("kvhw", "--machine linux status"), 0) << err;
    EXPECT_NE(out.find("msr driver:   not built into this kernel, which loads no modules"), std::string::npos) << out;
    EXPECT_NE(out.find("lockdown:     integrity (at least: forced by the kernel's configuration)"), std::string::npos)
        << out;
    EXPECT_NE(out.find("port access:  not built into this kernel"), std::string::npos) << out;
    EXPECT_EQ(run("kvhw", "--machine linux rdmsr 0x10"), 2);
    EXPECT_NE(err.find("loads no modules; nothing will help on it"), std::string::npos) << err;
    EXPECT_EQ(err.find("modprobe"), std::string::npos) << err;
    EXPECT_EQ(run("kvhw", "--machine linux inb 0x295"), 2);
    EXPECT_NE(err.find("built without port access for programs"), std::string::npos) << err;

    // Ports a driver holds are refused by name, before the kernel is asked.
    fs::remove(root + "/proc/config.gz");
    write_file(root + "/proc/ioports", "0000-0cf7 : PCI Bus 0000:00\n  0290-0297 : w83781d\n");
    EXPECT_EQ(run("kvhw", "--machine linux inb 0x295"), 2);
    EXPECT_NE(err.find("ports 0x295-0x295 are held by the kernel's w83781d"), std::string::npos) << err;
}

// A register that cannot be read (here: beyond the 64 bytes a user may
// read) leaves its setting unapplied: -auto does not end as a success.
TEST_F(RealMachineProgramTest, AutoWhoseRegisterCannotBeReadExitsStatus3) {
    if (!user_reaches_files()) GTEST_SKIP() << "an ordinary user cannot reach " << dir.path();
    make_kernel_tree(true);
    write_file(program + "/kelvan2.ini", "[i440]\nwp=1\n");
    EXPECT_EQ(run("kv2", "--machine linux -auto", "KELVANE_ALLOW_WRITES=1", true), 3);
    EXPECT_EQ(line_count(err), 1u) << err;
    EXPECT_EQ(err.rfind("kv2: the machine refused 1 read", 0), 0u) << err;
    EXPECT_EQ(err.find("write"), std::string::npos) << err;
}

TEST_F(RealMachineProgramTest, NamingAMachineSetsUpNoOther) {
    make_kernel_tree(true);
    EXPECT_EQ(run("kvhw", "machines"), 0) << err;
    EXPECT_NE(out.find("k6-2-mvp3"), std::string::npos) << out;
    EXPECT_EQ(names_in(state), std::set<std::string>{}) << "listing the machines set one up";
    EXPECT_EQ(run("kvhw", "--machine k6-2-mvp3 cputype"), 0) << err;
    EXPECT_EQ(run("kvhw", "cputype", "KELVANE_MACHINE=k6-2-mvp3"), 0) << err;
    run("kv2", "--machine linux --report");
    for (const std::string& name : names_in(state))
        EXPECT_EQ(name.find("p2-440bx"), std::string::npos) << name << " was made for the default machine";
    EXPECT_FALSE(names_in(state).empty()) << "the named machine keeps its state there";
}

// A Pentium II whose range 1 mask register fails every read: read as zero
// it would look free. The framebuffer step of the whole program programs
// nothing and says why.
TEST_F(RealMachineProgramTest, AnApplyStepOnARegisterThatFailsItsReadProgramsNothing) {
    const std::string machines = kv::test::program_dir() + "/machines/";
    std::string profile;
    for (const std::string& line : [&] {
             std::vector<std::string> lines;
             std::string text = read_file(machines + "p2-440bx.json"), line;
             for (char c : text) {
                 line += c;
                 if (c == '\n') lines.push_back(std::exchange(line, ""));
             }
             return lines;
         }())
        if (line.find("\"0x203\"") == std::string::npos) profile += line;
    ASSERT_NE(profile, read_file(machines + "p2-440bx.json"));
    write_file(dir.file("p2-unreadable.json"), profile);
    fs::copy_file(machines + "p2-440bx.lspci", dir.file("p2-440bx.lspci"));

    EXPECT_EQ(run("kv2", "--machine '" + dir.file("p2-unreadable.json") + "' --set intel2.p2-wclfb=1 --apply"), 0)
        << err;
    // The step's lines, each after its date and time.
    const std::string log = read_file(dir.file("kvnlog.txt"));
    const size_t in = log.find("-In:LFB Write Combining\n"), out_line = log.find("-Out:LFB Write Combining\n");
    ASSERT_LT(in, out_line) << log;
    const std::string step = log.substr(in, out_line - in);
    EXPECT_NE(step.find("-Msg:MSR 203h could not be read: skipping\n"), std::string::npos) << log;
    EXPECT_EQ(std::count(step.begin(), step.end(), '\n'), 2) << log;
    EXPECT_EQ(run("kvhw", "--machine '" + dir.file("p2-unreadable.json") + "' rdmsr 0x202"), 0) << err;
    EXPECT_EQ(out, "0x0000000000000000\n") << "range 1 is untouched";
}

TEST_F(RealMachineProgramTest, ReadsLeaveTheRegistryStoreAndTheProgramDirectoryAlone) {
    if (!user_reaches_files()) GTEST_SKIP() << "an ordinary user cannot reach " << dir.path();
    // A store and program directory the user may not write, on the default
    // machine and on the real one.
    make_kernel_tree(true);
    make_store_and_program_read_only();
    const FileState store_before = file_state(store);
    const std::set<std::string> program_before = names_in(program);
    for (const char* args : {"cpuid 0", "--machine linux cpuid 0", "rdpci 0 0 0 0"}) {
        EXPECT_EQ(run("kvhw", args, "", true), 0) << args << ": " << err;
        EXPECT_EQ(err, "") << args;
    }
    EXPECT_EQ(run("kv2", "--report", "", true), 0) << err;
    EXPECT_EQ(file_state(store), store_before);
    EXPECT_EQ(names_in(program), program_before);

    // On the NT family the first run installs the helper's service and
    // starts it; it keeps running, and further runs change no record.
    fs::permissions(store, fs::perms::owner_write, fs::perm_options::add);
    fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
    ASSERT_EQ(run("kvhw", "--machine dual-p3-440bx cpuid 0"), 0) << err;
    kv::platform::services::Manager services(store);
    ASSERT_TRUE(services.exists("Kelvan"));
    ASSERT_EQ(services.state("Kelvan"), kv::platform::services::State::Running);
    const FileState running = file_state(store);
    EXPECT_EQ(run("kvhw", "--machine dual-p3-440bx rdmsr 0x10"), 0) << err;
    EXPECT_EQ(run("kv2", "--machine dual-p3-440bx --report"), 0) << err;
    EXPECT_EQ(err, "") << "a service found running is the normal case";
    EXPECT_EQ(file_state(store), running);
    EXPECT_EQ(services.state("Kelvan"), kv::platform::services::State::Running);
}

}  // namespace
