// The window directory as the host sees it: kv2's WindowDirectory answered by
// the per-user sockets of the platform layer.
#pragma once

#include <string>

#include "kelvane/kv2/host.h"
#include "kelvane/platform/window_directory.h"

namespace kv2ui {

using kv::platform::send_window_message;
using kv::platform::window_folder;
using kv::platform::window_socket_path;
using kv::platform::WindowListener;

// The directory the host asks before it starts a second interactive copy.
class SocketWindowDirectory : public kv2::WindowDirectory {
public:
    bool find(const std::string& title) override;
    void raise(const std::string& title) override;
};

}  // namespace kv2ui
