// The module base, the byte-count format and the exported functions.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "kelvane/platform/registry.h"
#include "modules.h"

namespace kv::sensors {

namespace {
constexpr const char* kSettingsRoot = "Software\\Kelvane 2.0\\Monitor\\Settings\\";
std::string g_save_error;
}

std::string settings_key(int module_id) { return kSettingsRoot + std::to_string(module_id); }

std::string instance_value_name(int32_t inst_id) { return std::to_string(inst_id); }

std::optional<std::vector<uint8_t>> read_setting(int module_id, const std::string& name, size_t size) {
    auto value = platform::RegistryStore::system().get_binary(settings_key(module_id), name);
    // A value of another size is not ours to guess at: the caller keeps its default.
    if (!value || value->size() != size) return std::nullopt;
    return value;
}

void write_setting(int module_id, const std::string& name, const std::vector<uint8_t>& bytes) {
    platform::RegistryStore store = platform::RegistryStore::system();
    g_save_error.clear();
    if (store.set_binary(settings_key(module_id), name, bytes)) return;
    g_save_error = store.error();
    std::fprintf(stderr, "sensors: the monitor settings could not be saved: %s\n", g_save_error.c_str());
}

const std::string& settings_save_error() { return g_save_error; }

void format_percent(char* dst, const char* prefix, double part, double total) {
    if (total == 0.0)
        std::sprintf(dst, "%sn/a", prefix);
    else
        std::sprintf(dst, "%s%1.1f %%", prefix, part / total * 100.0);
}

void copy_text(char* dst, size_t size, const char* text) {
    if (size == 0) return;
    size_t n = std::min(std::strlen(text), size - 1);
    std::memcpy(dst, text, n);
    dst[n] = '\0';
}

}  // namespace kv::sensors

// ---- CSensor ---------------------------------------------------------------------

// The instance number is the host's to give; it starts at 0 rather than at
// whatever the memory held.
CSensor::CSensor() : m_InstId(0), m_Type(0), m_Item(0) { m_Page.m_pOwner = this; }

CSensor::~CSensor() = default;

void CSensor::SetInstId() {}
void CSensor::LoadOptionSet() {}
void CSensor::SaveOptionSet() {}
void CSensor::Config() {}
bool CSensor::Update() { return false; }
void CSensor::GetInfo(char* dst) { std::strcpy(dst, "Replace this"); }
void CSensor::GetTitle(char* dst) { std::strcpy(dst, "Base Module"); }

void CSensor::Normalize(float value, char* dst) {
    // Beyond T the units go on as the SI prefixes do; a value that no unit
    // brings below 1024 (infinity) keeps the last one.
    static const char kUnits[] = " KMGTPEZYRQ";
    const int last = static_cast<int>(sizeof kUnits) - 2;
    int i = 0;
    while (value >= 1024.0f && i < last) {
        value = value * 0.0009765625f;
        ++i;
    }
    std::sprintf(dst, "%1.2f %c", static_cast<double>(value), kUnits[i]);
}

// ---- Exported functions ------------------------------------------------------------

namespace {
constexpr const char* kModuleNames[] = {"Memory Monitor", "Disk Monitor", "Temperature Monitor"};
constexpr int kModuleCount = 3;
}  // namespace

extern "C" {

int GetModuleNumber(void) { return 2; }

int GetModuleId(int i) { return i >= 0 && i < kModuleCount ? i : 0; }

void GetModuleName(int id, char* dst, unsigned len) {
    if (id < 0 || id >= kModuleCount || !dst) return;
    size_t n = std::min<size_t>(len, std::strlen(kModuleNames[id]) + 1);
    std::memcpy(dst, kModuleNames[id], n);
}

CSensor* LoadSensorModule(int id) {
    // A host of ours has said it already; an outside one would show "n/a"
    // everywhere without a word of why.
    kv::say_machine_error("kvsensors: the monitors have no machine to read: ");
    switch (id) {
        case 0: return new (std::nothrow) kv::sensors::CMemorySensor;
        case 1: return new (std::nothrow) kv::sensors::CDiskSensor;
        case 2: return new (std::nothrow) kv::sensors::CTemperatureSensor;
        default: return nullptr;
    }
}

const char* SettingsSaveError(void) { return kv::sensors::settings_save_error().c_str(); }

}  // extern "C"
