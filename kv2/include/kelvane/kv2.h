// The component interface of Kelvane 2.0: what plug-in libraries include; the
// code behind it is in kv2, which loads them (or in libkv2host.so for tests).
// Components derive from CComponent; the host creates them through the two
// entry points of their library, lends them its tree and option list, and
// calls the six operations below.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kelvane/kv2/controls.h"

// ---- Option record and data words --------------------------------------------

// The record on every option row of a component's list (the row's data).
// Created by the component with new, freed by the host with delete.
struct _iteminfo {
    int32_t value = 0;  // the row's current choice
    char key[32] = {};  // the option's key in the component's settings section
};

// Bit 31 of a tree item's data word marks an item that belongs to a component;
// the other bits index the host's table of kept components.
constexpr uint32_t kComponentItemBit = 0x80000000u;

// ---- Component ----------------------------------------------------------------

class KV2_API CComponent {
public:
    CComponent();
    CComponent(const CComponent& other);
    CComponent& operator=(const CComponent& other);

    // The six operations, in their fixed slot order.
    virtual void display_options(HTREEITEM item);
    virtual void configure();
    virtual void getmenuitems(_iteminfo* item, HMENU menu);
    virtual bool add_component(CTreeCtrl* tree, CListCtrl* list);
    virtual bool get_tooltip(char* dst, uint32_t len, _iteminfo* item);
    virtual bool is_component_present();
    // Declared after the six so their slots do not move. Virtual, because the
    // host deletes components through this class.
    virtual ~CComponent();

    // Saves the column widths and the displayed rows' values, then empties the list.
    void clean_options();
    // true only while the registry value settings/advanced is 1.
    static bool AdvancedMode();

    // The data word for this component's tree items; 0 when the host does not keep it.
    uint32_t item_data() const;
    // The kept component a data word leads to, or null.
    static CComponent* from_item_data(uint32_t data);

    char m_name[32];
    CListCtrl* m_list;
    CTreeCtrl* m_tree;
    int32_t m_reserved;
};

// Entry points of a plug-in library (looked up by these names).
extern "C" {
typedef unsigned (*get_number_modules_fn)();
typedef CComponent* (*get_module_ptr_fn)(unsigned index);
}

// ---- Application ----------------------------------------------------------------

class KV2_API CKv2App {
public:
    CKv2App();
    ~CKv2App();
    CKv2App(const CKv2App&) = delete;
    CKv2App& operator=(const CKv2App&) = delete;

    // Nonzero while predefined settings are in use: options are read from the
    // defaults file and never saved.
    uint32_t m_presets = 0;
    // The active machine's kelvan2.ini (kv::platform::data_locations); while
    // it does not exist it reads as, and is first written as, a copy of the
    // defaults file.
    std::string m_iniFile;
    std::string m_defIniFile;  // <program dir>/kv2def.ini
    std::string m_appDir;      // the program directory, no trailing slash
    std::vector<CComponent*> m_components;  // kept components, in load order
    std::vector<void*> m_libraries;         // loaded plug-in libraries, in load order

    // The command-line text after the program name.
    std::string m_lpCmdLine;
    // Runs the main window modally; set by the program. Without it the
    // interactive start does nothing more.
    std::function<void(CKv2App&)> m_runMainDialog;

    // The whole program: single interactive copy, driver channel, settings
    // paths, plug-ins, then automatic mode or the main window. Always false.
    bool InitInstance();
    // Destroys the components, frees the libraries, closes the driver channel.
    int ExitInstance();

    // Start-up without a window (report and command modes): opens the driver
    // channel, fixes the settings paths and loads the plug-ins. A running
    // window does not send such a copy away: it shows nothing itself. false
    // (plug-ins not loaded, the reason shown) when check_start fails.
    bool start_without_window();

