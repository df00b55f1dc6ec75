// The temperature monitor: the motherboard temperature of an LM78 at ports
// 0x295/0x296 and a processor temperature from an SMBus sensor behind a
// PIIX4-style host at 0xE800; on a machine whose kernel reads the sensors
// itself (Linux's hwmon), the kernel's readings.
#include <cstdio>
#include <cstring>

#include "kelvane/core.h"
#include "kelvane/driver/machine.h"
#include "modules.h"

namespace kv::sensors {

namespace {

constexpr int kTemperatureModule = 2;

constexpr uint16_t kLm78Address = 0x295;
constexpr uint16_t kLm78Data = 0x296;
constexpr uint8_t kLm78Temperature = 0x27;
constexpr uint8_t kLm78Value = 0x60;  // the first of the value RAM registers

constexpr uint16_t kSmbusFirst = 0xE800;
constexpr uint16_t kSmbusLast = 0xE806;
constexpr uint16_t kSmbStatus = 0xE800;
constexpr uint16_t kSmbControl = 0xE802;
constexpr uint16_t kSmbCommand = 0xE803;
constexpr uint16_t kSmbAddress = 0xE804;
constexpr uint16_t kSmbData0 = 0xE805;
constexpr uint16_t kSmbData1 = 0xE806;
constexpr uint8_t kSmbBusy = 0x01;
constexpr uint8_t kSmbFlags = 0x1E;
constexpr uint8_t kSmbWordData = 0x0C;
constexpr uint8_t kSmbStart = 0x40;
constexpr uint8_t kSensorRead = 0x93;  // slave 0x49, read
constexpr int kBusyRereads = 10;

constexpr const char* kItems[] = {"CPU Temperature", "Motherboard Temperature"};

// The ports of both chips for the time of one reading. On the NT family
// they must be granted first; where the grant is refused (no helper driver,
// or a real machine that keeps its ports) nothing is touched.
class PortGrant {
public:
    PortGrant() {
        if (!WinNT()) {
            ok_ = true;  // Windows 95/98 lets every program use the ports
            return;
        }
        // Without the first grant no port is used, so the second is not asked for.
        lm78_ = freeport(kLm78Address, kLm78Data) != 0;
        smbus_ = lm78_ && freeport(kSmbusFirst, kSmbusLast) != 0;
        ok_ = lm78_ && smbus_;
    }
    ~PortGrant() {
        if (lm78_) lockport(kLm78Address, kLm78Data);
        if (smbus_) lockport(kSmbusFirst, kSmbusLast);
    }
    PortGrant(const PortGrant&) = delete;
    PortGrant& operator=(const PortGrant&) = delete;
    bool ok() const { return ok_; }

private:
    bool lm78_ = false;
    bool smbus_ = false;
    bool ok_ = false;
};

// The port accesses of one reading. The first one the machine refuses ends
// the reading: what follows would act on a register that was never
// selected, and a refused read is no value.
class PortSequence {
public:
    uint8_t in(uint16_t port) {
        uint32_t value = 0xFF;
        if (ok_ && !read_port(port, 8, &value)) ok_ = false;
        return static_cast<uint8_t>(value);
    }
    void out(uint16_t port, uint8_t value) {
        if (ok_ && !write_port(port, 8, value)) ok_ = false;
    }
    bool ok() const { return ok_; }

private:
    bool ok_ = true;
};

// Reads the SMBus host's status until it is no longer busy, at most ten
// times more; a host that stays busy is reported and the reading goes on.
uint8_t wait_for_smbus(PortSequence& ports) {
    uint8_t status = ports.in(kSmbStatus);
    int rereads = 0;
    while (ports.ok() && (status & kSmbBusy) && rereads < kBusyRereads) {
        status = ports.in(kSmbStatus);
        ++rereads;
    }
    if (rereads == kBusyRereads) std::fputs("LM78 Err\n", stdout);
    return status;
}

}  // namespace

CTemperatureSensor::CTemperatureSensor() : m_Celsius(0), m_CpuTemp(0), m_MbTemp(0), m_HaveReading(false) {
    m_Type = kTemperatureModule;
    m_Item = 0;
    m_Page.m_pHandler = temperature_page_handler;
    m_Page.Construct(IDD_TEMPERATURE_MONITOR);
    // The title is formatted but not used: the tab shows the template's caption.
    std::snprintf(m_Page.m_szTitle, sizeof m_Page.m_szTitle, "Temperature Monitor %d", m_InstId);
    // The port grants go through the helper driver.
    load_driver();
}

CTemperatureSensor::~CTemperatureSensor() { unload_driver(); }

bool CTemperatureSensor::Update() {
    m_HaveReading = false;
    // Where the machine's kernel reads the sensors (a real machine), its
    // readings are taken and the chips' ports are left to its drivers.
    const kv::Machine::Temperatures kernel = kv::active_machine().temperatures();
    if (!kernel.read_ports) {
        if (kernel.board) m_MbTemp = *kernel.board;
        if (kernel.cpu) m_CpuTemp = *kernel.cpu;
        m_HaveReading = kernel.board.has_value();
        return true;
    }

    PortGrant grant;
    if (!grant.ok()) return true;

    PortSequence ports;
    ports.out(kLm78Address, kLm78Value);
    for (int i = 0; i < 7; ++i) ports.in(kLm78Data);
    ports.out(kLm78Address, kLm78Temperature);
    const uint8_t board = ports.in(kLm78Data);

    uint8_t status = wait_for_smbus(ports);
    if (status & kSmbFlags) ports.out(kSmbStatus, status);
    ports.out(kSmbCommand, 0);
    ports.out(kSmbAddress, kSensorRead);
    uint8_t control = static_cast<uint8_t>((ports.in(kSmbControl) & 0xE0) | kSmbWordData);
    ports.out(kSmbControl, control);
    ports.out(kSmbControl, static_cast<uint8_t>(control | kSmbStart));
    wait_for_smbus(ports);
    const uint8_t cpu = ports.in(kSmbData0);
    ports.in(kSmbData1);

    // Both temperatures or neither: a reading cut short keeps no half of it.
    if (!ports.ok()) return true;
    m_MbTemp = board;
    m_CpuTemp = cpu;
    m_HaveReading = true;
    return true;
}

// The motherboard temperature whatever the page says; the degree sign is
// Windows Latin-1 0xB0.
void CTemperatureSensor::GetInfo(char* dst) {
    if (!m_HaveReading)
        std::strcpy(dst, "No reading\n");
    else
        std::sprintf(dst, "M/B: %d \xB0"
                          "C\n",
                     m_MbTemp);
}

void CTemperatureSensor::GetTitle(char* dst) { std::strcpy(dst, "Temp."); }

void temperature_page_handler(CSensor* owner, int code) {
    auto* module = static_cast<CTemperatureSensor*>(owner);
    CSetupPage& page = module->m_Page;
    CComboBox* list = page.Combo(IDC_ITEM_LIST);
    CButton* celsius = page.Button(IDC_CELSIUS);
    if (!list || !celsius) return;
    if (code == kPageInit) {
        for (const char* item : kItems) list->AddString(item);
        celsius->SetCheck(module->m_Celsius);
        list->SetCurSel(module->m_Item);
    } else if (code == kPageOk) {
        module->m_Celsius = celsius->GetCheck() ? 1 : 0;
        if (list->GetCurSel() != CComboBox::CB_ERR) module->m_Item = list->GetCurSel();
        module->Config();
    }
}

}  // namespace kv::sensors

extern "C" bool LM78Present(void) {
    using namespace kv::sensors;
    const kv::Machine::Temperatures kernel = kv::active_machine().temperatures();
    if (!kernel.read_ports) return kernel.board.has_value();
    load_driver();
    bool present = false;
    {
        PortGrant grant;
        // A floating bus reads all ones; the chip's address register has its
        // busy bit (7) clear.
        uint32_t address = 0xFF;
        if (grant.ok() && read_port(kLm78Address, 8, &address)) present = address != 0xFF;
    }
    unload_driver();
    return present;
}
