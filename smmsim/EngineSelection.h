// Where the driver runs: linked into the simulator (native) or as the
// firmware image in a CPU emulator (emulated), against the same board.
#pragma once

#include <functional>
#include <string>
#include <variant>

#include "sim/Board.h"

namespace smmsim {

enum class EngineKind { Native, Emulated };

struct EngineChoice {
  EngineKind Kind = EngineKind::Native;
  std::string Image;  // --image; empty: DefaultImage()
};

// The image --engine emulated runs when --image names none. Installed, it is
// the image beside this executable's folder (PREFIX/bin/smmsim and
// PREFIX/share/smmsim/); where that file does not exist, as for the binary
// in the build tree, the image the build produced.
std::string DefaultImage();

// The factory that builds the chosen engine (empty: the native one), or the
// one line saying why the choice cannot run in this build.
std::variant<Board::EngineFactory, std::string> SelectEngine(const EngineChoice& Choice);

}  // namespace smmsim