    // Why this copy cannot work without a window: the machine could not be
    // set up, or the registry store or the options file in use is damaged;
    // "" when it can.
    std::string start_problem() const;
    // Shows start_problem() and remembers it; true when there is none.
    // Automatic mode and the report and command modes stop on it.
    bool check_start();
    // A start stopped by check_start, or a window opened with a start
    // problem: nothing is applied and the program exits non-zero.
    bool m_startFailed = false;

    void load_plugins();
    void load_plugin_modules(void* library);
    void show_last_error();

    // "-auto" anywhere in the command-line text.
    bool automatic_mode() const;
    // configure() on every kept component, in load order.
    void configure_all();

    // m_iniFile holds the settings of this computer, which only root may
    // change (an installed copy on the real machine).
    bool m_systemSettings = false;
    // Files that a save could not be written to in this run, in the order
    // they failed. The first failure of each is shown in a message box.
    std::vector<std::string> m_unsavedFiles;

private:
    void fix_paths();
    // Creates every component the entry points offer and keeps the present ones.
    void create_components(get_number_modules_fn count, get_module_ptr_fn create);
    std::string m_lastError;
};

// ---- Trace window ------------------------------------------------------------------

// Where the trace window's list box lives once a window creates it.
class TraceSink {
public:
    virtual ~TraceSink() = default;
    virtual void add_line(const std::string& text) = 0;
};

class KV2_API CTraceWnd {
public:
    explicit CTraceWnd(void* parent = nullptr);
    // Creates the window when a window toolkit is loaded (interactive mode);
    // true when the window exists afterwards.
    bool Create(void* parent = nullptr);
    // Appends text as the last line when the window exists; otherwise nothing.
    void AddString(const char* text);
    bool has_window() const { return m_sink != nullptr; }
    // The window's side: attach when it is created, detach (null) when it goes.
    void attach(TraceSink* sink) { m_sink = sink; }

private:
    TraceSink* m_sink = nullptr;
};

// ---- Host services -------------------------------------------------------------------

// Appends "date,time-text" to kvnlog.txt in the current directory.
KV2_API void Log(const char* text);
// Copies string number `number` of the host's string table into dst (256
// bytes); an unknown number gives "".
KV2_API void LdStr(char* dst, unsigned number);

// Component options: the defaults file while predefined settings are in use,
// else the settings file. Absent values read "0".
KV2_API void ReadOption(const char* section, const char* key, char* dst);
KV2_API void ReadOption(const char* section, const char* key, unsigned int* value);
KV2_API void SaveOption(const char* section, const char* key, const char* text);
KV2_API void SaveOption(const char* section, const char* key, unsigned int value);

// Program settings below the product key; section "" or null is the product key
// itself. Reads of absent values leave the destination unchanged.
KV2_API void ReadRegistryOption(const char* section, const char* name, char* dst);
KV2_API void ReadRegistryOption(const char* section, const char* name, unsigned int* value);
KV2_API void SaveRegistryOption(const char* section, const char* name, const char* text);
KV2_API void SaveRegistryOption(const char* section, const char* name, unsigned int value);

// ---- Host globals ----------------------------------------------------------------------

KV2_API extern HTREEITEM hSys;
KV2_API extern HTREEITEM hCPU;
KV2_API extern HTREEITEM hDev;
// The list column that takes choices, or -1.
KV2_API extern int32_t g_cfgarrow;

// Image indices in the tree's image list.
KV2_API extern uint32_t icn_chip;
KV2_API extern uint32_t icn_card;
KV2_API extern uint32_t icn_card2;
KV2_API extern uint32_t icn_cddrv;
KV2_API extern uint32_t icn_disp;
KV2_API extern uint32_t icn_dock;
KV2_API extern uint32_t icn_floppy;
KV2_API extern uint32_t icn_hardw;
KV2_API extern uint32_t icn_hd;
KV2_API extern uint32_t icn_info;
KV2_API extern uint32_t icn_params;
KV2_API extern uint32_t icn_screen;
KV2_API extern uint32_t icn_system;
KV2_API extern uint32_t icn_cfg;

KV2_API extern CKv2App MainApp;
KV2_API extern CTraceWnd wndTrace;
