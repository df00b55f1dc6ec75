// The monitor library in a program from elsewhere: the machine profiles are
// found beside the library, and when no machine can be set up the library
// says why, once.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "kelvane/testsupport.h"

namespace fs = std::filesystem;

namespace {

class OutsideHost : public ::testing::Test {
protected:
    // The host runs from a folder of its own, with no profiles beside it.
    int run(const std::string& env) {
        const std::string host = dir.file("host/monitor");
        fs::create_directories(dir.file("host"));
        fs::copy_file(KVSENSORS_OUTSIDE_HOST, host, fs::copy_options::overwrite_existing);
        return kv::test::run("cd '" + dir.path() + "' && env -u KELVANE_MACHINE -u KELVANE_MACHINES_DIR KELVANE_REGISTRY='" +
                                 dir.file("kelvane.reg") + "' KELVANE_STATE_DIR='" + dir.file("state") + "' " + env +
                                 " '" + host + "' '" + KVSENSORS_LIBRARY + "'",
                             &out, &err);
    }
    kv::test::TempDir dir;
    std::string out, err;
};

TEST_F(OutsideHost, FindsTheProfilesBesideTheLibrary) {
    ASSERT_EQ(run(""), 0) << err;
    EXPECT_EQ(out, "Free Mem 55.5 %\nDisk Space c:\\ - 36.8 %\n");
    EXPECT_EQ(err, "");
}

TEST_F(OutsideHost, SaysOnceWhyThereIsNoMachine) {
    ASSERT_EQ(run("KELVANE_MACHINE=no-such-pc"), 0) << err;
    EXPECT_EQ(err.rfind("kvsensors: the monitors have no machine to read: unknown machine 'no-such-pc'", 0), 0u)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

}  // namespace
