// What the two text stores (registry file, settings files) do with the
// files around them: read-only files, temporary files left by killed
// writers, links planted at a temporary name.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "kelvane/platform/locations.h"
#include "kelvane/platform/profile.h"
#include "kelvane/platform/registry.h"
#include "kelvane/testsupport.h"

namespace {

namespace fs = std::filesystem;
namespace profile = kv::platform::profile;
using kv::platform::RegistryStore;
using kv::test::read_file;
using kv::test::TempDir;
using kv::test::write_file;

struct Store {
    const char* name;
    const char* file;
    const char* text;
    // One change of the store; true when it was written, else why says why.
    std::function<bool(const std::string& path, std::string& why)> change_why;
    bool change(const std::string& path) const {
        std::string why;
        return change_why(path, why);
    }
};

const Store kStores[] = {
    {"registry store", "kelvane.reg", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Kelvane 2.0\\settings]\n",
     [](const std::string& path, std::string& why) {
         RegistryStore store(path);
         const bool ok = store.set_dword("Software\\Kelvane 2.0\\settings", "presets", 1);
         why = store.error();
         return ok;
     }},
    {"settings file", "kelvan2.ini", "[i440]\nwp=0\n",
     [](const std::string& path, std::string& why) { return profile::write(path, "i440", "wp", "1", why); }},
};

// A pid that surely belongs to no process: one that just ended.
pid_t ended_process() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

TEST(StoreFiles, AFileMadeReadOnlyIsNotReplaced) {
    for (const Store& store : kStores) {
        SCOPED_TRACE(store.name);
        TempDir dir;
        const std::string path = dir.file(store.file);
        write_file(path, store.text);
        ASSERT_EQ(chmod(path.c_str(), 0444), 0);
        EXPECT_FALSE(store.change(path)) << "the save fails and says so";
        EXPECT_EQ(read_file(path), store.text);
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0444));
    }
}

TEST(StoreFiles, TemporaryFilesOfDeadWritersAreRemovedOthersAreLeftAlone) {
    for (const Store& store : kStores) {
        SCOPED_TRACE(store.name);
        TempDir dir;
        const std::string path = dir.file(store.file);
        write_file(path, store.text);
        const std::string dead = path + ".tmp." + std::to_string(ended_process());
        const std::string alive = path + ".tmp." + std::to_string(getppid());
        const std::string not_ours = path + ".tmp.notes";
        for (const std::string& file : {dead, alive, not_ours}) write_file(file, "left over");

        ASSERT_TRUE(store.change(path));
        EXPECT_FALSE(fs::exists(dead));
        EXPECT_TRUE(fs::exists(alive)) << "its writer may still be at work";
        EXPECT_TRUE(fs::exists(not_ours));
    }
}

TEST(StoreFiles, ALinkAtTheTemporaryNameIsNotFollowed) {
    for (const Store& store : kStores) {
        SCOPED_TRACE(store.name);
        TempDir dir;
        const std::string path = dir.file(store.file);
        const std::string victim = dir.file("victim");
        write_file(path, store.text);
        write_file(victim, "precious");
        fs::create_symlink(victim, path + ".tmp." + std::to_string(getpid()));

        ASSERT_TRUE(store.change(path));
        EXPECT_EQ(read_file(victim), "precious");
        EXPECT_NE(read_file(path), store.text);
        EXPECT_FALSE(fs::is_symlink(path));
    }
}

