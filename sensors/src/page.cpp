// The settings pages: the dialog templates, the page model and the
// background picture with its palette.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>

#include "background.h"
#include "kelvane/sensors.h"

namespace {

// Labels and group boxes carry this id; OnInitDialog gives them no state, so Combo and Button
// never find them.
constexpr int kNoId = -1;

// The three templates, as their resources give them.
constexpr DialogControl kDiskControls[] = {
    {ControlKind::Label, kNoId, "Hard disk to monitor:", 7, 10, 66, 8, false, false},
    {ControlKind::DropDownList, IDC_DRIVE_LIST, "", 83, 7, 48, 42, false, false},
    {ControlKind::Label, kNoId, "Information to display :", 7, 32, 71, 8, false, false},
    {ControlKind::DropDownList, IDC_DISK_ITEMS, "", 83, 28, 120, 50, false, false},
};
constexpr DialogControl kMemoryControls[] = {
    {ControlKind::DropDownList, IDC_ITEM_LIST, "", 84, 7, 119, 68, false, false},
    {ControlKind::Label, kNoId, "Information to display :", 7, 10, 71, 8, false, false},
};
// The list is sorted: "CPU Temperature" sorts before "Motherboard Temperature", so list indices
// still equal the module's item numbers. The Celsius button starts the radio group that ClickRadio
// walks.
constexpr DialogControl kTemperatureControls[] = {
    {ControlKind::DropDownList, IDC_ITEM_LIST, "", 84, 7, 119, 30, true, false},
    {ControlKind::Label, kNoId, "Information to display :", 7, 10, 71, 8, false, false},
    {ControlKind::AutoRadioButton, IDC_CELSIUS, "Celcius Degree", 15, 38, 64, 10, false, true},
    {ControlKind::AutoRadioButton, IDC_FAHRENHEIT, "Farhenheit Degree", 15, 49, 75, 10, false, false},
    {ControlKind::GroupBox, kNoId, "Temperature Unit", 7, 28, 196, 34, false, false},
};

// N is taken from the array itself, so the control count cannot disagree with the controls.
template <size_t N>
constexpr DialogTemplate make_template(int id, const char* caption, int width, int height,
                                       const DialogControl (&controls)[N]) {
    return {id, caption, width, height, controls, static_cast<int>(N), "MS Sans Serif", 8};
}
constexpr DialogTemplate kTemplates[] = {
    make_template(IDD_DISK_MONITOR, "Disk Monitor", 210, 92, kDiskControls),
    make_template(IDD_MEMORY_MONITOR, "Memory Monitor", 210, 82, kMemoryControls),
    make_template(IDD_TEMPERATURE_MONITOR, "Temperature Monitor", 210, 82, kTemperatureControls),
};

}  // namespace

// A linear search by id; an unknown id gives nullptr, and the page then has no caption and no
// controls.
extern "C" const DialogTemplate* FindDialogTemplate(int id) {
    for (const DialogTemplate& t : kTemplates)
        if (t.id == id) return &t;
    return nullptr;
}

// ---- CComboBox --------------------------------------------------------------------

int CComboBox::AddString(const char* text) {
    std::string entry = text ? text : "";
    auto at = entries_.end();
    // Case-insensitive upper_bound puts the new entry after any equal ones. With "b" and "d"
    // present, adding "C" lands at index 1.
    if (sorted_)
        at = std::upper_bound(entries_.begin(), entries_.end(), entry, [](const std::string& a, const std::string& b) {
            return strcasecmp(a.c_str(), b.c_str()) < 0;
        });
    int index = static_cast<int>(at - entries_.begin());
    entries_.insert(at, entry);
    // A selection at or after the insertion point moves down one, so it keeps naming the same
    // entry.
    if (selected_ >= index) ++selected_;
    return index;
}

void CComboBox::ResetContent() {
    entries_.clear();
    selected_ = CB_ERR;
}

int CComboBox::SetCurSel(int index) {
    // An out-of-range index clears the selection and returns CB_ERR.
    selected_ = index >= 0 && index < GetCount() ? index : CB_ERR;
    return selected_;
}

int CComboBox::SelectString(int after, const char* text) {
    const size_t length = text ? std::strlen(text) : 0;
    const int count = GetCount();
    // The search wraps round to the top, as the control's does.
    for (int n = 0; n < count; ++n) {
        // With after = -1 the search starts at 0. With 3 entries and after = 1 it tries 2, 0, 1.
        // An empty list never reaches the modulo.
        int i = (after + 1 + n) % count;
        // For after below -1 the remainder is negative: after = -3, count 3 gives -2, then 1.
        if (i < 0) i += count;
        // A prefix match over the length of text; empty or null text matches the first entry
        // tried.
        if (strncasecmp(entries_[static_cast<size_t>(i)].c_str(), text ? text : "", length) == 0) {
            selected_ = i;
            return i;
        }
    }
    return CB_ERR;
}

