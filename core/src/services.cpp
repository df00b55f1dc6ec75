// The helper driver's service "Kelvan" on the NT family, the two system
// tests and the machine's memory size. On Windows 95/98 machines and on the
// real machine (which reaches its kernel directly) the service functions do
// nothing. The service starts when a process sets its machine up
// (machine_select.cpp) and keeps running.

#include <cstdio>
#include <cstring>
#include <string>

#include "core_internal.h"
#include "kelvane/platform/services.h"
#include "kelvane/platform/system.h"

namespace {

namespace svc = kv::platform::services;

constexpr const char* kServiceName = "Kelvan";

void debug_text(const char* text) { std::fputs(text, stderr); }

std::string error_text(uint32_t code) {
    switch (code) {
    case svc::kErrorFileNotFound: return "The system cannot find the file specified.";
    case svc::kErrorAccessDenied: return "Access is denied.";
    case svc::kErrorServiceDoesNotExist: return "The specified service does not exist as an installed service.";
    default: return "Error " + std::to_string(code) + ".";
    }
}

}  // namespace

namespace kv::core {

namespace {

void install_kelvan(const std::string& directory, bool win5) {
    // The short form of a path is the path itself here.
    const std::string driver_path = directory + (win5 ? "/kelvan2k.sys" : "/kelvan.sys");

    svc::Manager manager;
    svc::Config config;
    config.type = svc::kServiceKernelDriver;
    config.start = svc::kServiceAutoStart;
    config.error_control = svc::kServiceErrorNormal;
    config.binary_path = driver_path;
    config.display_name = "Kelvane NT helper";
    const uint32_t error = manager.create(kServiceName, config);
    if (error == svc::kErrorServiceExists) {
        config.display_name = "Kelvan";
        manager.change_config(kServiceName, config);
    } else if (error != svc::kErrorSuccess) {
        // The system shows this in a message box titled "Error".
        std::fprintf(stderr, "Error: %s\n", error_text(error).c_str());
    }
}

}  // namespace

uint32_t start_helper_service(bool win5) {
    svc::Manager manager;
    if (manager.exists(kServiceName)) {
        const uint32_t error = manager.start(kServiceName);
        // Once started the service keeps running for every process (see
        // machine_select.cpp), so finding it running is the normal case and
        // nothing to report.
        if (error == svc::kErrorSuccess || error == svc::kErrorServiceAlreadyRunning) return 1;
        debug_text("Core.dll: Failed to start service\n");
        return 0;
    }
    install_kelvan(kv::platform::program_dir(), win5);
    if (manager.exists(kServiceName)) {
        const uint32_t error = manager.start(kServiceName);
        if (error != svc::kErrorSuccess && error != svc::kErrorServiceAlreadyRunning) {
            debug_text("Core.dll: Failed to start service\n");
            return 0;
        }
    }
    return 1;
}

uint32_t stop_helper_service() {
    svc::Manager manager;
    if (!manager.exists(kServiceName)) return 0;
    manager.stop(kServiceName);
    return 1;
}

}  // namespace kv::core

namespace {

// The service functions act only where a helper driver is installed as a
// service: the NT family of the simulated machines. The real machine reaches
// its kernel directly and keeps no service records.
bool machine_has_service() { return WinNT() && kv::active_machine().has_helper_service(); }

}  // namespace

extern "C" {

uint8_t WinNT(void) { return kv::core::system_version().nt_family ? 1 : 0; }

uint8_t Win5(void) { return kv::core::system_version().major >= 5 ? 1 : 0; }

uint64_t physical_memory(void) { return kv::active_machine().os_facts().total_phys; }

void install_service(const char* directory) {
    if (!machine_has_service()) return;
    kv::core::install_kelvan(directory ? directory : kv::platform::program_dir(), Win5());
}

void uninstall_service(void) {
    if (!machine_has_service()) return;
    svc::Manager().remove(kServiceName);
}

uint32_t start_service(void) {
    if (!WinNT()) return 0;
    if (!kv::active_machine().has_helper_service()) return 1;  // nothing to start: the kernel serves
    return kv::core::start_helper_service(Win5() != 0);
}

uint32_t stop_service(void) {
    if (!machine_has_service()) return 0;
    return kv::core::stop_helper_service();
}

}  // extern "C"
