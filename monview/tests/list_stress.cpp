// The monitor list under kills: "first-start" makes the first list of a
// fresh store and ends; "churn" adds and removes a monitor for ever; "check"
// says whether the stored list is one that a whole save leaves (a first
// list, or the first list with one added memory monitor), and exits 1 with
// the list when it is not. tools/stress/monitor_list_kills.sh drives it.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "kelvane/platform/registry.h"
#include "monitor_host.h"

namespace {

using List = std::vector<std::pair<std::string, uint32_t>>;

List stored_list() {
    kv::platform::RegistryStore store = kv::platform::RegistryStore::system();
    List list;
    for (const std::string& name : store.value_names(monview::kShownKey))
        list.emplace_back(name, store.get_dword(monview::kShownKey, name).value_or(99));
    return list;
}

int check() {
    kv::platform::RegistryStore store = kv::platform::RegistryStore::system();
    if (!store.key_exists(monview::kShownKey)) return 0;  // killed before the first save
    const List list = stored_list();
    // Memory, disk and, where the machine has an LM78, temperature.
    List first = {{"0", 0}, {"1", 1}};
    if (LM78Present()) first.emplace_back("2", 2);
    List added = first;
    added.emplace_back(std::to_string(first.size()), 0);
    if (list == first || list == added) return 0;
    std::fprintf(stderr, "list_stress: the stored list is not one a whole save leaves:");
    for (const auto& [name, module] : list) std::fprintf(stderr, " %s=%u", name.c_str(), module);
    std::fprintf(stderr, "%s\n", list.empty() ? " (empty)" : "");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "check") return check();
    monview::MonitorHost host;
    host.load();
    if (mode == "first-start") return 0;
    if (mode != "churn") {
        std::fprintf(stderr, "usage: list_stress first-start|churn|check\n");
        return 2;
    }
    for (;;) {
        if (!host.add(0)) return 1;
        host.remove(host.instances().size() - 1);
    }
}
