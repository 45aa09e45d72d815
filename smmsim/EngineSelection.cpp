#include "smmsim/EngineSelection.h"

#include "sim/emulated/EmulatedEngine.h"

namespace smmsim {

std::variant<Board::EngineFactory, std::string> SelectEngine(const EngineChoice& Choice) {
  if (Choice.Kind == EngineKind::Emulated) {
    return emulated::EmulatedEngineFactory(Choice.Image.empty() ? emulated::DefaultImagePath()
                                                                : Choice.Image);
  }
  if (!Choice.Image.empty()) {
    return std::string(
        "--image names the firmware image for --engine emulated; "
        "the native engine runs the driver linked in");
  }
  return Board::EngineFactory{};
}

}  // namespace smmsim
