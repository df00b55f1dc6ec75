// The window directory under hostile conditions: folders that are not the
// user's own, windows that never answer, and peers of another user.
#include "kelvane/platform/window_directory.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "kelvane/testsupport.h"

namespace {

namespace fs = std::filesystem;
using kv::platform::send_window_message;
using kv::platform::window_socket_path;
using kv::platform::WindowListener;

class WindowDirectorySecurityTest : public ::testing::Test {
protected:
    kv::test::TempDir dir;
    std::string folder = dir.file("windows");
    kv::test::ScopedEnv env{"KELVANE_WINDOW_DIR", folder};
};

// A window found in a private folder is no longer found once the folder
// stops being one: someone else could have put the socket there.
TEST_F(WindowDirectorySecurityTest, AWindowInAFolderThatIsNotPrivateIsNotTrusted) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> spoil;
    };
    const Case cases[] = {
        {"open to all", [](const std::string& f) { fs::permissions(f, fs::perms::all); }},
        {"readable by the group",
         [](const std::string& f) { fs::permissions(f, fs::perms::group_read, fs::perm_options::add); }},
        {"a link to a private folder",
         [](const std::string& f) {
             fs::rename(f, f + ".real");
             fs::create_directory_symlink(f + ".real", f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::remove_all(folder + ".real");
        WindowListener window;
        std::string error;
        ASSERT_EQ(window.listen("Kelvane 2.0", error), WindowListener::Result::Listening) << error;
        ASSERT_TRUE(send_window_message("Kelvane 2.0", ""));
        window.accept_message();
        c.spoil(folder);
        EXPECT_FALSE(send_window_message("Kelvane 2.0", "close"));
        EXPECT_EQ(window.accept_message(), "") << "nothing was sent";
    }
}

// A socket whose owner listens but never accepts: its queue fills, and a
// blocking connect would wait for ever.
TEST_F(WindowDirectorySecurityTest, AListenerThatNeverAcceptsDoesNotHoldTheSenderUp) {
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    int squatter = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = window_socket_path("Kelvane 2.0");
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(squatter, 0), 0);
    std::vector<int> queued;
    for (int i = 0; i < 64; ++i) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            break;
        }
        queued.push_back(fd);
    }

    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(send_window_message("Kelvane 2.0", "raise"));
    WindowListener window;
    std::string error;
    window.listen("Kelvane 2.0", error);  // whatever it decides, it decides soon
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    for (int fd : queued) ::close(fd);
    ::close(squatter);
}

// Only root can make a peer of another user here.
TEST_F(WindowDirectorySecurityTest, AWindowOfAnotherUserIsNeitherFoundNorObeyed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
        // Bound as us, listening as nobody: the socket's credentials are nobody's.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = window_socket_path("Kelvane 2.0");
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::setgid(65534) != 0 ||
            ::setuid(65534) != 0 || ::listen(fd, 8) != 0)
            ::_exit(1);
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
        // Answer like a window until the test is done.
        for (;;) {
            int client = ::accept(fd, nullptr, nullptr);
            if (client >= 0) ::close(client);
        }
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_FALSE(send_window_message("Kelvane 2.0", "")) << "another user's window is no window of ours";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

}  // namespace
