// The application object: start-up, plug-in loading, automatic mode and the
// exit steps.
#include <cstdio>
#include <dlfcn.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "kelvane/core.h"
#include "kelvane/driver/machine.h"
#include "kelvane/kv2.h"
#include "kelvane/kv2/host.h"
#include "kelvane/platform/files.h"
#include "kelvane/platform/profile.h"
#include "kelvane/platform/locations.h"
#include "kelvane/platform/registry.h"
#include "kelvane/platform/system.h"

CKv2App MainApp;

namespace {

// A bare file name is looked up in the program directory first, then where
// the system loader looks.
std::string library_path(const std::string& name, const std::string& program_dir) {
    if (name.find('/') != std::string::npos || program_dir.empty()) return name;
    std::string local = program_dir + "/" + name;
    return access(local.c_str(), F_OK) == 0 ? local : name;
}

}  // namespace

CKv2App::CKv2App() = default;

// Whatever is still held at process end was never handed to ExitInstance;
// the libraries may already be gone, so nothing is called here.
CKv2App::~CKv2App() = default;

bool CKv2App::InitInstance() {
    bool running = kv2::find_window(kv2::kMainTitle);
    // Even a copy that is sent away opens (and at exit closes) the channel.
    load_driver();
    if (running) {
        kv2::raise_window(kv2::kMainTitle);
        return false;
    }
    fix_paths();
    if (automatic_mode()) {
        // Nothing is tuned from a machine that is not there or from settings
        // that could not be read: they would all read as 0 ("Disabled").
        if (!check_start()) return false;
        load_plugins();
        configure_all();
        return false;
    }
    // The window opens anyway, to show what can be read, after saying why
    // the machine or the stores cannot be used (a window started from the
    // desktop has no terminal to say it on); its OK and Optimize then apply
    // nothing, as automatic mode would not.
    if (std::string why = start_problem(); !why.empty()) {
        m_startFailed = true;
        kv2::message_box(why + "; nothing is applied");
    }
    load_plugins();
    if (m_runMainDialog) m_runMainDialog(*this);
    return false;
}

bool CKv2App::start_without_window() {
    load_driver();
    fix_paths();
    if (!check_start()) return false;
    load_plugins();
    return true;
}

void CKv2App::fix_paths() {
    m_appDir = kv::platform::program_dir();
    unsigned int presets = 0;
    ReadRegistryOption("settings", "presets", &presets);
    m_presets = presets;
    kv::platform::DataLocations where = kv::platform::data_locations(kv::active_machine().name());
    m_iniFile = where.settings;
    m_systemSettings = where.settings_belong_to_system;
    m_defIniFile = m_appDir + "/kv2def.ini";
}

std::string CKv2App::start_problem() const {
    if (const std::string& why = kv::machine_error(); !why.empty()) return why;
    if (std::optional<std::string> why = kv::platform::RegistryStore::system().problem()) return *why;
    // Settings that another user can put in place would be applied as ours.
    if (!m_iniFile.empty())
        if (std::optional<std::string> why = kv::platform::foreign_folder_of(m_iniFile))
            return "the settings file " + m_iniFile + " cannot be used: " + *why;
    // The file the options will be read from (while the settings file does
    // not exist yet, the defaults file): checked on the reading that they
    // then come from.
    if (std::optional<std::string> why = kv::platform::profile::damage(kv2::option_file_for_reading()))
        return *why;
    return std::string();
}

bool CKv2App::check_start() {
    std::string why = start_problem();
    if (why.empty()) return true;
    m_startFailed = true;
    kv2::message_box(why + "; nothing is applied");
    return false;
}

int CKv2App::ExitInstance() {
    for (CComponent* component : m_components) delete component;
    m_components.clear();
    // After the components: their code lives in the libraries. Automatic
    // mode ends the process right after this, and unloading would only do
    // early what the process's end does anyway (run the libraries' exit steps
    // and unmap them): there they stay loaded.
    if (!automatic_mode()) {
        for (void* library : m_libraries) dlclose(library);
        m_libraries.clear();
    }
    unload_driver();
    return 0;
}

void CKv2App::load_plugins() {
    kv::platform::RegistryStore store = kv::platform::RegistryStore::system();
    if (!store.key_exists(kv2::kPluginsKey)) {
        kv2::message_box(kv2::string_text(11271));
        return;
    }
    for (const std::string& name : store.subkeys(kv2::kPluginsKey)) {
        std::optional<std::string> file = store.get_string(std::string(kv2::kPluginsKey) + "\\" + name, "library");
        if (!file) continue;
        // An empty name is no library (dlopen would hand back the program
        // itself): it fails as a library that does not load.
        if (file->empty()) {
            m_lastError = "plug-in " + name + ": the \"library\" value names no file";
            show_last_error();
            continue;
        }
        std::string path = library_path(*file, m_appDir);
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* error = dlerror();
            m_lastError = error ? error : ("cannot load " + path);
            show_last_error();
            continue;
        }
        m_libraries.push_back(library);
        load_plugin_modules(library);
    }
}

void CKv2App::load_plugin_modules(void* library) {
    auto count_fn = reinterpret_cast<get_number_modules_fn>(dlsym(library, "get_number_modules"));
    auto create_fn = reinterpret_cast<get_module_ptr_fn>(dlsym(library, "get_module_ptr"));
    if (!count_fn || !create_fn) {
        kv2::message_box("Invalid plugin file : GetProcAddress failed");
        return;
    }
    create_components(count_fn, create_fn);
}

void CKv2App::create_components(get_number_modules_fn count_fn, get_module_ptr_fn create_fn) {
    unsigned count = count_fn();
    for (unsigned index = 0; index < count; ++index) {
        CComponent* component = create_fn(index);
        if (!component) continue;
        if (component->is_component_present())
            m_components.push_back(component);
        else
            delete component;
    }
}

void CKv2App::show_last_error() {
    kv2::message_box(m_lastError, kv2::kMainTitle, kv2::MessageIcon::Information);
}

bool CKv2App::automatic_mode() const {
    return m_lpCmdLine.find("-auto") != std::string::npos;
}

void CKv2App::configure_all() {
    // Options read from a damaged file, or for a machine that is not there,
    // would all read as 0 ("Disabled").
    if (m_startFailed) return;
    kv2::begin_apply_watch();
    for (CComponent* component : m_components) {
        kv2::OptionStep step;
        component->configure();
        kv2::log_refusals();
    }
    // Said once, however many options did it.
    const std::string tainted = kv2::end_apply_watch();
    if (!tainted.empty()) std::fprintf(stderr, "kv2: %s\n", tainted.c_str());
}