// Reads may reuse what they parsed, but only while the file is the same
// file, unchanged: each change below keeps as much as it can the same.
TEST(StoreFiles, AReusedReadingFollowsEveryChangeOfTheFile) {
    struct Reader {
        const char* name;
        std::function<std::string(int value)> text;  // the same length for every value 0-9
        std::function<std::string(const std::string& path)> read;
    };
    const Reader readers[] = {
        {"registry store",
         [](int value) {
             return "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Kelvane 2.0\\Plugins\\t]\n\"library\"=\"lib" +
                    std::to_string(value) + ".so\"\n";
         },
         [](const std::string& path) {
             return RegistryStore(path).get_string("Software\\Kelvane 2.0\\Plugins\\t", "library").value_or("");
         }},
        {"settings file", [](int value) { return "[i440]\nwp=lib" + std::to_string(value) + ".so\n"; },
         [](const std::string& path) { return profile::read_or(path, "i440", "wp", ""); }},
    };
    // An hour ago: old enough for a reading to be kept.
    const timespec old_time{time(nullptr) - 3600, 500};
    auto set_time = [](const std::string& path, timespec when) {
        const timespec times[2] = {when, when};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    struct Change {
        const char* what;
        std::function<void(const std::string& path, const std::string& text)> make;
    };
    const Change changes[] = {
        {"rewritten in place, one nanosecond later",
         [&](const std::string& path, const std::string& text) {
             write_file(path, text);
             set_time(path, {old_time.tv_sec, old_time.tv_nsec + 1});
         }},
        {"another file renamed over it, same size and time",
         [&](const std::string& path, const std::string& text) {
             write_file(path + ".other", text);
             set_time(path + ".other", old_time);
             fs::rename(path + ".other", path);
         }},
    };
    for (const Reader& reader : readers) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(reader.name) + ", " + change.what);
            TempDir dir;
            const std::string path = dir.file("store");
            write_file(path, reader.text(1));
            set_time(path, old_time);
            ASSERT_EQ(reader.read(path), "lib1.so");
            ASSERT_EQ(reader.read(path), "lib1.so");
            change.make(path, reader.text(2));
            EXPECT_EQ(reader.read(path), "lib2.so");
        }
    }
}

}  // namespace

namespace {

// Whether a store can be used is decided on the reading its values come from:
// a kept reading of a sound file hides no damaged file that took its place.
TEST(StoreFiles, ADamagedFileThatReplacesAKeptReadingIsCalledDamaged) {
    struct Reader {
        const char* name;
        std::string text;  // sound; the damaged file has a zero byte for its last line end
        std::function<std::string(const std::string& path)> read;
        std::function<std::optional<std::string>(const std::string& path)> damage;
    };
    const Reader readers[] = {
        {"registry store", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Kelvane 2.0]\n\"v\"=\"1\"\n",
         [](const std::string& path) { return RegistryStore(path).get_string("Software\\Kelvane 2.0", "v").value_or(""); },
         [](const std::string& path) { return RegistryStore(path).damage(); }},
        {"settings file", "[i440]\nv=1\n", [](const std::string& path) { return profile::read_or(path, "i440", "v", ""); },
         [](const std::string& path) { return profile::damage(path); }},
    };
    // An hour ago: old enough for a reading to be kept.
    const timespec old_times[2] = {{time(nullptr) - 3600, 500}, {time(nullptr) - 3600, 500}};
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.name);
        TempDir dir;
        const std::string path = dir.file("store");
        write_file(path, reader.text);
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
        ASSERT_EQ(reader.damage(path), std::nullopt);
        ASSERT_EQ(reader.read(path), "1");

        std::string damaged = reader.text;
        damaged.back() = '\0';
        write_file(path + ".other", damaged);
        ASSERT_EQ(utimensat(AT_FDCWD, (path + ".other").c_str(), old_times, 0), 0);
        fs::rename(path + ".other", path);
        std::optional<std::string> why = reader.damage(path);
        ASSERT_TRUE(why);
        EXPECT_NE(why->find("NUL bytes"), std::string::npos) << *why;
    }
}

}  // namespace

namespace {

// The mode bits of a file, without its type.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A save that fails says which file and why, from that very call: never
// what errno held from some earlier call.
TEST(StoreFiles, AFailedSaveNamesTheFileAndTheReasonOfThatCall) {
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> make;
        std::string why;  // after the path
    };
    const Case cases[] = {
        {"read-only file", [](const std::string& path) { ASSERT_EQ(chmod(path.c_str(), 0444), 0); },
         " cannot be written (it is read-only)"},
        {"a folder in its place",
         [](const std::string& path) {
             fs::remove(path);
             fs::create_directory(path);
         },
         " cannot be written (it is no regular file)"},
        {"a folder in the lock's place", [](const std::string& path) { fs::create_directory(path + ".lock"); },
         " cannot be written (its lock file PATH.lock cannot be opened: Is a directory)"},
    };
    for (const Store& store : kStores) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(store.name) + ", " + c.what);
            TempDir dir;
            const std::string path = dir.file(store.file);
            write_file(path, store.text);
            c.make(path);
            errno = ENOENT;  // what an earlier look-up left
            std::string why;
            EXPECT_FALSE(store.change_why(path, why));
            std::string expected = c.why;
            if (size_t at = expected.find("PATH"); at != std::string::npos) expected.replace(at, 4, path);
            EXPECT_EQ(why, path + expected);
        }
    }
}

