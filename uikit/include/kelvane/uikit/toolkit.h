// The toolkit for one run of a window program.
#pragma once

#include <QApplication>
#include <QtGlobal>
#include <memory>
#include <string>

namespace kvui {

// The platforms to try for a window on the session's display:
// $QT_QPA_PLATFORM, else `usual` (X11, which Wayland sessions serve too);
// the offscreen platform last (unless it is the one asked for), so that
// without a display the toolkit starts anyway instead of ending the program.
std::string display_platforms(const std::string& usual = "xcb");

class Toolkit {
public:
    // Starts the toolkit's application object on the first platform of the
    // list that works ("xcb;offscreen"), in the classic look. Notes that the
    // toolkit prints about platforms that failed before one worked are not
    // shown: the program says better what happened; nor, while it lives, its
    // note that the session has no runtime folder (su, sudo, runuser).
    Toolkit(const char* program, const std::string& platforms);
    ~Toolkit();
    Toolkit(const Toolkit&) = delete;
    Toolkit& operator=(const Toolkit&) = delete;

    QApplication& app() { return *app_; }
    std::string platform() const;
    // A screen was asked for but only the offscreen platform started: a
    // window would show nothing. why_display_failed() (display.h) says why.
    bool fell_back_offscreen() const;
    // The platform draws for nobody (offscreen, minimal): a window there
    // shows nothing, and a box would wait for an answer for ever.
    bool seen_by_nobody() const;

private:
    std::string program_;
    std::string platforms_;
    std::string option_ = "-platform";
    int argc_ = 3;
    char* argv_[4];
    std::unique_ptr<QApplication> app_;
};

// A warning box on the running application's display, in the dialog font;
// false, showing nothing, where nobody would see it (no application, or a
// platform that draws for nobody: a box there would wait for ever).
bool show_warning(const std::string& title, const std::string& text);

// Says what stops a window program where its user will see it: on standard
// error as "program: text", and in a warning box where the session's display
// can be reached, as a program started from the desktop's menu or at logon
// has no terminal. Without an application object one is started for the box:
// call it only on the way out, as the toolkit does not expect to start twice.
void tell_user(const char* program, const std::string& title, const std::string& text);

// The classic look of every Kelvane window: the toolkit's Windows style and
// its palette.
void use_classic_look(QApplication& app);

// A message handler for runs on the offscreen platform, which notes on every
// raise and focus change what it cannot do for a window.
void quiet_offscreen_notes(QtMsgType type, const QMessageLogContext& context, const QString& message);

}  // namespace kvui
