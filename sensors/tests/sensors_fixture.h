// Facts of a made-up machine for the memory and disk modules, and a private
// registry store for their settings.
#pragma once

#include <string>

#include "kelvane/testsupport.h"
#include "system.h"

namespace sensors_test {

class FactsFixture {
public:
    FactsFixture() : registry_("KELVANE_REGISTRY", dir_.file("kelvane.reg")) {
        facts.system = "win98";
        kv::sensors::set_facts_source([this] { return facts; });
    }
    ~FactsFixture() { kv::sensors::set_facts_source(nullptr); }
    FactsFixture(const FactsFixture&) = delete;
    FactsFixture& operator=(const FactsFixture&) = delete;

    void add_drive(const std::string& root, uint64_t total, uint64_t free) {
        facts.fixed_drives.push_back({root, total, free, free});
    }
    std::string registry_path() const { return dir_.file("kelvane.reg"); }

    kv::OsFacts facts;

private:
    kv::test::TempDir dir_;
    kv::test::ScopedEnv registry_;
};

}  // namespace sensors_test
