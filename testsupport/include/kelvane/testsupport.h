// Helpers for the test programs: private temporary directories,
// environment variables that are put back when the test ends, programs run
// to their end or in the background, and waiting for something to happen.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace kv::test {

// A fresh directory under $TMPDIR, removed with its contents at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sets (or with std::nullopt unsets) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);

// Runs a shell command, returns its exit status and fills out with what it
// printed on standard output (and err with standard error, if given). It
// returns once the command and whatever it started with these outputs
// (a program launched in the background) have ended.
int run(const std::string& command, std::string* out = nullptr, std::string* err = nullptr);

// Checks condition every 20 ms until it holds (true) or limit has passed
// (false): for what another thread or process does at its own pace.
bool wait_for(const std::function<bool()>& condition,
              std::chrono::milliseconds limit = std::chrono::seconds(20));

// Starts a shell command in the background as a child of the test program
// (redirect its output in command; "exec PROGRAM" makes the child the
// program itself); returns its process id.
pid_t start(const std::string& command);
// Whether a child that start() gave is still running. One that has ended
// stays to be collected by wait_end.
bool running(pid_t pid);
// The exit status of a child that start() gave, once it has ended (128 +
// the signal's number when a signal ended it); -1 when it still runs after
// limit.
int wait_end(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(20));
// Kills a child that start() gave if it still runs, with whatever it
// started, and collects it: for a test's clean-up.
void stop(pid_t pid);

// The user id of a second user ("nobody") while the tests run as root, the
// only user who can make files and links that belong to another;
// std::nullopt otherwise (tests of another user's files are then skipped).
std::optional<unsigned> second_user();

// The build's program directory ($KELVANE_PROGRAM_DIR).
std::string program_dir();

// Copies the programs, libraries and helper-driver files of the program
// directory into dest, so a test can run the real programs on files of its
// own. The registry store, the settings file and the defaults file stay
// behind; with_registry copies the seeded registry store as well.
void copy_program_files(const std::string& dest, bool with_registry = false);

}  // namespace kv::test
