// The compiled profile image: what it holds, when a process may take the
// description from it, and that a profile read through it behaves exactly as
// one read from its files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kelvane/testsupport.h"
#include "profile_image.h"
#include "sim_test_util.h"

namespace kv::sim::test {
namespace {

using Image = SimTest;

// Compares two descriptions field by field, so a failure names the field that differs. processors
// and pci are compared with == inside EXPECT_TRUE.
void expect_same(const MachineDescription& a, const MachineDescription& b) {
    EXPECT_EQ(a.profile_path, b.profile_path);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.description, b.description);
    EXPECT_EQ(a.os.system, b.os.system);
    EXPECT_EQ(a.os.nt_family, b.os.nt_family);
    EXPECT_EQ(a.os.major, b.os.major);
    EXPECT_EQ(a.os.minor, b.os.minor);
    EXPECT_EQ(a.os.computer_name, b.os.computer_name);
    EXPECT_EQ(a.os.processors, b.os.processors);
    EXPECT_EQ(a.os.memory_load, b.os.memory_load);
    EXPECT_EQ(a.os.total_phys, b.os.total_phys);
    EXPECT_EQ(a.os.avail_phys, b.os.avail_phys);
    EXPECT_EQ(a.os.total_page, b.os.total_page);
    EXPECT_EQ(a.os.avail_page, b.os.avail_page);
    EXPECT_EQ(a.os.total_virtual, b.os.total_virtual);
    EXPECT_EQ(a.os.avail_virtual, b.os.avail_virtual);
    // ASSERT returns from this helper when the drive counts differ, so the loop below never
    // indexes past the shorter vector.
    ASSERT_EQ(a.os.fixed_drives.size(), b.os.fixed_drives.size());
    for (size_t i = 0; i < a.os.fixed_drives.size(); ++i) {
        EXPECT_EQ(a.os.fixed_drives[i].root, b.os.fixed_drives[i].root);
        EXPECT_EQ(a.os.fixed_drives[i].total_bytes, b.os.fixed_drives[i].total_bytes);
        EXPECT_EQ(a.os.fixed_drives[i].free_bytes, b.os.fixed_drives[i].free_bytes);
        EXPECT_EQ(a.os.fixed_drives[i].free_to_caller, b.os.fixed_drives[i].free_to_caller);
    }
    EXPECT_TRUE(a.processors == b.processors);
    EXPECT_TRUE(a.pci == b.pci);
    EXPECT_EQ(a.pci_dump, b.pci_dump);
    EXPECT_EQ(a.has_lm78, b.has_lm78);
    EXPECT_EQ(a.lm78, b.lm78);
    EXPECT_EQ(a.has_smbus, b.has_smbus);
    EXPECT_EQ(a.smbus, b.smbus);
    EXPECT_EQ(a.fingerprint, b.fingerprint);
}

// Returns the three fixture profiles, plus every .json file in the directory named by
// KELVANE_MACHINES_DIR when that variable is set. Without it there are only three, and the test
// that requires more than three fails.
std::vector<std::string> every_profile() {
    std::vector<std::string> paths;
    for (const char* name : {"bx98.json", "smp-nt4.json", "cyrix-mii.json"}) paths.push_back(fixture(name));
    const char* shipped = std::getenv("KELVANE_MACHINES_DIR");
    if (shipped) {
        for (const auto& entry : std::filesystem::directory_iterator(shipped))
            if (entry.path().extension() == ".json") paths.push_back(entry.path().string());
    }
    return paths;
}

// A fixture copied into a directory of the test's own, to be changed.
struct ProfileCopy {
    // Members are initialised in declaration order, so dir exists before json and dump take file
    // names from it.
    kv::test::TempDir dir;
    std::string json = dir.file("bx98.json");
    std::string dump = dir.file("bx98.lspci");
    ProfileCopy() {
        kv::test::write_file(json, kv::test::read_file(fixture("bx98.json")));
        kv::test::write_file(dump, kv::test::read_file(fixture("bx98.lspci")));
    }
    // Both files an hour old, as a profile is long before it is changed: a
    // change now gives them another modification time. (Two changes within
    // one tick of the file system's clock, of the same size, in place, keep
    // a file's version: the image does not guard against that.)
    void make_old() const {
        timespec old{};
        clock_gettime(CLOCK_REALTIME, &old);
        old.tv_sec -= 3600;
        const timespec times[2] = {old, old};
        // Setting both access and modification times to the same value matters only for the
        // modification time that versions are read from. Flag 0 follows symlinks.
        for (const std::string& path : {json, dump}) EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
};

// Reads a 32-bit configuration register of function 0 of a device on bus 0. A failed read is
// recorded as a test failure and returns 0.
uint32_t rd(Machine& m, uint8_t off, uint8_t device = 0) {
    uint32_t value = 0;
    EXPECT_TRUE(m.rdpci(0, device, 0, off, value));
    return value;
}

// For each profile, the description read from the files is encoded, decoded again, and compared
// with the original field by field.
TEST_F(Image, HoldsEveryProfileExactly) {
    const auto profiles = every_profile();
    ASSERT_GT(profiles.size(), 3u) << "the shipped profiles are missing";
    for (const std::string& path : profiles) {
        SCOPED_TRACE(path);
        MachineDescription read;
        ProfileTexts texts;
        std::string error;
        ASSERT_TRUE(load_profile(path, read, error, &texts)) << error;
        const std::vector<uint8_t> image = encode_profile_image(read, texts);

        MachineDescription decoded;
        ASSERT_TRUE(decode_profile_image(image.data(), image.size(), decoded));
        // decode_profile_image is given only bytes and no path, so the path is filled in before
        // the comparison.
        decoded.profile_path = path;
        expect_same(decoded, read);
    }
}

TEST_F(Image, IsWrittenByTheFirstLoadAndUsedByTheNext) {
    ProfileCopy copy;
    const std::string image = state_dir.file("bx98.image");
    // The image takes its name from the profile's file name, with .json replaced by .image, inside
    // the state directory.
    ASSERT_EQ(profile_image_path(state_dir.path(), copy.json), image);
    ASSERT_TRUE(load(copy.json));
    ASSERT_TRUE(std::filesystem::exists(image));

    MachineDescription from_image, from_files;
    ProfileTexts texts;
    std::string error;
    ASSERT_TRUE(load_profile_image(image, copy.json, from_image));
    ASSERT_TRUE(load_profile(copy.json, from_files, error, &texts)) << error;
    expect_same(from_image, from_files);

    // An image with another description for the same file versions: the
    // machine must come from the image, not from the files.
    from_files.description = "taken from the image";
    from_files.pci[0].power_on[0x50] = 0x42;
    // The same texts are encoded, so the image still matches the current file versions and only
    // its contents differ from the files.
    const std::vector<uint8_t> marked = encode_profile_image(from_files, texts);
    kv::test::write_file(image, std::string(marked.begin(), marked.end()));
    auto m = load(copy.json);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->description(), "taken from the image");
}

// Each change is made after the first load has stored an image. The stored image must then be
// refused, the next load must reflect the changed files, and a fresh image must be stored for
// them.
TEST_F(Image, AChangeOfEitherFileReadsThemAgain) {
    struct Change {
        const char* what;
        std::function<void(ProfileCopy&)> apply;
        std::string description;
        // Register 0x50 of 00:00.0, read as a 32-bit value: its low byte is the dump's 0c at 0x50
        // and the next byte is a0. Editing "0c" to "0d" makes the low byte 0D.
        uint32_t register_50;
        uint32_t agp_bridge;  // identifiers of 00:01.0
    };
    const std::string description = "Pentium II 350, Intel 440BX, AGP card, Windows 98";
    // Replaces the first occurrence of the text. The replacement may differ in length, unlike
    // edited() below.
    auto edit = [](const std::string& path, const std::string& from, const std::string& to) {
        std::string text = kv::test::read_file(path);
        text.replace(text.find(from), from.size(), to);
        kv::test::write_file(path, text);
    };
    const Change changes[] = {
        {"a blank at the end of the profile",
         [](ProfileCopy& c) { kv::test::write_file(c.json, kv::test::read_file(c.json) + " "); },
         description, 0xFF00A00C, 0x71918086},
        {"the description", [&](ProfileCopy& c) { edit(c.json, "Windows 98\"", "Windows 98!\""); },
         description + "!", 0xFF00A00C, 0x71918086},
        {"one byte of the dump, same size",
         [&](ProfileCopy& c) { edit(c.dump, "50: 0c a0", "50: 0d a0"); }, description, 0xFF00A00D,
         0x71918086},
        {"a function less in the dump",
         [&](ProfileCopy& c) {
             std::string dump = kv::test::read_file(c.dump);
             // Erases from the 00:01.0 header up to the 00:07.0 header, removing that function and
             // its hex lines. Reads of device 1 then still succeed but give 0xFFFFFFFF.
             const size_t from = dump.find("00:01.0"), to = dump.find("00:07.0");
             kv::test::write_file(c.dump, dump.erase(from, to - from));
         },
         description, 0xFF00A00C, 0xFFFFFFFF},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        ProfileCopy copy;
        copy.make_old();
        const std::string image = profile_image_path(state_dir.path(), copy.json);
        // This first load stores the image for the unchanged files.
        ASSERT_TRUE(load(copy.json));
        change.apply(copy);

        MachineDescription d;
        EXPECT_FALSE(load_profile_image(image, copy.json, d));
        auto m = load(copy.json);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->description(), change.description);
        EXPECT_EQ(rd(*m, 0x50), change.register_50);
        EXPECT_EQ(rd(*m, 0x00, 1), change.agp_bridge);
        // The image now stands for the changed files.
        EXPECT_TRUE(load_profile_image(image, copy.json, d));
        EXPECT_EQ(d.description, change.description);
    }
}

