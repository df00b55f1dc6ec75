#include "kelvane/platform/files.h"
#include "kelvane/platform/system.h"
#include "kelvane/testsupport.h"

#include <climits>
#include <cstring>
#include <elf.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using kv::platform::program_dir;
using kv::platform::started_program_file;

namespace {

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string proc_self_exe() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST(ProgramDir, OfThisTestProgramIsTheFolderOfItsFile) {
    const std::string exe = proc_self_exe();
    ASSERT_FALSE(exe.empty());
    EXPECT_TRUE(same_file(started_program_file(), exe)) << started_program_file();
    EXPECT_TRUE(same_file(program_dir(), fs::path(exe).parent_path().string())) << program_dir();
    EXPECT_NE(program_dir().back(), '/');
}

// An installed copy of the probe program, started in the ways a user or a
// package starts a program:
//   T/lib/kelvane/probe   the program
//   T/bin/abs  -> T/lib/kelvane/probe
//   T/bin/rel  -> ../lib/kelvane/probe    (as the package's commands)
//   T/bin/chain -> rel
//   T/bin/long0 -> long1 -> ... -> long9 -> rel   (more links than followed)
//   T/changed/probe, T/short/probe: other bytes where the notes are, cut short
//   T/empty/
class StartedProgram : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::canonical(tmp.path()).string();
        program_folder = root + "/lib/kelvane";
        program = program_folder + "/probe";
        fs::create_directories(program_folder);
        fs::copy_file(KV_PROGRAM_DIR_PROBE, program);
        fs::copy_file(fs::path(KV_PROGRAM_DIR_PROBE).parent_path() / "libprogram_dir_probe_lib.so",
                      program_folder + "/libprogram_dir_probe_lib.so");
        fs::create_directories(root + "/bin");
        fs::create_symlink(program, root + "/bin/abs");
        fs::create_symlink("../lib/kelvane/probe", root + "/bin/rel");
        fs::create_symlink("rel", root + "/bin/chain");
        for (int i = 0; i < 10; ++i) {
            const std::string next = i == 9 ? "rel" : "long" + std::to_string(i + 1);
            fs::create_symlink(next, root + "/bin/long" + std::to_string(i));
        }
        const std::string bytes = kv::test::read_file(program);
        for (const char* folder : {"changed", "short", "empty"}) fs::create_directories(root + "/" + folder);
        kv::test::write_file(root + "/changed/probe", with_changed_notes(bytes));
        kv::test::write_file(root + "/short/probe", bytes.substr(0, 64));
    }

    // Every note segment's last byte changed: another build as far as the
    // notes can tell, and the same program everywhere else.
    static std::string with_changed_notes(std::string bytes) {
        ElfW(Ehdr) elf;
        std::memcpy(&elf, bytes.data(), sizeof elf);
        int changed = 0;
        for (size_t i = 0; i < elf.e_phnum; ++i) {
            ElfW(Phdr) h;
            std::memcpy(&h, bytes.data() + elf.e_phoff + i * elf.e_phentsize, sizeof h);
            if (h.p_type != PT_NOTE || h.p_filesz == 0) continue;
            bytes[h.p_offset + h.p_filesz - 1] ^= 0x5a;
            ++changed;
        }
        EXPECT_GT(changed, 0);
        return bytes;
    }

    // What the probe printed: the vouched file ("-": none), the program
    // directory, the vouched file as its shared library found it.
    struct Answer {
        std::string file, dir, library_file;
    };

    // Starts the program from folder cwd by the path started (exactly as
    // given to execve); the probe first changes into cd when given.
    Answer start(const std::string& cwd, const std::string& started, const std::string& cd = "") {
        std::string out;
        const std::string args = cd.empty() ? "" : " '" + cd + "'";
        const int status = kv::test::run("cd '" + cwd + "' && exec '" + started + "'" + args, &out);
        EXPECT_EQ(status, 0) << started;
        const auto lines = kv::platform::split_lines(out);
        if (lines.size() != 3) return {out, "", ""};
        return {std::string(lines[0]), std::string(lines[1]), std::string(lines[2])};
    }

    kv::test::TempDir tmp;
    std::string root, program_folder, program;
};

TEST_F(StartedProgram, IsFoundThroughLinksAndRelativePaths) {
    struct Case {
        std::string cwd;  // under T
        std::string started;
    };
    const Case cases[] = {
        {"", "@/lib/kelvane/probe"},         // absolute path
        {"", "lib/kelvane/probe"},           // relative to the starting folder
        {"/lib", "./kelvane/../kelvane/probe"},
        {"", "@/bin/abs"},                   // link with an absolute target
        {"", "@/bin/rel"},                   // link with a relative target
        {"", "@/bin/chain"},                 // link to a link
        {"/bin", "./rel"},                   // relative path to a link
        {"/lib/kelvane", "../../bin/chain"},
    };
    for (const Case& c : cases) {
        std::string started = c.started;
        if (started.starts_with("@")) started = root + started.substr(1);
        const Answer answer = start(root + c.cwd, started);
        EXPECT_EQ(answer.file, program) << started;
        EXPECT_EQ(answer.dir, program_folder) << started;
        EXPECT_EQ(answer.library_file, program) << started;
    }
}

// Where the started path leads to no file that is vouched to be this
// program, the kernel's word is taken: the directory is still the right one.
TEST_F(StartedProgram, AFileThatCannotBeVouchedForIsNotTaken) {
    struct Case {
        const char* what;
        std::string cwd;
        std::string started;
        std::string cd;  // the probe changes into this folder first: "./probe" then names what lies there
    };
    const Case cases[] = {
        {"other notes", program_folder, "./probe", root + "/changed"},
        {"cut short", program_folder, "./probe", root + "/short"},
        {"no file", program_folder, "./probe", root + "/empty"},
        {"too many links", root, root + "/bin/long0", ""},
    };
    for (const Case& c : cases) {
        const Answer answer = start(c.cwd, c.started, c.cd);
        EXPECT_EQ(answer.file, "-") << c.what;
        EXPECT_EQ(answer.dir, program_folder) << c.what;
    }
}

}  // namespace
