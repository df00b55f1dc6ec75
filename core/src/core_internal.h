// Shared between core's sources; not exported.
#pragma once

#include <cstdint>

#include "kelvane/core.h"
#include "kelvane/driver/machine.h"

namespace kv::core {

// The system facts that WinNT/Win5 ask for, kept per active machine (the
// system of a machine cannot change while it runs).
struct SystemVersion {
    bool nt_family = false;
    uint32_t major = 4;
};
const SystemVersion& system_version();

// The helper driver's side of the channel: decodes one request and serves it
// from the active machine. params are the full-width arguments whose low
// halves the block carries (records travel by address).
bool driver_ioctl(uint32_t code, const drv_request& request, const uintptr_t params[3], void* out,
                  uint32_t out_size);

// Whether this process's channel is open.
bool channel_is_open();

// The helper driver's service "Kelvan" of an NT-family machine, without the
// system tests (the machine is being set up when it starts): start_service's
// steps and result.
uint32_t start_helper_service(bool win5);
uint32_t stop_helper_service();

}  // namespace kv::core
