// A small service manager standing in for the Windows service control
// manager. Service records live in the registry store under
// System\CurrentControlSet\Services\<name>; the run state is kept there too,
// so every process sees the same state. Error codes are the Windows ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kv::platform::services {

constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidName = 123;
constexpr uint32_t kErrorServiceAlreadyRunning = 1056;
constexpr uint32_t kErrorServiceDoesNotExist = 1060;
constexpr uint32_t kErrorServiceNotActive = 1062;
constexpr uint32_t kErrorServiceExists = 1073;

constexpr uint32_t kServiceKernelDriver = 1;
constexpr uint32_t kServiceAutoStart = 2;
constexpr uint32_t kServiceErrorNormal = 1;
// In a Config given to change_config: keep the stored number.
constexpr uint32_t kServiceNoChange = 0xFFFFFFFF;

enum class State : uint32_t { Stopped = 1, StartPending = 2, StopPending = 3, Running = 4 };

struct Config {
    uint32_t type = kServiceKernelDriver;
    uint32_t start = kServiceAutoStart;
    uint32_t error_control = kServiceErrorNormal;
    std::string binary_path;
    std::string display_name;
};

// Services are kept in this store file ("" = the program's registry store).
// Service names compare without regard to letter case; a name that is empty
// or holds a slash or backslash gives kErrorInvalidName. Every call that
// changes a service returns kErrorAccessDenied when the store cannot be
// written. A relative binary path is taken relative to the store's directory.
class Manager {
public:
    Manager();
    explicit Manager(std::string registry_path);

    bool exists(const std::string& name) const;
    // kErrorSuccess, kErrorServiceExists, or kErrorAccessDenied when the store cannot be written.
    // An empty display name stores the service name.
    uint32_t create(const std::string& name, const Config& config);
    // kErrorSuccess or kErrorServiceDoesNotExist. Numbers equal to
    // kServiceNoChange and empty texts leave the stored value as it is.
    uint32_t change_config(const std::string& name, const Config& config);
    std::optional<Config> config(const std::string& name) const;
    // kErrorSuccess, kErrorServiceAlreadyRunning, kErrorServiceDoesNotExist,
    // kErrorFileNotFound (the binary path does not exist).
    uint32_t start(const std::string& name);
    // kErrorSuccess, kErrorServiceNotActive, kErrorServiceDoesNotExist.
    uint32_t stop(const std::string& name);
    // kErrorSuccess or kErrorServiceDoesNotExist; a running service is removed too.
    uint32_t remove(const std::string& name);
    // std::nullopt when the service does not exist.
    std::optional<State> state(const std::string& name) const;

private:
    std::string registry_path_;
    std::string registry_seed_;  // see RegistryStore
};

}  // namespace kv::platform::services