std::string CComboBox::GetLBText(int index) const {
    // Out of range gives an empty string, not an error.
    return index >= 0 && index < GetCount() ? entries_[static_cast<size_t>(index)] : std::string();
}

// ---- CPropertyPage ----------------------------------------------------------------

void CPropertyPage::Construct(int template_id) { template_id_ = template_id; }

const DialogTemplate* CPropertyPage::Template() const { return FindDialogTemplate(template_id_); }

// A title set by UseTitle wins over the template's caption.
std::string CPropertyPage::TabTitle() const {
    if (use_own_title_) return own_title_;
    const DialogTemplate* t = Template();
    return t ? t->caption : "";
}

void CPropertyPage::UseTitle(const char* title) {
    own_title_ = title ? title : "";
    use_own_title_ = true;
}

// Each call rebuilds the control states from the template, discarding earlier combo entries,
// selections and checks, and clears the modified flag.
bool CPropertyPage::OnInitDialog() {
    controls_.clear();
    modified_ = false;
    if (const DialogTemplate* t = Template())
        for (int i = 0; i < t->control_count; ++i) {
            const DialogControl& c = t->controls[i];
            if (c.id != kNoId) controls_.push_back({c.id, CComboBox(c.sorted), CButton()});
        }
    return true;
}

CPropertyPage::Control* CPropertyPage::find(int id) {
    for (Control& c : controls_)
        if (c.id == id) return &c;
    return nullptr;
}

CComboBox* CPropertyPage::Combo(int id) {
    Control* c = find(id);
    return c ? &c->combo : nullptr;
}

CButton* CPropertyPage::Button(int id) {
    Control* c = find(id);
    return c ? &c->button : nullptr;
}

// With Celsius (index 2, group start) and Fahrenheit (3), a click on 3 walks back to 2 and stops
// at its group start. It unchecks 2, checks 3, and stops at the group box (4).
void CPropertyPage::ClickRadio(int id) {
    const DialogTemplate* t = Template();
    if (!t) return;
    // The group runs from its first button to the next control that starts one
    // or is no radio button.
    int clicked = -1;
    // If several radio buttons share the id, the last one wins.
    for (int i = 0; i < t->control_count; ++i)
        if (t->controls[i].id == id && t->controls[i].kind == ControlKind::AutoRadioButton) clicked = i;
    if (clicked < 0) return;
    int first = clicked;
    while (first > 0 && !t->controls[first].group_start &&
           t->controls[first - 1].kind == ControlKind::AutoRadioButton)
        --first;
    for (int i = first; i < t->control_count && t->controls[i].kind == ControlKind::AutoRadioButton; ++i) {
        if (i > first && t->controls[i].group_start) break;
        if (CButton* b = Button(t->controls[i].id)) b->SetCheck(i == clicked);
    }
}

// ---- CSetupPage -------------------------------------------------------------------

CSetupPage::CSetupPage() = default;

CSetupPage::~CSetupPage() = default;

// The base call comes first: before it the controls do not exist, Combo returns null, and the
// handlers return without filling anything.
bool CSetupPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    if (m_pHandler) m_pHandler(m_pOwner, kPageInit);
    return true;
}

// The handler reads the controls before the base OnOK runs.
void CSetupPage::OnOK() {
    if (m_pHandler) m_pHandler(m_pOwner, kPageOk);
    CPropertyPage::OnOK();
}

void CSetupPage::OnSysColorChange(COLORREF button_face) { PrepareBackground(button_face); }

// Built on first use with the classic face when no colour change has come yet.
const DIBitmap& CSetupPage::Background() {
    if (!m_Bitmap) PrepareBackground(kClassicButtonFace);
    return *m_Bitmap;
}

const std::vector<PALETTEENTRY>& CSetupPage::Palette() {
    if (!m_Bitmap) PrepareBackground(kClassicButtonFace);
    return m_Palette;
}

// The palette is the picture's colour table; where the button face is not
// the classic grey the first 240 entries take on its hue, so the picture
// fits the system's colours.
void CSetupPage::PrepareBackground(COLORREF button_face) {
    // The picture is fetched once per page. The palette is rebuilt from its table on every call,
    // so tints never compound.
    if (!m_Bitmap) m_Bitmap = kv::sensors::shared_background();
    m_Palette = kv::sensors::palette_of(*m_Bitmap);
    if (button_face != kClassicButtonFace) kv::sensors::tint_palette(m_Palette, button_face);
}
