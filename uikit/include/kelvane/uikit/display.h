// Whether a window program can reach the session's display, and the one way
// of saying why not. Without the toolkit: kv2 decides this before it loads
// its window library.
#pragma once

#include <string>

namespace kvui {

// "" when the window system the toolkit will use ($QT_QPA_PLATFORM, else X11)
// has an address to connect to; otherwise why not, in a few words.
std::string why_no_display();

// Why the toolkit fell back to the offscreen platform after trying that
// window system: the same words as why_no_display() where the address is
// missing, else which display it could not open.
std::string why_display_failed();

}  // namespace kvui