// File times and identities, to make files that differ from the ones an
// image was made from only where a check could miss it.
timespec modified(const std::string& path) {
    // Returns the modification time with nanoseconds. A failed stat is recorded and leaves the
    // zeroed time.
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mtim;
}
void set_modified(const std::string& path, timespec when) {
    const timespec times[2] = {when, when};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}
timespec minutes_ago(int minutes) {
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    now.tv_sec -= 60 * minutes;
    return now;
}
// The inode tells a new file from the old one rewritten in place.
ino_t inode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}
// The file with one text replaced by another of the same length.
std::string edited(const std::string& path, const std::string& from, const std::string& to) {
    std::string text = kv::test::read_file(path);
    // Keeping the length keeps the file size, so a size comparison cannot reveal the change.
    EXPECT_EQ(from.size(), to.size());
    text.replace(text.find(from), from.size(), to);
    return text;
}
// Another file put in path's place by rename, with path's size and time.
void replace_keeping_time(const std::string& path, const std::string& text) {
    // Writes the new text to a sibling file, gives it the old modification time, and renames it
    // over the original. The result has the same size and time but a different inode, so only the
    // file's identity shows the change.
    const timespec time = modified(path);
    kv::test::write_file(path + ".other", text);
    set_modified(path + ".other", time);
    ASSERT_EQ(std::rename((path + ".other").c_str(), path.c_str()), 0);
}

