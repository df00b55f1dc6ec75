// The monitor library of Kelvane 2.0 (libkvsensors.so): monitor modules that a
// system-monitor program creates through the four exported functions, asks
// for a short title and text every so often, and configures through each
// module's settings page. Modules never see a window toolkit: the page is a
// plain model that the host's window draws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#if defined(__GNUC__)
#define KVSENSORS_API __attribute__((visibility("default")))
#else
#define KVSENSORS_API
#endif

class CSensor;

// ---- Resources: dialog templates and the background picture ------------------

// Dialog templates of the settings pages and their control numbers.
constexpr int IDD_DISK_MONITOR = 106;
constexpr int IDD_MEMORY_MONITOR = 107;
constexpr int IDD_TEMPERATURE_MONITOR = 132;
constexpr int IDC_DRIVE_LIST = 1000;   // disk: the fixed drives
constexpr int IDC_DISK_ITEMS = 1001;   // disk: what to show
constexpr int IDC_ITEM_LIST = 1002;    // memory and temperature: what to show
constexpr int IDC_CELSIUS = 1003;
constexpr int IDC_FAHRENHEIT = 1004;
// The background picture of every page.
constexpr int IDB_BACKGROUND = 132;

// A control of a dialog template; positions and sizes in dialog units.
enum class ControlKind { Label, DropDownList, AutoRadioButton, GroupBox };
struct DialogControl {
    ControlKind kind;
    int id;            // -1 for controls the code never addresses
    const char* text;  // Windows Latin-1
    int x, y, width, height;
    bool sorted;       // drop-down lists: entries kept in alphabetical order
    bool group_start;  // radio buttons: the first of a group
};
struct DialogTemplate {
    int id;
    const char* caption;
    int width, height;  // dialog units
    const DialogControl* controls;
    int control_count;
    const char* font;   // every template: 8 point
    int font_points;
};

// A device-independent picture with its own colour table, rows top first.
struct DIBitmap {
    int width = 0;
    int height = 0;
    int bits_per_pixel = 0;
    std::vector<uint32_t> colours;  // 0x00RRGGBB per table entry
    std::vector<uint8_t> pixels;    // one colour index per pixel, width * height
};

// One entry of a logical palette.
struct PALETTEENTRY {
    uint8_t peRed;
    uint8_t peGreen;
    uint8_t peBlue;
    uint8_t peFlags;
};

// An RGB colour as 0x00BBGGRR, the system's colour word.
using COLORREF = uint32_t;
constexpr COLORREF RGB(unsigned r, unsigned g, unsigned b) {
    return (r & 0xFF) | (g & 0xFF) << 8 | (b & 0xFF) << 16;
}
// The classic grey of buttons and dialogs.
constexpr COLORREF kClassicButtonFace = RGB(192, 192, 192);

// ---- Page model ------------------------------------------------------------------

// A drop-down list of a page: texts and the selected entry.
class KVSENSORS_API CComboBox {
public:
    static constexpr int CB_ERR = -1;

    explicit CComboBox(bool sorted = false) : sorted_(sorted) {}
    // Index of the new entry (alphabetical place in a sorted list).
    int AddString(const char* text);
    void ResetContent();
    int GetCount() const { return static_cast<int>(entries_.size()); }
    // CB_ERR when nothing is selected.
    int GetCurSel() const { return selected_; }
    // Selects entry index; CB_ERR (and no selection) when there is no such entry.
    int SetCurSel(int index);
    // Selects the first entry from `after` + 1 on (-1: from the top) that
    // begins with text, letter case ignored; CB_ERR when none does.
    int SelectString(int after, const char* text);
    // The text of entry index, "" when there is none.
    std::string GetLBText(int index) const;

private:
    bool sorted_;
    std::vector<std::string> entries_;
    int selected_ = CB_ERR;
};

// A check or radio button of a page.
class KVSENSORS_API CButton {
public:
    void SetCheck(int check) { checked_ = check != 0; }
    int GetCheck() const { return checked_ ? 1 : 0; }

private:
    bool checked_ = false;
};

// The page base: a dialog template shown as a tab of a property sheet. The
// controls exist from the dialog's initialisation on and start empty, as the
// template's do.
class KVSENSORS_API CPropertyPage {
public:
    CPropertyPage() = default;
    virtual ~CPropertyPage() = default;
    CPropertyPage(const CPropertyPage&) = delete;
    CPropertyPage& operator=(const CPropertyPage&) = delete;

