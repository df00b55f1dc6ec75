// kvhw snapshot: the computer kvhw runs on, written as a machine profile
// (NAME.json + NAME.lspci) that the simulator loads with --machine NAME.json.
#pragma once

#include <string>

namespace kvhw {

// Reads this computer through the real-machine driver and the kernel's
// sysfs, writes nothing to the hardware, and writes the two files next to
// path_stem ("dir/NAME" gives dir/NAME.json and dir/NAME.lspci). Says on
// standard error what it could not read. false with the reason in error when
// no profile could be written.
bool write_snapshot(const std::string& path_stem, std::string& error);

}  // namespace kvhw
