// The settings store: component options in the settings file (or the
// defaults file while predefined settings are in use) and program settings
// below the product key of the registry store. Every call sees the file as
// it is now; the platform layer reuses a reading only while the file is
// unchanged.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "kelvane/kv2.h"
#include "kelvane/kv2/host.h"
#include "kelvane/platform/profile.h"
#include "kelvane/platform/registry.h"

namespace {

constexpr size_t kTextMax = 255;  // destination buffers hold 256 bytes

void copy_text(char* dst, const std::string& text) {
    size_t n = std::min(std::strlen(text.c_str()), kTextMax);
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

std::string option_file_for_reading() {
    return MainApp.m_presets ? MainApp.m_defIniFile : MainApp.m_iniFile;
}

// The key the registry services work in: nothing when the product key is
// missing; a named section below it is created when missing, for reads too.
std::optional<std::string> open_section(kv::platform::RegistryStore& store, const char* section) {
    if (!store.key_exists(kv2::kProductKey)) return std::nullopt;
    if (!section || !*section) return std::string(kv2::kProductKey);
    std::string key = std::string(kv2::kProductKey) + "\\" + section;
    if (!store.key_exists(key) && !store.create_key(key)) return std::nullopt;
    return key;
}

// "%d" as the option files hold numbers: leading blanks, a sign, digits.
// Values between 2^31 and 2^32 - 1 are taken as their unsigned selves.
std::optional<uint32_t> scan_number(const char* text) {
    errno = 0;
    char* end = nullptr;
    long long n = std::strtoll(text, &end, 10);
    if (end == text || errno == ERANGE) return std::nullopt;
    if (n < INT32_MIN || n > static_cast<long long>(UINT32_MAX)) return std::nullopt;
    return static_cast<uint32_t>(n);
}

}  // namespace

void ReadOption(const char* section, const char* key, char* dst) {
    if (!dst) return;
    std::string file = option_file_for_reading();
    if (file.empty() || !section || !key) {
        copy_text(dst, "0");
        return;
    }
    copy_text(dst, kv::platform::profile::read_or(file, section, key, "0", kTextMax));
}

void ReadOption(const char* section, const char* key, unsigned int* value) {
    if (!value) return;
    char text[256];
    ReadOption(section, key, text);
    if (std::optional<uint32_t> n = scan_number(text)) *value = *n;
}

void SaveOption(const char* section, const char* key, const char* text) {
    if (MainApp.m_presets || MainApp.m_iniFile.empty() || !section || !key || !text) return;
    kv::platform::profile::write(MainApp.m_iniFile, section, key, text);
}

void SaveOption(const char* section, const char* key, unsigned int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int32_t>(value));
    SaveOption(section, key, text);
}

void ReadRegistryOption(const char* section, const char* name, char* dst) {
    if (!dst || !name) return;
    kv::platform::RegistryStore store = kv::platform::RegistryStore::system();
    std::optional<std::string> key = open_section(store, section);
    if (!key) return;
    if (std::optional<std::string> text = store.get_string(*key, name)) copy_text(dst, *text);
}

void ReadRegistryOption(const char* section, const char* name, unsigned int* value) {
    if (!value || !name) return;
    kv::platform::RegistryStore store = kv::platform::RegistryStore::system();
    std::optional<std::string> key = open_section(store, section);
    if (!key) return;
    if (std::optional<uint32_t> number = store.get_dword(*key, name)) *value = *number;
}

void SaveRegistryOption(const char* section, const char* name, const char* text) {
    if (!name || !text) return;
    kv::platform::RegistryStore store = kv::platform::RegistryStore::system();
    if (std::optional<std::string> key = open_section(store, section)) store.set_string(*key, name, text);
}

void SaveRegistryOption(const char* section, const char* name, unsigned int value) {
    if (!name) return;
    kv::platform::RegistryStore store = kv::platform::RegistryStore::system();
    if (std::optional<std::string> key = open_section(store, section)) store.set_dword(*key, name, value);
}
