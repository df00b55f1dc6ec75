// The settings store: component options in the settings file (or the
// defaults file while predefined settings are in use) and program settings
// below the product key of the registry store. Every call sees the file as
// it is now; the platform layer reuses a reading only while the file is
// unchanged.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "kelvane/kv2.h"
#include "kelvane/kv2/host.h"
#include "kelvane/platform/locations.h"
#include "kelvane/platform/profile.h"
#include "kelvane/platform/registry.h"

namespace {

constexpr size_t kTextMax = 255;  // destination buffers hold 256 bytes

void copy_text(char* dst, const std::string& text) {
    size_t n = std::min(std::strlen(text.c_str()), kTextMax);
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

// A save that cannot be made is said once per file, in a message box (on
// standard error without a window), and kept in m_unsavedFiles for the
// command line to fail on.
// why names the file that failed and the system's reason for that call.
void report_unsaved(const std::string& file, const std::string& why) {
    auto& unsaved = MainApp.m_unsavedFiles;
    if (std::find(unsaved.begin(), unsaved.end(), file) != unsaved.end()) return;
    unsaved.push_back(file);
    std::string text;
    if (file == MainApp.m_iniFile && MainApp.m_systemSettings && ::geteuid() != 0)
        text = "The settings of this computer are kept in " + file +
               " and only root can change them (for example: sudo kv2 --machine linux --set NAME.KEY=VALUE).";
    else if (file.empty())
        text = "Your settings could not be saved: no place is known for them (HOME is not set).";
    else
        text = "Your settings could not be saved: " + (why.empty() ? file + " cannot hold that name or value" : why) +
               ".";
    kv2::message_box(text);
}

// The key of a section below the product key; null or "": the product key.
std::string section_key(const char* section) {
    if (!section || !*section) return kv2::kProductKey;
    return std::string(kv2::kProductKey) + "\\" + section;
}

// The key a save works in: nothing when the product key is missing. A named
// section below it is created when missing; a store that cannot be made or
// written for that is a failed save.
std::optional<std::string> open_section_for_save(kv::platform::RegistryStore& store, const char* section) {
    if (!store.key_exists(kv2::kProductKey)) return std::nullopt;
    std::string key = section_key(section);
    if (!store.key_exists(key) && !store.create_key(key)) {
        report_unsaved(store.path(), store.error());
        return std::nullopt;
    }
    return key;
}

// "%d" as the option files hold numbers: leading white space, a sign,
// digits; what follows them is ignored. Values between 2^31 and 2^32 - 1 are
// taken as their unsigned selves. std::from_chars rather than strtoll: it
// needs neither the locale's character tables nor another page of the C
// library, which every logon run would fault in for this alone.
std::optional<uint32_t> scan_number(const char* text) {
    std::string_view rest(text);
    const size_t first = rest.find_first_not_of(" \t\n\v\f\r");
    if (first == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(first);
    const bool negative = rest.front() == '-';
    if (rest.front() == '-' || rest.front() == '+') rest.remove_prefix(1);
    uint64_t magnitude = 0;
    if (std::from_chars(rest.data(), rest.data() + rest.size(), magnitude).ec != std::errc()) return std::nullopt;
    if (negative) {
        if (magnitude > uint64_t{1} << 31) return std::nullopt;
        return static_cast<uint32_t>(0u - static_cast<uint32_t>(magnitude));
    }
    if (magnitude > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(magnitude);
}

// The open option step of this thread: how deep, and the reading its reads
// use once the first one has made it.
struct StepState {
    int depth = 0;
    std::optional<kv::platform::profile::Reading> reading;
};
thread_local StepState t_step;

}  // namespace

kv2::OptionStep::OptionStep() { ++t_step.depth; }

kv2::OptionStep::~OptionStep() {
    if (--t_step.depth == 0) t_step.reading.reset();
}

// A settings file that does not exist yet reads as the defaults file it
// will start from (every option "Default": leave the hardware alone).
std::string kv2::option_file_for_reading() {
    if (MainApp.m_presets) return MainApp.m_defIniFile;
    if (!MainApp.m_iniFile.empty() && ::access(MainApp.m_iniFile.c_str(), F_OK) != 0 && errno == ENOENT)
        return MainApp.m_defIniFile;
    return MainApp.m_iniFile;
}

void ReadOption(const char* section, const char* key, char* dst) {
    if (!dst) return;
    if (!section || !key) {
        copy_text(dst, "0");
        return;
    }
    std::optional<std::string> value;
    if (t_step.depth > 0) {
        kv2::note_option(section, key);
        if (!t_step.reading) t_step.reading.emplace(kv2::option_file_for_reading());
        value = t_step.reading->read(section, key, kTextMax);
    } else {
        value = kv::platform::profile::read(kv2::option_file_for_reading(), section, key, kTextMax);
    }
    copy_text(dst, value.value_or("0"));
}

void ReadOption(const char* section, const char* key, unsigned int* value) {
    if (!value) return;
    char text[256];
    ReadOption(section, key, text);
    if (std::optional<uint32_t> n = scan_number(text)) *value = *n;
}

void SaveOption(const char* section, const char* key, const char* text) {
    if (MainApp.m_presets || !section || !key || !text) return;
    // The step's next read sees this value.
    t_step.reading.reset();
    const std::string& file = MainApp.m_iniFile;
    if (file.empty()) {
        report_unsaved(file, "");
        return;
    }
    std::string why;
    if (!kv::platform::seed_file(file, MainApp.m_defIniFile, why, MainApp.m_systemSettings) ||
        !kv::platform::profile::write(file, section, key, text, why))
        report_unsaved(file, why);
}

void SaveOption(const char* section, const char* key, unsigned int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int32_t>(value));
    SaveOption(section, key, text);
}

// A read of a missing product key or section finds nothing and writes
// nothing. One lookup says it all: a value is only found in a key that
// exists, and a key exists with its parents.
void ReadRegistryOption(const char* section, const char* name, char* dst) {
    if (!dst || !name) return;
    kv::platform::RegistryStore store = kv::platform::RegistryStore::system();
    if (std::optional<std::string> text = store.get_string(section_key(section), name)) copy_text(dst, *text);
}

void ReadRegistryOption(const char* section, const char* name, unsigned int* value) {
    if (!value || !name) return;
    kv::platform::RegistryStore store = kv::platform::RegistryStore::system();
    if (std::optional<uint32_t> number = store.get_dword(section_key(section), name)) *value = *number;
}

void SaveRegistryOption(const char* section, const char* name, const char* text) {
    if (!name || !text) return;
    kv::platform::RegistryStore store = kv::platform::RegistryStore::system();
    std::optional<std::string> key = open_section_for_save(store, section);
    if (key && !store.set_string(*key, name, text)) report_unsaved(store.path(), store.error());
}

void SaveRegistryOption(const char* section, const char* name, unsigned int value) {
    if (!name) return;
    kv::platform::RegistryStore store = kv::platform::RegistryStore::system();
    std::optional<std::string> key = open_section_for_save(store, section);
    if (key && !store.set_dword(*key, name, value)) report_unsaved(store.path(), store.error());
}
