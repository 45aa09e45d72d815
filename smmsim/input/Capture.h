// `smmsim capture OUT.json`: a snapshot of the machine smmsim runs on, as a
// scenario. Beside OUT.json it writes OUT.lspci (the configuration space of
// every PCI function of domain 0 that sysfs lets it read, in the text form of
// `lspci -xxxx`) and the folder OUT.efivars (the efivarfs files of the
// variables the driver reads); the scenario refers to both by relative path,
// so that the three move together.
#pragma once

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace smmsim {

struct CaptureReport {
  std::vector<std::string> Lines;  // what was written, and what was left out and why
};

// Sysfs is the sysfs root (/sys on a real machine). On failure, one line:
// nothing to read, or a file that could not be written. Nothing is
// overwritten: an existing OUT.json, OUT.lspci or OUT.efivars is refused.
// A PCI tree that libpci refuses ends the process with status 2 and that one
// line on standard error (libpci's faults do not return); nothing has been
// written by then.
std::variant<CaptureReport, std::string> CaptureMachine(const std::filesystem::path& Out,
                                                        const std::filesystem::path& Sysfs);

}  // namespace smmsim
