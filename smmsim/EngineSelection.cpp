/*
 * Turns an engine choice into the factory a board is built with, taking the emulated engine's
 * image from the choice or, failing that, from the installed or build location.
 */
#include "smmsim/EngineSelection.h"

#include <filesystem>
#include <system_error>

#include "sim/emulated/EmulatedEngine.h"

namespace smmsim {

std::string DefaultImage() {
  // /proc/self/exe rather than argv[0]: it is the file itself, whatever
  // PATH entry or symbolic link started it.
  std::error_code Error;
  const std::filesystem::path Self = std::filesystem::read_symlink("/proc/self/exe", Error);
  if (!Error) {
    const std::filesystem::path Installed =
        (Self.parent_path() / SMMSIM_INSTALLED_IMAGE).lexically_normal();
    // The overload taking Error reports a failed lookup as false instead of throwing, so an absent
    // installed image falls through to the build's path.
    if (std::filesystem::is_regular_file(Installed, Error)) return Installed.string();
  }
  return emulated::DefaultImagePath();
}

std::variant<Board::EngineFactory, std::string> SelectEngine(const EngineChoice& Choice) {
  if (Choice.Kind == EngineKind::Emulated) {
    return emulated::EmulatedEngineFactory(Choice.Image.empty() ? DefaultImage() : Choice.Image);
  }
  if (!Choice.Image.empty()) {
    return std::string(
        "--image names the firmware image for --engine emulated; "
        "the native engine runs the driver linked in");
  }
  return Board::EngineFactory{};
}

}  // namespace smmsim
