// Where Kelvane keeps its files. One rule for every program:
//
// - A build tree keeps everything in the program directory (build/bin), as a
//   Windows program directory does; simulated machines keep their state and
//   settings in the user's state folder.
// - An installed copy (the installation leaves kInstallMarker in its program
//   directory) never writes under its program directory: the registry store
//   is the user's own ($XDG_CONFIG_HOME/kelvane, starting as a copy of the
//   installed store), simulated machines keep their state and settings in the
//   user's state folder, and the real machine's settings are the machine's
//   (the system configuration folder the marker names, /etc/kelvane for a
//   package), which only root may change.
// - $KELVANE_REGISTRY and $KELVANE_STATE_DIR override the registry store and
//   the state folder.
#pragma once

#include <string>

namespace kv::platform {

// The file an installation puts into the program directory. Its section
// [installation] has the key config: the system configuration folder, absolute
// or relative to the program directory.
inline constexpr const char* kInstallMarker = "installed.ini";

// The machine name that stands for this computer (the real machine).
inline constexpr const char* kRealMachine = "linux";

struct DataLocations {
    std::string program_dir;    // programs, libraries, kv2def.ini, machines/
    bool installed = false;     // the marker is there
    std::string registry;       // the registry store file
    // What a missing registry store reads as, and what its first write starts
    // from ("" = an empty store).
    std::string registry_seed;
    // Simulated machines' state; "" when no folder can be found (no home).
    std::string state_dir;
    // The settings file kelvan2.ini of the machine asked about; "" when no
    // machine was named or no folder can be found. A missing one reads and
    // starts as a copy of the defaults file.
    std::string settings;
    // The settings are the machine's (installed, real machine): only root
    // writes them.
    bool settings_belong_to_system = false;
};

// Where the files live for this process, for the machine named (a profile
// name, kRealMachine, or "" when only the shared files matter). program_dir
// stands in for the running program's directory when not empty (tests).
DataLocations data_locations(const std::string& machine = "", const std::string& program_dir = "");

// Creates file as a copy of seed (empty when seed is "" or missing), with
// the folders above it, unless file exists already. Two processes seeding at
// once make one file, and a file written meanwhile is never replaced. The
// file is made under the umask, or readable by all (the machine's
// settings). false with why (naming the file and the reason) when it cannot
// be made, also in a folder that is not the user's (foreign_folder_of).
bool seed_file(const std::string& file, const std::string& seed, std::string& why, bool readable_by_all = false);

}  // namespace kv::platform
