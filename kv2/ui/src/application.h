// The toolkit's application object for one run of the window library, with
// the host's message boxes and trace window routed to it while it lives.
#pragma once

#include <QApplication>
#include <memory>
#include <string>

#include "kelvane/kv2/host.h"
#include "kelvane/uikit/toolkit.h"

namespace kv2ui {

class Application {
public:
    // platforms: the toolkit's platform list, e.g. "xcb;offscreen".
    explicit Application(const std::string& platforms);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    QApplication& qt() { return m_toolkit.app(); }
    bool fell_back_offscreen() const { return m_toolkit.fell_back_offscreen(); }
    bool seen_by_nobody() const { return m_toolkit.seen_by_nobody(); }

private:
    kvui::Toolkit m_toolkit;
    kv2::MessageBoxHandler m_previousMessageBox = nullptr;
    kv2::TraceWindowMaker m_previousTraceMaker = nullptr;
};

// Message boxes of the host as toolkit message boxes.
void show_message_box(const std::string& text, const std::string& title, kv2::MessageIcon icon);

}  // namespace kv2ui
