// The driver channel: the 20-byte request block, the two device-control codes,
// the reference-counted open and close, and the load hook.

#include <string>

#include "core_internal.h"
#include "kelvane/platform/files.h"
#include "kelvane/platform/services.h"
#include "kelvane/platform/system.h"

namespace {

// Per-process library state; both start at zero when the library loads.
int g_channel_refs = 0;
bool g_channel_open = false;

bool device_opens_nt() {
    if (!kv::active_machine().has_helper_service()) return true;
    // "\\.\Dev_Kelvan" exists only while the helper driver's service runs.
    auto state = kv::platform::services::Manager().state("Kelvan");
    return state && *state == kv::platform::services::State::Running;
}

bool device_opens_9x() {
    // "\\.\<short program dir>\kelvan.vxd": the dynamic driver file must be there.
    return kv::platform::is_regular_file(kv::platform::program_dir() + "/kelvan.vxd");
}

}  // namespace

namespace kv::core {

bool channel_is_open() { return g_channel_open; }

}  // namespace kv::core

extern "C" {

int drv_cmd(uint32_t command, uintptr_t param1, uintptr_t param2, uintptr_t param3, void* out,
            uint32_t out_size) {
    drv_request request;
    request.command = command;
    request.param1 = static_cast<uint32_t>(param1);
    request.param2 = static_cast<uint32_t>(param2);
    request.param3 = static_cast<uint32_t>(param3);
    // The fifth word stays as it is: the driver must not depend on it.
    if (!g_channel_open) return 0;
    const uint32_t code = WinNT() ? DRV_IOCTL_NT : DRV_IOCTL_9X;
    const uintptr_t params[3] = {param1, param2, param3};
    return kv::core::driver_ioctl(code, request, params, out, out_size) ? 1 : 0;
}

int load_driver(void) {
    if (++g_channel_refs != 1) return 1;  // counts calls, not successful opens
    if (!kv::machine_error().empty()) return 0;  // no machine behind the channel
    const bool opened = WinNT() ? device_opens_nt() : device_opens_9x();
    g_channel_open = opened;
    return opened ? 1 : 0;
}

int unload_driver(void) {
    if (--g_channel_refs != 0) return 1;
    const bool was_open = g_channel_open;
    g_channel_open = false;
    return was_open ? 1 : 0;  // closing a handle that never opened fails
}

}  // extern "C"

// The helper driver's service is started when the process's machine is set
// up (machine_select.cpp), not when the library loads: a program that names
// its machine must not set up the default one first.