// The image stands for files by their version (same file, size and time):
// every way of changing them must still be seen.
TEST_F(Image, FilesAreTrustedOnlyWhileTheyAreTheSameFileUnchanged) {
    struct Change {
        const char* what;
        std::function<void(ProfileCopy&)> apply;
        std::string description;
        uint32_t register_50;
    };
    const std::string description = "Pentium II 350, Intel 440BX, AGP card, Windows 98";
    const std::string description95 = "Pentium II 350, Intel 440BX, AGP card, Windows 95";
    const Change changes[] = {
        {"nothing", [](ProfileCopy&) {}, description, 0xFF00A00C},
        {"the profile edited in place, same size",
         [](ProfileCopy& c) { kv::test::write_file(c.json, edited(c.json, "Windows 98", "Windows 95")); },
         description95, 0xFF00A00C},
        {"the profile replaced by a file of the same size and time",
         [](ProfileCopy& c) { replace_keeping_time(c.json, edited(c.json, "Windows 98", "Windows 95")); },
         description95, 0xFF00A00C},
        {"the dump edited in place, same size",
         [](ProfileCopy& c) { kv::test::write_file(c.dump, edited(c.dump, "50: 0c a0", "50: 0d a0")); },
         description, 0xFF00A00D},
        {"the dump replaced by a file of the same size and time",
         [](ProfileCopy& c) { replace_keeping_time(c.dump, edited(c.dump, "50: 0c a0", "50: 0d a0")); },
         description, 0xFF00A00D},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        ProfileCopy copy;
        copy.make_old();
        ASSERT_TRUE(load(copy.json));
        change.apply(copy);

        auto m = load(copy.json);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->description(), change.description);
        EXPECT_EQ(rd(*m, 0x50), change.register_50);
    }
}

