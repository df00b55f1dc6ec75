// The disk monitor: the free space of one fixed drive, as a share or in bytes.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "modules.h"

namespace kv::sensors {

namespace {

constexpr int kDiskModule = 1;
constexpr const char* kItems[] = {"Free Disk (in %)", "Free Disk (in bytes)"};
constexpr const char* kDefaultRoot = "c:\\";

std::string root_value_name(int32_t inst_id) { return instance_value_name(inst_id) + "-2"; }

}  // namespace

bool g_haveDiskFreeSpaceEx = false;

CDiskSensor::CDiskSensor() : m_Root{}, m_Free(0), m_Total(0) {
    m_Type = kDiskModule;
    m_Item = 0;
    m_Page.m_pHandler = disk_page_handler;
    m_Page.Construct(IDD_DISK_MONITOR);
    std::snprintf(m_Page.m_szTitle, sizeof m_Page.m_szTitle, "Disk Monitor %d", m_InstId);
    g_haveDiskFreeSpaceEx = HasDiskFreeSpaceEx();
}

void CDiskSensor::LoadOptionSet() {
    std::snprintf(m_Page.m_szTitle, sizeof m_Page.m_szTitle, "Disk Monitor %d", m_InstId);
    m_Page.UseTitle(m_Page.m_szTitle);
    m_Item = 0;
    // A byte that names no item (a store edited by hand) shows the default one.
    if (auto value = read_setting(kDiskModule, instance_value_name(m_InstId), 1); value && (*value)[0] < std::size(kItems))
        m_Item = (*value)[0];
    // The root is three characters and a terminator; anything else is not a root.
    auto root = read_setting(kDiskModule, root_value_name(m_InstId), sizeof m_Root);
    if (root && (*root)[3] == 0 && std::strlen(reinterpret_cast<const char*>(root->data())) == 3)
        std::memcpy(m_Root, root->data(), sizeof m_Root);
    else
        copy_text(m_Root, sizeof m_Root, kDefaultRoot);
}

void CDiskSensor::SaveOptionSet() {
    write_setting(kDiskModule, instance_value_name(m_InstId), {static_cast<uint8_t>(m_Item & 0xFF)});
    write_setting(kDiskModule, root_value_name(m_InstId), std::vector<uint8_t>(m_Root, m_Root + sizeof m_Root));
}

// With the extended call every update counts as a change; the old call's
// figures are compared, in its own 32-bit arithmetic (above 4 GB they wrap).
// A root that names no drive keeps the last figures.
bool CDiskSensor::Update() {
    if (g_haveDiskFreeSpaceEx) {
        uint64_t to_caller = 0, total = 0, total_free = 0;
        if (GetDiskFreeSpaceEx(m_Root, to_caller, total, total_free)) {
            m_Free = static_cast<float>(total_free);
            m_Total = static_cast<float>(total);
        }
        return true;
    }
    uint32_t sectors = 0, bytes = 0, free_clusters = 0, total_clusters = 0;
    if (!GetDiskFreeSpace(m_Root, sectors, bytes, free_clusters, total_clusters)) return false;
    uint32_t free_bytes = sectors * bytes * free_clusters;
    uint32_t total_bytes = sectors * bytes * total_clusters;
    if (static_cast<float>(free_bytes) == m_Free && static_cast<float>(total_bytes) == m_Total) return false;
    m_Free = static_cast<float>(free_bytes);
    m_Total = static_cast<float>(total_bytes);
    return true;
}

void CDiskSensor::GetInfo(char* dst) {
    char prefix[16];
    switch (m_Item) {
        case 0:
            std::snprintf(prefix, sizeof prefix, "%s - ", m_Root);
            format_percent(dst, prefix, m_Free, m_Total);
            break;
        case 1: {
            char figure[32];
            Normalize(m_Free, figure);
            std::sprintf(dst, "%s\n%s", m_Root, figure);
            break;
        }
        default: break;
    }
}

void CDiskSensor::GetTitle(char* dst) { std::strcpy(dst, "Disk Space"); }

void disk_page_handler(CSensor* owner, int code) {
    auto* module = static_cast<CDiskSensor*>(owner);
    CSetupPage& page = module->m_Page;
    CComboBox* drives = page.Combo(IDC_DRIVE_LIST);
    CComboBox* items = page.Combo(IDC_DISK_ITEMS);
    if (!drives || !items) return;
    if (code == kPageInit) {
        uint32_t mask = GetLogicalDrives();
        for (int i = 0; i <= 30; ++i) {
            if (!(mask >> i & 1)) continue;
            char root[8];
            std::snprintf(root, sizeof root, "%c:\\", 'a' + i);
            if (GetDriveType(root) == DRIVE_FIXED) drives->AddString(root);
        }
        drives->SelectString(-1, module->m_Root);
        for (const char* item : kItems) items->AddString(item);
        items->SetCurSel(module->m_Item);
        page.SetModified(true);
    } else if (code == kPageOk) {
        // Nothing chosen in a list leaves its setting as it was.
        if (items->GetCurSel() != CComboBox::CB_ERR) module->m_Item = items->GetCurSel();
        if (drives->GetCurSel() != CComboBox::CB_ERR)
            copy_text(module->m_Root, sizeof module->m_Root, drives->GetLBText(drives->GetCurSel()).c_str());
        module->Config();
    }
}

}  // namespace kv::sensors
