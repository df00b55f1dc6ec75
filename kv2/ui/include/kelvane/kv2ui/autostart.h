// The logon entry: an XDG autostart file that runs "<program> -auto" when the
// user logs on, so the stored settings are applied at every logon.
#pragma once

#include <string>

namespace kv2ui {

// $XDG_CONFIG_HOME/autostart/kelvane.desktop, else $HOME/.config/autostart/...;
// "" when neither variable is set.
std::string logon_entry_path();
// Whether the entry exists, whatever it holds.
bool logon_entry_exists();
// The entry's text for a program file: it runs the program with " -auto",
// preceded by "--machine NAME" unless machine is the default one (or "").
std::string logon_entry_text(const std::string& program, const std::string& machine = "");
// Writes the entry for program and machine (on) or removes it (off). false
// with error when the autostart folder cannot be used; the entry is then left
// as it was.
bool set_logon_entry(bool on, const std::string& program, std::string& error, const std::string& machine = "");
// The full path of the running program file.
std::string running_program();

}  // namespace kv2ui
