#include "kelvane/platform/locations.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "kelvane/platform/files.h"
#include "kelvane/platform/profile.h"
#include "kelvane/platform/system.h"
#include "textfile.h"

namespace kv::platform {

namespace {

std::string home_dir() {
    std::string home = env("HOME");
    if (!home.empty()) return home;
    // Services started at boot may run without HOME.
    const passwd* user = getpwuid(getuid());
    return user && user->pw_dir ? user->pw_dir : "";
}

// An XDG base folder: the variable when it holds an absolute path (the XDG
// base-directory rules ignore relative ones), else the fallback
// below the home folder; "" without a home.
std::string xdg_dir(const char* variable, const char* below_home) {
    std::string dir = env(variable);
    if (!dir.empty() && dir[0] == '/') return dir;
    std::string home = home_dir();
    return home.empty() ? "" : home + "/" + below_home;
}

// The system configuration folder that the installation marker of dir
// names; std::nullopt when dir holds no installed copy.
std::optional<std::string> installed_config(const std::string& dir) {
    return profile::read(dir + "/" + kInstallMarker, "installation", "config", 4096);
}

}  // namespace

DataLocations data_locations(const std::string& machine, const std::string& program) {
    DataLocations where;
    std::optional<std::string> system_config;
    if (program.empty()) {
        where.program_dir = program_dir();
        // The running program's own marker is read once: an installation does
        // not change under a running copy, and every store access asks where
        // the files are.
        static const std::optional<std::string> own_config = installed_config(where.program_dir);
        system_config = own_config;
    } else {
        where.program_dir = program;
        system_config = installed_config(program);
    }
    where.installed = system_config.has_value();

    if (std::string registry = env("KELVANE_REGISTRY"); !registry.empty()) {
        where.registry = registry;
    } else if (where.installed) {
        std::string config = xdg_dir("XDG_CONFIG_HOME", ".config");
        where.registry = config.empty() ? "" : config + "/kelvane/kelvane.reg";
    } else {
        where.registry = where.program_dir + "/kelvane.reg";
    }
    // The installed store is the template every user's store starts from.
    if (where.installed) where.registry_seed = where.program_dir + "/kelvane.reg";

    if (std::string state = env("KELVANE_STATE_DIR"); !state.empty()) {
        where.state_dir = state;
    } else {
        std::string state_home = xdg_dir("XDG_STATE_HOME", ".local/state");
        where.state_dir = state_home.empty() ? "" : state_home + "/kelvane";
    }

    if (machine == kRealMachine) {
        if (where.installed) {
            std::string dir = *system_config;
            // Relative to the program directory, so that a copy installed
            // below a staging folder (DESTDIR) keeps to that folder.
            if (dir.empty() || dir[0] != '/') dir = where.program_dir + "/" + dir;
            // Without the "..": the path is shown to users who cannot write there.
            where.settings = normal_path(dir + "/kelvan2.ini");
            where.settings_belong_to_system = true;
        } else {
            where.settings = where.program_dir + "/kelvan2.ini";
        }
    } else if (!machine.empty() && !where.state_dir.empty()) {
        // Each simulated machine keeps its own choices beside its state, so
        // exploring one never changes what -auto applies to another.
        where.settings = where.state_dir + "/" + machine + "/kelvan2.ini";
    }
    return where;
}

bool seed_file(const std::string& file, const std::string& seed, std::string& why, bool readable_by_all) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0) return true;
    auto fail = [&](const std::string& reason) {
        why = file + " cannot be created (" + reason + ")";
        return false;
    };
    std::string text;
    if (!seed.empty() && detail::read_whole_file(seed, text) == detail::ReadStatus::Failed)
        return fail("its template " + seed + " cannot be read: " + std::strerror(errno));
    const std::string folder = parent_path(file);
    if (!make_folders(folder)) return fail("the folder " + folder + " cannot be made: " + std::strerror(errno));
    if (std::optional<std::string> foreign = foreign_folder_of(file)) return fail(*foreign);
    // Written aside and linked into place: link() never replaces a file that
    // another process made (and perhaps changed) in the meantime. Made
    // afresh (never through a link put there), under the umask: a per-user
    // file is as private as the user's other files.
    std::string temporary;
    int fd = -1;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = file + ".seed." + std::to_string(::getpid()) + "." + std::to_string(attempt);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return fail(std::strerror(errno));
    // The machine's settings are read by every user, whatever root's umask.
    bool ok = (!readable_by_all || ::fchmod(fd, 0644) == 0) &&
              ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        fail(std::strerror(errno));
    else if (::link(temporary.c_str(), file.c_str()) != 0 && errno != EEXIST)
        ok = fail(std::strerror(errno));
    ::unlink(temporary.c_str());
    return ok;
}

}  // namespace kv::platform
