#include "kelvane/platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "kelvane/testsupport.h"

namespace {

using namespace kv::platform;

TEST(PathTextTest, ParentPath) {
    const struct { const char* path; const char* parent; } cases[] = {
        {"a/b/c", "a/b"}, {"/c", "/"}, {"c", ""}, {"", ""}, {"/", "/"},
        {"a//b", "a"}, {"a/b/", "a"}, {"//x", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(parent_path(c.path), c.parent) << c.path;
}

TEST(PathTextTest, NormalPath) {
    const struct { const char* path; const char* normal; } cases[] = {
        {"/opt/kv/bin/../etc/./kelvan2.ini", "/opt/kv/etc/kelvan2.ini"},
        {"/opt//kv/", "/opt/kv"},
        {"/../etc", "/etc"},
        {"../a/../../b", "../../b"},
        {"a/..", "."},
        {"/", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(normal_path(c.path), c.normal) << c.path;
}

TEST(FilesTest, ReadsWholeFilesAndRefusesWhatIsNoFile) {
    kv::test::TempDir dir;
    std::string text = "stale";
    EXPECT_EQ(read_whole_file(dir.file("missing"), text), ReadStatus::Missing);
    EXPECT_EQ(text, "");
    std::string big(200000, 'x');
    big += "\nlast";
    std::ofstream(dir.file("big")) << big;
    std::optional<kv::platform::FileVersion> version;
    ASSERT_EQ(read_whole_file(dir.file("big"), text, &version), ReadStatus::Ok);
    EXPECT_EQ(text, big);
    EXPECT_EQ(version, kv::platform::version_of(dir.file("big")));
    EXPECT_EQ(split_lines(text).size(), 2u);
    std::ofstream(dir.file("empty")).flush();
    ASSERT_EQ(read_whole_file(dir.file("empty"), text), ReadStatus::Ok);
    EXPECT_EQ(text, "");
    // The kernel's files say size 0 and are read to their end all the same,
    // also past the first 4 KiB.
    ASSERT_EQ(read_whole_file("/proc/self/status", text), ReadStatus::Ok);
    EXPECT_EQ(text.rfind("Name:", 0), 0u) << text;
    ASSERT_EQ(read_whole_file("/proc/self/smaps", text), ReadStatus::Ok);
    EXPECT_GT(text.size(), 4096u);
    EXPECT_EQ(text.back(), '\n');
    // A folder or a pipe in the file's place is refused at once, never waited on.
    // errno 0 says it is no regular file rather than one that failed to read.
    errno = EIO;
    EXPECT_EQ(read_whole_file(dir.path(), text), ReadStatus::Failed);
    EXPECT_EQ(errno, 0);
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    EXPECT_EQ(read_whole_file(dir.file("pipe"), text, &version), ReadStatus::Failed);
    EXPECT_EQ(errno, 0);
}

TEST(FilesTest, LinksOfTheLastNameAreFollowedUpToTheLimit) {
    kv::test::TempDir dir;
    ASSERT_TRUE(make_folders(dir.file("real")));
    std::ofstream(dir.file("real/file")).flush();
    ASSERT_EQ(::symlink(dir.file("real/file").c_str(), dir.file("absolute").c_str()), 0);
    ASSERT_EQ(::symlink("real/file", dir.file("relative").c_str()), 0);
    ASSERT_EQ(::symlink("relative", dir.file("chain").c_str()), 0);
    struct Case {
        const char* name;
        int max_links;
        std::string reached;
    };
    const Case cases[] = {
        {"real/file", 8, dir.file("real/file")},
        {"absolute", 8, dir.file("real/file")},
        {"relative", 8, dir.file("real/file")},
        {"chain", 8, dir.file("real/file")},
        {"chain", 1, dir.file("relative")},  // the chain is longer: it ends on a link
        {"missing", 8, dir.file("missing")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_EQ(follow_own_links(dir.file(c.name), c.max_links, why), c.reached) << why;
    }
}

TEST(FilesTest, FoldersMadeListedAndTold) {
    kv::test::TempDir dir;
    const std::string deep = dir.file("a/b/c");
    ASSERT_TRUE(make_folders(deep));
    EXPECT_TRUE(is_directory(deep));
    EXPECT_TRUE(make_folders(deep));  // already there
    std::ofstream(dir.file("a/file.json")) << "{}";
    EXPECT_TRUE(is_regular_file(dir.file("a/file.json")));
    EXPECT_FALSE(is_regular_file(dir.file("a/b")));
    auto names = folder_entries(dir.file("a"));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"b", "file.json"}));
    EXPECT_TRUE(folder_entries(dir.file("nowhere")).empty());
    // A file where a folder should be: refused, and errno says why.
    EXPECT_FALSE(make_folders(dir.file("a/file.json/x")));
    EXPECT_EQ(errno, ENOTDIR);
}

}  // namespace
