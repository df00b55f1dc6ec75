// The memory monitor: one of eight figures of the memory status.
#include <cstdio>
#include <cstring>

#include "modules.h"

namespace kv::sensors {

namespace {

constexpr int kMemoryModule = 0;

struct MemoryItem {
    const char* list_text;
    const char* title;
};
constexpr MemoryItem kItems[] = {
    {"Free RAM (in %)", "Free Mem"},
    {"Free RAM (in bytes)", "Free Mem"},
    {"Free Virtual Memory (in %)", "Free Virtual"},
    {"Free Virtual Memory (in bytes)", "Free Virtual"},
    {"Virtual Memory Size", "Virtual Mem"},
    {"Free Paging File (in %)", "Paging Free"},
    {"Free Paging File (in bytes)", "Paging Free"},
    {"Paging File Size", "Paging Size"},
};
constexpr int kItemCount = static_cast<int>(sizeof kItems / sizeof kItems[0]);

bool valid_item(int item) { return item >= 0 && item < kItemCount; }

// Counted in 4 KB units, the figure changed.
bool differs_in_pages(uint64_t a, uint64_t b) { return (a >> 12) != (b >> 12); }

}  // namespace

CMemorySensor::CMemorySensor() {
    m_Type = kMemoryModule;
    m_Item = 0;
    m_Page.m_pHandler = memory_page_handler;
    m_Page.Construct(IDD_MEMORY_MONITOR);
}

void CMemorySensor::LoadOptionSet() {
    std::snprintf(m_Page.m_szTitle, sizeof m_Page.m_szTitle, "Memory Monitor %d", m_InstId);
    m_Page.UseTitle(m_Page.m_szTitle);
    m_Item = 0;
    // A byte that names no item (a store edited by hand) shows the default one.
    if (auto value = read_setting(kMemoryModule, instance_value_name(m_InstId), 1); value && valid_item((*value)[0]))
        m_Item = (*value)[0];
}

void CMemorySensor::SaveOptionSet() {
    write_setting(kMemoryModule, instance_value_name(m_InstId), {static_cast<uint8_t>(m_Item & 0xFF)});
}

// Only a change of the physical figures by a 4 KB page or more counts; the
// other figures are taken over with them.
bool CMemorySensor::Update() {
    MemoryStatus now;
    GlobalMemoryStatus(now);
    if (!differs_in_pages(now.ullAvailPhys, m_Status.ullAvailPhys) &&
        !differs_in_pages(now.ullTotalPhys, m_Status.ullTotalPhys))
        return false;
    m_Status.dwLength = kMemoryStatusLength;
    GlobalMemoryStatus(m_Status);
    return true;
}

void CMemorySensor::GetInfo(char* dst) {
    const MemoryStatus& s = m_Status;
    switch (m_Item) {
        case 0: format_percent(dst, "", double(s.ullAvailPhys), double(s.ullTotalPhys)); break;
        case 1: Normalize(static_cast<float>(s.ullAvailPhys), dst); break;
        case 2: format_percent(dst, "", double(s.ullAvailVirtual), double(s.ullTotalVirtual)); break;
        case 3: Normalize(static_cast<float>(s.ullAvailVirtual), dst); break;
        case 4: Normalize(static_cast<float>(s.ullTotalVirtual), dst); break;
        case 5: format_percent(dst, "", double(s.ullAvailPageFile), double(s.ullTotalPageFile)); break;
        case 6: Normalize(static_cast<float>(s.ullAvailPageFile), dst); break;
        case 7: Normalize(static_cast<float>(s.ullTotalPageFile), dst); break;
        default: break;
    }
}

void CMemorySensor::GetTitle(char* dst) {
    if (valid_item(m_Item)) std::strcpy(dst, kItems[m_Item].title);
}

void memory_page_handler(CSensor* owner, int code) {
    auto* module = static_cast<CMemorySensor*>(owner);
    CSetupPage& page = module->m_Page;
    CComboBox* list = page.Combo(IDC_ITEM_LIST);
    if (!list) return;
    if (code == kPageInit) {
        for (const MemoryItem& item : kItems) list->AddString(item.list_text);
        list->SetCurSel(module->m_Item);
        page.SetModified(true);
    } else if (code == kPageOk) {
        // No entry chosen (a stored item the list does not have): the item stays.
        if (list->GetCurSel() != CComboBox::CB_ERR) module->m_Item = list->GetCurSel();
        module->Config();
    }
}

}  // namespace kv::sensors