    // Chooses the dialog template (no caption string: the tab shows the
    // template's caption until the page is told to use its own title).
    void Construct(int template_id);
    int TemplateId() const { return template_id_; }
    const DialogTemplate* Template() const;
    // The tab's text: the page's own title when it uses one, else the caption.
    std::string TabTitle() const;
    void UseTitle(const char* title);

    // The dialog's start: the controls are made afresh from the template.
    // true: the system sets the focus.
    virtual bool OnInitDialog();
    // The user confirmed the sheet with OK.
    virtual void OnOK() {}

    CComboBox* Combo(int id);
    CButton* Button(int id);
    // A click on an automatic radio button: it is checked, the others of
    // its group are not.
    void ClickRadio(int id);
    void SetModified(bool modified = true) { modified_ = modified; }
    bool IsModified() const { return modified_; }

private:
    struct Control {
        int id;
        CComboBox combo;
        CButton button;
    };
    Control* find(int id);

    int template_id_ = 0;
    std::string own_title_;
    bool use_own_title_ = false;
    std::vector<Control> controls_;
    bool modified_ = false;
};

// The handler through which a page hands its dialog's start (code 3) and the
// user's OK (code 1) to its module.
using PageHandler = void (*)(CSensor* owner, int code);
constexpr int kPageInit = 3;
constexpr int kPageOk = 1;

// The settings page of every module: a template over the background picture.
class KVSENSORS_API CSetupPage : public CPropertyPage {
public:
    CSetupPage();
    ~CSetupPage() override;

    bool OnInitDialog() override;
    void OnOK() override;
    // A change of the system colours: the background is prepared again for
    // the new button-face colour.
    void OnSysColorChange(COLORREF button_face);

    // The background as the page paints it: the picture and the palette,
    // prepared when first asked for (a page that is never shown needs neither).
    const DIBitmap& Background();
    const std::vector<PALETTEENTRY>& Palette();

    CSensor* m_pOwner = nullptr;
    PageHandler m_pHandler = nullptr;
    std::vector<PALETTEENTRY> m_Palette;
    // Once prepared, held for the page's lifetime, as its memory device
    // context holds it; one picture (235 KB) serves every page at once.
    std::shared_ptr<const DIBitmap> m_Bitmap;
    char m_szTitle[64] = {};

private:
    void PrepareBackground(COLORREF button_face);
};

// ---- Module base -------------------------------------------------------------------

class KVSENSORS_API CSensor {
public:
    CSensor();
    CSensor(const CSensor&) = delete;
    CSensor& operator=(const CSensor&) = delete;

    // The virtual operations, in their fixed slot order.
    virtual void SetInstId();
    virtual void LoadOptionSet();
    virtual void SaveOptionSet();
    // The page's OK calls this after the module has read its page.
    virtual void Config();
    // true when the value may have changed since the last call.
    virtual bool Update();
    // GetInfo and GetTitle write at most 13 characters and a terminator.
    virtual void GetInfo(char* dst);
    virtual void GetTitle(char* dst);
    // Hosts delete modules through the base, so the memory goes back to this library.
    virtual ~CSensor();

    // A byte count with a unit: "1.50 G", "512.00  ".
    void Normalize(float value, char* dst);

    int32_t m_InstId;
    CSetupPage m_Page;
    int32_t m_Type;
    int32_t m_Item;
};

// ---- Exported functions ----------------------------------------------------------------

extern "C" {
// How many modules a host offers by creating identifiers 0 .. count - 1 (2:
// memory and disk; the temperature module is created by its identifier, 2).
KVSENSORS_API int GetModuleNumber(void);
KVSENSORS_API int GetModuleId(int i);
// Copies min(len, length + 1) characters of the module's name: a too short
// buffer gets no terminator. Unknown identifiers write nothing.
KVSENSORS_API void GetModuleName(int id, char* dst, unsigned len);
// A new module, or null for an unknown identifier or when memory runs out.
KVSENSORS_API CSensor* LoadSensorModule(int id);

// Kelvane additions for hosts.
// The template of a settings page, or null.
KVSENSORS_API const DialogTemplate* FindDialogTemplate(int id);
// Whether an LM78 answers at its ports, found by reading its address
// register only; false where the ports cannot be used.
KVSENSORS_API bool LM78Present(void);
// Why the last write of a module's settings (SaveOptionSet) failed: the file
// and the system's reason; "" when it was written. A window host says it to
// its user, who reads no standard error.
KVSENSORS_API const char* SettingsSaveError(void);
}