// A file touched (or copied) without a change of text is read again: the
// machine's state stays, and the image is stored again for the new version.
TEST_F(Image, ATouchedFileIsReadAgainAndKeepsTheMachinesState) {
    ProfileCopy copy;
    copy.make_old();
    const std::string image = profile_image_path(state_dir.path(), copy.json);
    {
        auto m = load(copy.json);
        ASSERT_TRUE(m);
        // Writes a register in the first machine. The block ends that machine before the profile
        // is touched and loaded again.
        ASSERT_TRUE(m->wrpci(0, 0, 0, 0x58, 0x5A5A5A5A));
    }
    const ino_t first = inode(image);
    // Thirty minutes ago differs from make_old's hour ago, so the text stays the same while the
    // version changes.
    set_modified(copy.json, minutes_ago(30));
    MachineDescription d;
    EXPECT_FALSE(load_profile_image(image, copy.json, d));
    {
        auto m = load(copy.json);
        ASSERT_TRUE(m);
        EXPECT_EQ(rd(*m, 0x58), 0x5A5A5A5Au) << "the same texts keep the state";
    }
    // A different inode means a new file was put in the image's place, not the old one rewritten.
    EXPECT_NE(inode(image), first) << "the image is stored again with the new version";
    EXPECT_TRUE(load_profile_image(image, copy.json, d));
}

// A pipe put at the image, or at a file the image stands for, is refused at
// once: nothing waits for a writer, and no image stands for a pipe.
TEST_F(Image, PipesInPlaceOfTheFilesAreRefusedWithoutWaiting) {
    struct Case {
        const char* what;
        std::function<std::string(ProfileCopy&, const std::string& image)> pipe_path;
        bool loads;
    };
    const Case cases[] = {
        {"the image", [](ProfileCopy&, const std::string& image) { return image; }, true},
        {"the profile", [](ProfileCopy& c, const std::string&) { return c.json; }, false},
        {"the dump", [](ProfileCopy& c, const std::string&) { return c.dump; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProfileCopy copy;
        copy.make_old();
        const std::string image = profile_image_path(state_dir.path(), copy.json);
        ASSERT_TRUE(load(copy.json));
        const std::string pipe = c.pipe_path(copy, image);
        // mkfifo fails when the path exists, so the regular file is removed first.
        std::filesystem::remove(pipe);
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);

        MachineDescription d;
        EXPECT_FALSE(load_profile_image(image, copy.json, d));
        std::string error;
        auto m = load_machine(copy.json, error);
        EXPECT_EQ(m != nullptr, c.loads) << error;
        if (!c.loads) {
            EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
        }
    }
}

TEST_F(Image, ABrokenProfileGetsTheMessageItGetsWithoutAnImage) {
    struct Break {
        const char* what;
        std::function<void(ProfileCopy&)> apply;
    };
    const Break breaks[] = {
        {"not JSON", [](ProfileCopy& c) { kv::test::write_file(c.json, "{ \"name\": "); }},
        {"an unknown field",
         [](ProfileCopy& c) {
             std::string text = kv::test::read_file(c.json);
             // Inserts an unknown field right after the opening brace of the JSON object.
             text.insert(text.find('{') + 1, " \"colour\": 1,");
             kv::test::write_file(c.json, text);
         }},
        {"no dump", [](ProfileCopy& c) { std::filesystem::remove(c.dump); }},
        {"no profile", [](ProfileCopy& c) { std::filesystem::remove(c.json); }},
    };
    for (const Break& b : breaks) {
        SCOPED_TRACE(b.what);
        ProfileCopy copy;
        ASSERT_TRUE(load(copy.json));
        ASSERT_TRUE(std::filesystem::exists(profile_image_path(state_dir.path(), copy.json)));
        b.apply(copy);

        std::string with_image, without_image;
        EXPECT_EQ(load_machine(copy.json, with_image), nullptr);
        {
            kv::test::TempDir fresh;
            // A fresh, empty state directory for this scope means this load finds no image, so the
            // two messages compare a load with an image against one without.
            kv::test::ScopedEnv env("KELVANE_STATE_DIR", fresh.path());
            EXPECT_EQ(load_machine(copy.json, without_image), nullptr);
        }
        EXPECT_FALSE(with_image.empty());
        // The image must not hide or alter the error that the broken files give on their own.
        EXPECT_EQ(with_image, without_image);
    }
}

TEST_F(Image, ADamagedImageIsIgnoredAndReplaced) {
    struct Damage {
        const char* what;
        std::function<void(std::string&)> apply;
    };
    // Each damage is applied to a whole image: the previous round's load has just replaced the
    // damaged one, and the next check confirms it. The labels name what each changed offset is
    // taken to be; the last two flip one bit, which only the checksum can catch.
    const Damage damages[] = {
        {"empty", [](std::string& s) { s.clear(); }},
        {"header only", [](std::string& s) { s.resize(56); }},
        {"cut", [](std::string& s) { s.resize(s.size() - 1); }},
        {"grown", [](std::string& s) { s += '\0'; }},
        {"foreign", [](std::string& s) { s.replace(0, 8, "GARBAGE!"); }},
        {"other version", [](std::string& s) { s[8] = 99; }},
        {"description size too large", [](std::string& s) { s[24] = '\xFF'; s[31] = '\x7F'; }},
        {"a byte of the description", [](std::string& s) { s[s.size() - 300] ^= 0x01; }},
        {"the last byte", [](std::string& s) { s.back() ^= 0x01; }},
    };
    ProfileCopy copy;
    const std::string image = profile_image_path(state_dir.path(), copy.json);
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        {
            auto m = load(copy.json);
            ASSERT_TRUE(m);
            ASSERT_TRUE(m->wrpci(0, 0, 0, 0x58, 0x5A5A5A5A));
        }
        std::string bytes = kv::test::read_file(image);
        damage.apply(bytes);
        kv::test::write_file(image, bytes);

        MachineDescription d;
        EXPECT_FALSE(load_profile_image(image, copy.json, d));
        testing::internal::CaptureStderr();
        auto m = load(copy.json);
        // A damaged image is dropped silently and the files are read instead.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a cache needs no message";
        ASSERT_TRUE(m);
        // The dump's first four bytes, 86 80 90 71, read little-endian give 0x71908086.
        EXPECT_EQ(rd(*m, 0x00), 0x71908086u);
        EXPECT_EQ(rd(*m, 0x58), 0x5A5A5A5Au) << "the state is the machine's, not the image's";
        EXPECT_TRUE(load_profile_image(image, copy.json, d));
    }
}

