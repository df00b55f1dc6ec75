// What the two text stores (registry file, settings files) do with the
// files around them: read-only files, temporary files left by killed
// writers, links planted at a temporary name.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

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
    // One change of the store; true when it was written.
    std::function<bool(const std::string& path)> change;
};

const Store kStores[] = {
    {"registry store", "kelvane.reg", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Kelvane 2.0\\settings]\n",
     [](const std::string& path) {
         return RegistryStore(path).set_dword("Software\\Kelvane 2.0\\settings", "presets", 1);
     }},
    {"settings file", "kelvan2.ini", "[i440]\nwp=0\n",
     [](const std::string& path) { return profile::write(path, "i440", "wp", "1"); }},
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
        EXPECT_NE(why->find("zero bytes"), std::string::npos) << *why;
    }
}

}  // namespace
