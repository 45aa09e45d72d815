// smmsim --version: the version, the revision and the image's SHA-256.
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

#include <openssl/evp.h>

#include "smmsim/EngineSelection.h"
#include "smmsim/commands/CommandLine.h"

namespace smmsim::command {

using smmsim::EXIT_COMPLETED;

namespace {

// The SHA-256 of a file in hex, or empty when it cannot be read (a folder, a
// pipe or a device is not read: it could block or never end).
std::string FileSha256(const std::string& Path) {
  std::error_code Ignored;
  if (!std::filesystem::is_regular_file(Path, Ignored)) return "";
  std::ifstream File(Path, std::ios::binary);
  if (!File) return "";
  EVP_MD_CTX* Context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(Context, EVP_sha256(), nullptr);
  char Chunk[1 << 16];
  while (File.read(Chunk, sizeof Chunk) || File.gcount() > 0) {
    EVP_DigestUpdate(Context, Chunk, static_cast<size_t>(File.gcount()));
  }
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int Size = 0;
  EVP_DigestFinal_ex(Context, Digest, &Size);
  EVP_MD_CTX_free(Context);
  if (File.bad()) return "";
  std::ostringstream Hex;
  for (unsigned int I = 0; I < Size; ++I) {
    Hex << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(Digest[I]);
  }
  return Hex.str();
}

}  // namespace

int VersionCommand(const Options& Set) {
  const std::string ImagePath = Set.Image.empty() ? smmsim::DefaultImage() : Set.Image;
  const std::string Sha = FileSha256(ImagePath);
  std::cout << "smmsim " << SMMSIM_VERSION << "\nrevision " << SMMSIM_REVISION << "\nimage "
            << ImagePath << " sha256 " << (Sha.empty() ? "(not readable)" : Sha) << '\n';
  return EXIT_COMPLETED;
}

}  // namespace smmsim::command
