#include "kelvane/kv2ui/window_directory.h"

namespace kv2ui {

bool SocketWindowDirectory::find(const std::string& title) {
    return send_window_message(title, "");
}

void SocketWindowDirectory::raise(const std::string& title) {
    send_window_message(title, "raise");
}

}  // namespace kv2ui
