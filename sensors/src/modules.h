// The three monitor modules and what they share. Private to the library;
// hosts see CSensor only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kelvane/sensors.h"
#include "system.h"

namespace kv::sensors {

// The settings key of a module identifier and the value names of an instance.
std::string settings_key(int module_id);
std::string instance_value_name(int32_t inst_id);
// The registry value of an instance when it has exactly `size` bytes.
std::optional<std::vector<uint8_t>> read_setting(int module_id, const std::string& name, size_t size);
void write_setting(int module_id, const std::string& name, const std::vector<uint8_t>& bytes);
// Why the last write_setting failed; "" when it succeeded.
const std::string& settings_save_error();

// "%1.1f %%" of part / total × 100 after prefix; "n/a" in place of the
// figure when the total is 0, as there is no share of nothing.
void format_percent(char* dst, const char* prefix, double part, double total);

// Copies text into a destination of `size` bytes, always terminated.
void copy_text(char* dst, size_t size, const char* text);

class CMemorySensor : public CSensor {
public:
    CMemorySensor();
    void LoadOptionSet() override;
    void SaveOptionSet() override;
    bool Update() override;
    void GetInfo(char* dst) override;
    void GetTitle(char* dst) override;

    MemoryStatus m_Status;
};

class CDiskSensor : public CSensor {
public:
    CDiskSensor();
    void LoadOptionSet() override;
    void SaveOptionSet() override;
    bool Update() override;
    void GetInfo(char* dst) override;
    void GetTitle(char* dst) override;

    char m_Root[4];
    float m_Free;
    float m_Total;
};

class CTemperatureSensor : public CSensor {
public:
    CTemperatureSensor();
    ~CTemperatureSensor() override;
    bool Update() override;
    void GetInfo(char* dst) override;
    void GetTitle(char* dst) override;

    int32_t m_Celsius;
    int32_t m_CpuTemp;
    int32_t m_MbTemp;
    // Whether the last Update could read the chips at all.
    bool m_HaveReading;
};

// The page handlers.
void memory_page_handler(CSensor* owner, int code);
void disk_page_handler(CSensor* owner, int code);
void temperature_page_handler(CSensor* owner, int code);

// The library's memory of the extended free-space call, looked up by every
// disk module's constructor.
extern bool g_haveDiskFreeSpaceEx;

}  // namespace kv::sensors