// A damaged or forged image that passes the checksum must still not hand
// the machine something the profile reader would have refused.
TEST_F(Image, DescriptionsTheReaderNeverGivesAreRefused) {
    MachineDescription good;
    ProfileTexts texts;
    std::string error;
    ASSERT_TRUE(load_profile(fixture("bx98.json"), good, error, &texts)) << error;
    {
        const auto bytes = encode_profile_image(good, texts);
        MachineDescription d;
        ASSERT_TRUE(decode_profile_image(bytes.data(), bytes.size(), d));
    }
    struct Fault {
        const char* what;
        std::function<void(MachineDescription&)> apply;
    };
    const Fault faults[] = {
        {"a name that is no file name", [](MachineDescription& d) { d.name = "../elsewhere"; }},
        {"no processor",
         [](MachineDescription& d) {
             d.processors.clear();
             d.os.processors = 0;
         }},
        {"33 processors",
         [](MachineDescription& d) {
             // Grows the list by copying the first processor until there are 33.
             d.processors.resize(33, d.processors[0]);
             d.os.processors = 33;
         }},
        {"a processor count the list does not have", [](MachineDescription& d) { d.os.processors = 2; }},
        {"no clock", [](MachineDescription& d) { d.processors[0].clock_hz = 0; }},
        {"a clock out of range", [](MachineDescription& d) { d.processors[0].clock_mhz = 0.5; }},
        {"no clocks per loop", [](MachineDescription& d) { d.processors[0].loop_clocks = 0; }},
        {"MSRs out of order",
         [](MachineDescription& d) { std::swap(d.processors[0].msrs[0], d.processors[0].msrs[1]); }},
        {"an MSR twice", [](MachineDescription& d) { d.processors[0].msrs[1].reg = d.processors[0].msrs[0].reg; }},
        {"a CPUID gate without configuration registers",
         [](MachineDescription& d) { d.processors[0].cpuid_gate = CpuidGate{0xE8, 7}; }},
        {"device 32", [](MachineDescription& d) { d.pci[1].device = 32; }},
        {"function 8", [](MachineDescription& d) { d.pci[1].function = 8; }},
        {"a PCI function twice", [](MachineDescription& d) { d.pci[1] = d.pci[0]; }},
        {"an SMBus address above 0x7F", [](MachineDescription& d) { d.smbus[0x80] = {1, 2}; }},
        {"a dump without its name", [](MachineDescription& d) { d.pci_dump.clear(); }},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.what);
        MachineDescription bad = good;
        fault.apply(bad);
        const auto bytes = encode_profile_image(bad, texts);
        MachineDescription d;
        EXPECT_FALSE(decode_profile_image(bytes.data(), bytes.size(), d));
        // A refused decode must leave the output untouched; an empty name shows that nothing was
        // written into it.
        EXPECT_TRUE(d.name.empty()) << "nothing handed out";
    }
}

