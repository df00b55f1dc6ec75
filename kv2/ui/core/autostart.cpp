#include "kelvane/kv2ui/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kelvane/driver/machine.h"
#include "kelvane/platform/files.h"
#include "kelvane/platform/system.h"

namespace kv2ui {

namespace {

using kv::platform::env;

// An Exec= argument: quoted when it holds anything but plain path characters,
// with the characters the desktop-entry format reserves escaped.
std::string exec_argument(const std::string& path) {
    bool plain = !path.empty();
    for (char c : path)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+,@", c))) plain = false;
    if (plain) return path;
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    // In a desktop file's string values a backslash is itself escaped once more.
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    // "%" introduces field codes.
    std::string result;
    for (char c : escaped) {
        result += c;
        if (c == '%') result += '%';
    }
    return result;
}

bool write_atomically(const std::string& path, const std::string& text, std::string& error) {
    std::string temporary = path + ".tmp." + std::to_string(::getpid());
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    if (!file) {
        error = "cannot write " + temporary + ": " + std::strerror(errno);
        return false;
    }
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    written = std::fflush(file) == 0 && written;
    written = ::fsync(::fileno(file)) == 0 && written;
    written = std::fclose(file) == 0 && written;
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string logon_entry_path() {
    std::string config = env("XDG_CONFIG_HOME");
    if (config.empty() || config[0] != '/') {
        std::string home = env("HOME");
        if (home.empty()) return std::string();
        config = home + "/.config";
    }
    return config + "/autostart/kelvane.desktop";
}

bool logon_entry_exists() {
    std::string path = logon_entry_path();
    struct stat info;
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

std::string logon_entry_text(const std::string& program, const std::string& machine) {
    // At logon nothing else says which machine to tune: the entry names the
    // one the user configured.
    std::string machine_argument;
    if (!machine.empty() && machine != kv::kDefaultMachine) machine_argument = " --machine " + exec_argument(machine);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Kelvane 2.0\n"
           "Comment=Applies the Kelvane settings at logon\n"
           "Exec=" + exec_argument(program) + machine_argument + " -auto\n"
           "Terminal=false\n"
           "NoDisplay=true\n";
}

bool set_logon_entry(bool on, const std::string& program, std::string& error, const std::string& machine) {
    std::string path = logon_entry_path();
    if (path.empty()) {
        error = "neither XDG_CONFIG_HOME nor HOME is set";
        return false;
    }
    const std::string folder = kv::platform::parent_path(path);
    if (!on) {
        if (std::remove(path.c_str()) == 0 || errno == ENOENT) return true;
        error = "cannot remove " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!kv::platform::make_folders(folder)) {
        error = "cannot create " + folder + ": " + std::strerror(errno);
        return false;
    }
    return write_atomically(path, logon_entry_text(program, machine), error);
}

std::string running_program() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    return n > 0 && static_cast<size_t>(n) < sizeof buf ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace kv2ui
