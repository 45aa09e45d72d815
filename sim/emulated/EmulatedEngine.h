// The emulated engine: the board's driver is the firmware image itself,
// running in the machine of Machine.h. The board's services sit behind trap
// addresses, its devices behind the port, cpuid and MMIO hooks, and its
// memory (SMRAM regions, granted pages) is mapped into the machine as the
// board places it.
#pragma once

#include <string>
#include <variant>

#include "sim/Board.h"

namespace smmsim::emulated {

// The image the build produced.
const char* DefaultImagePath();

// An engine factory for Board, once the image has loaded; or the one line
// saying why it cannot. The image is loaded once per process and reused.
std::variant<Board::EngineFactory, std::string> EmulatedEngineFactory(const std::string& ImagePath);

}  // namespace smmsim::emulated