// A store that is not 8-bit text with whole line ends reads as empty; a
// write into it would add ASCII lines to UTF-16 text. It is refused and
// left byte for byte.
TEST(StoreFiles, ADamagedFileIsRefusedAndKeptByteForByte) {
    using namespace std::string_literals;
    const struct {
        const char* what;
        std::string text;
        const char* why;
    } damages[] = {
        {"UTF-16", "\xFF\xFE[\0i\0]\0\n\0"s, "it is UTF-16 text"},
        {"NUL bytes", "[i440]\nwp=0\0\n"s, "it holds NUL bytes, which no text file does"},
        {"lone carriage returns", "[i440]\rwp=0\r"s, "its lines end in a lone carriage return"},
    };
    for (const Store& store : kStores) {
        for (const auto& damage : damages) {
            SCOPED_TRACE(std::string(store.name) + ", " + damage.what);
            TempDir dir;
            const std::string path = dir.file(store.file);
            write_file(path, damage.text);
            std::string why;
            EXPECT_FALSE(store.change_why(path, why));
            EXPECT_EQ(why, "the " + std::string(store.name) + " " + path + " is damaged: " + damage.why);
            EXPECT_EQ(read_file(path), damage.text);
        }
    }
}

// New store files are the user's like any other file the user makes: 0666
// less the umask. A file replaced keeps its bits; none is ever widened.
TEST(StoreFiles, NewFilesFollowTheUmaskAndReplacedOnesKeepTheirBits) {
    struct Case {
        mode_t umask;
        mode_t made;
    };
    for (const Case c : {Case{077, 0600}, Case{022, 0644}, Case{027, 0640}}) {
        for (const Store& store : kStores) {
            SCOPED_TRACE(std::string(store.name) + ", umask " + std::to_string(c.umask));
            TempDir dir;
            const std::string path = dir.file(store.file);
            const mode_t before = ::umask(c.umask);
            const bool made = store.change(path);
            std::string why;
            const bool seeded = kv::platform::seed_file(dir.file("seeded"), "", why);
            ::umask(before);
            ASSERT_TRUE(made);
            ASSERT_TRUE(seeded) << why;
            EXPECT_EQ(mode_of(path), c.made);
            EXPECT_EQ(mode_of(dir.file("seeded")), c.made);
            EXPECT_EQ(mode_of(path + ".lock"), c.made);

            ASSERT_EQ(chmod(path.c_str(), 0620), 0);
            write_file(path, store.text);
            ASSERT_TRUE(store.change(path));
            EXPECT_EQ(mode_of(path), 0620u) << "replaced, with its bits";
        }
    }
    // The machine's settings are read by every user, whatever root's umask.
    TempDir dir;
    const mode_t before = ::umask(077);
    std::string why;
    const bool seeded = kv::platform::seed_file(dir.file("kelvan2.ini"), "", why, true);
    ::umask(before);
    ASSERT_TRUE(seeded) << why;
    EXPECT_EQ(mode_of(dir.file("kelvan2.ini")), 0644u);
}

// Files of a second user: only root can make them, so these run as root
// and are skipped otherwise.
class AnotherUsersFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::optional<unsigned> user = kv::test::second_user();
        if (!user) GTEST_SKIP() << "needs root and the user nobody";
        other = *user;
        // A shared folder as /tmp is: everyone writes, the sticky bit keeps
        // each to their own entries.
        shared = dir.file("shared");
        fs::create_directory(shared);
        ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
        victim = dir.file("victim");
        write_file(victim, "root's own");
        ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    }
    // A link at path to target that belongs to the other user.
    void plant_link(const std::string& target, const std::string& path) const {
        fs::create_symlink(target, path);
        ASSERT_EQ(lchown(path.c_str(), other, other), 0);
    }
    void give_away(const std::string& path, mode_t mode) const {
        ASSERT_EQ(chown(path.c_str(), other, other), 0);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }

    TempDir dir;
    unsigned other = 0;
    std::string shared, victim;
};