// Processes that find no image all store one at once: each gets its
// machine, one whole image stays, and no half-written file is left behind.
TEST_F(Image, StoresAtOnceLeaveOneWholeImage) {
    ProfileCopy copy;
    constexpr int kProcesses = 6;
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            std::string error;
            std::unique_ptr<Machine> m = load_machine(copy.json, error);
            uint32_t value = 0;
            // _exit ends the child without running the gtest and static teardown that belongs to
            // the parent. The exit code is 0 only when the machine loaded and vendor/device reads
            // 0x71908086.
            _exit(m && m->rdpci(0, 0, 0, 0, value) && value == 0x71908086u ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    MachineDescription d;
    EXPECT_TRUE(load_profile_image(profile_image_path(state_dir.path(), copy.json), copy.json, d));
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(state_dir.path()))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    // An exact listing shows that no temporary or partial image file remains beside the image.
    EXPECT_EQ(files, (std::vector<std::string>{"bx98.image", "test-bx98.lock", "test-bx98.state"}));
}

TEST(ImagePath, IsNamedAfterTheProfileFile) {
    struct Case {
        const char* dir;
        const char* profile;
        const char* image;
    };
    // A name ending in .json has that extension replaced, while any other extension is kept and
    // .image appended. An empty stem, a blank, a leading dash or an empty state directory each
    // give an empty path.
    const Case cases[] = {
        {"/s", "/m/p2-440bx.json", "/s/p2-440bx.image"},
        {"/s", "p2-440bx.json", "/s/p2-440bx.image"},
        {"/s", "/m/board.profile", "/s/board.profile.image"},
        {"/s", "/m/.json", ""},
        {"/s", "/m/my board.json", ""},
        {"/s", "/m/-x.json", ""},
        {"", "/m/p2-440bx.json", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(profile_image_path(c.dir, c.profile), c.image) << c.dir << " " << c.profile;
}

// Two profiles of the same file name share an image; each must still get
// its own machine, with the dump beside it.
TEST_F(Image, ProfilesOfTheSameFileNameKeepTheirOwnDumps) {
    // Both copies are named bx98.json in different directories, so they share one image path.
    ProfileCopy a, b;
    std::string dump = kv::test::read_file(b.dump);
    // 9 is the length of "50: 0c a0". Only b's dump is changed, so the two machines must differ at
    // register 0x50.
    dump.replace(dump.find("50: 0c a0"), 9, "50: 0d a0");
    kv::test::write_file(b.dump, dump);
    // The second round loads each profile while the image holds the one stored by the other
    // profile's load, so a match by file name alone must not be enough.
    for (int round = 0; round < 2; ++round) {
        auto ma = load(a.json);
        ASSERT_TRUE(ma);
        EXPECT_EQ(rd(*ma, 0x50), 0xFF00A00Cu);
        ma.reset();
        auto mb = load(b.json);
        ASSERT_TRUE(mb);
        EXPECT_EQ(rd(*mb, 0x50), 0xFF00A00Du);
    }
}

}  // namespace
}  // namespace kv::sim::test