TEST_F(AnotherUsersFiles, TheirLinksAreNotFollowedNorTheirTargetsMade) {
    struct Case {
        const char* what;
        std::string link;    // below the store's name
        bool to_new_file;    // the link points to a file that does not exist yet
        std::string why;     // after the store's path
    };
    const Case cases[] = {
        {"link at the store", "", false, " cannot be written (PATH is a link of another user, which is not followed)"},
        {"link at the lock", ".lock", false, " cannot be written (a link stands in the place of its lock file PATH.lock)"},
        {"link at the lock to a new file", ".lock", true,
         " cannot be written (a link stands in the place of its lock file PATH.lock)"},
    };
    for (const Store& store : kStores) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(store.name) + ", " + c.what);
            const std::string path = shared + "/" + store.file;
            fs::remove(path);
            fs::remove(path + ".lock");
            fs::remove(dir.file("made"));
            if (!c.link.empty()) write_file(path, store.text);
            plant_link(c.to_new_file ? dir.file("made") : victim, path + c.link);
            std::string why;
            EXPECT_FALSE(store.change_why(path, why));
            std::string expected = c.why;
            while (expected.find("PATH") != std::string::npos) expected.replace(expected.find("PATH"), 4, path);
            EXPECT_EQ(why, path + expected);
            EXPECT_EQ(read_file(victim), "root's own");
            EXPECT_EQ(mode_of(victim), 0600u);
            EXPECT_FALSE(fs::exists(dir.file("made")));
        }
    }
    // The store's own link, made by its user, is still followed.
    for (const Store& store : kStores) {
        const std::string path = shared + "/own-" + store.file;
        const std::string real = dir.file(std::string("real-") + store.file);
        write_file(real, store.text);
        fs::create_symlink(real, path);
        EXPECT_TRUE(store.change(path)) << store.name;
        EXPECT_TRUE(fs::is_symlink(path));
        EXPECT_NE(read_file(real), store.text);
    }
}

TEST_F(AnotherUsersFiles, FoldersOthersControlAreRefusedByName) {
    struct Case {
        const char* what;
        std::function<std::string()> make;  // the folder for the store, and the folder named
        std::string why;
    };
    const std::string theirs = dir.file("theirs");
    const std::string open = dir.file("open");
    const std::string below = theirs + "/mine";
    const Case cases[] = {
        {"another user's folder",
         [&] {
             fs::create_directory(theirs);
             give_away(theirs, 0755);
             return theirs;
         },
         "the folder " + theirs + " belongs to another user (nobody)"},
        {"a folder all may write, without the sticky bit",
         [&] {
             fs::create_directory(open);
             chmod(open.c_str(), 0777);
             return open;
         },
         "the folder " + open + " can be changed by other users (it is writable by them without the sticky bit)"},
        {"our folder in another user's",
         [&] {
             fs::create_directories(below);
             give_away(theirs, 0755);
             return below;
         },
         "the folder " + theirs + " belongs to another user (nobody)"},
    };
    for (const Store& store : kStores) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(store.name) + ", " + c.what);
            fs::remove_all(theirs);
            fs::remove_all(open);
            const std::string path = c.make() + "/" + store.file;
            std::string why;
            EXPECT_FALSE(store.change_why(path, why));
            EXPECT_EQ(why, path + " cannot be written (" + c.why + ")");
            EXPECT_FALSE(fs::exists(path));
            EXPECT_FALSE(fs::exists(path + ".lock"));
            std::string seed_why;
            EXPECT_FALSE(kv::platform::seed_file(path, "", seed_why));
            EXPECT_EQ(seed_why, path + " cannot be created (" + c.why + ")");
        }
    }
    // The sticky bit keeps others to their own entries: such a folder is fine.
    for (const Store& store : kStores) EXPECT_TRUE(store.change(shared + "/" + store.file)) << store.name;
}

}  // namespace
