#include "workspace/sealed_file.h"

#include <utility>

#include "base/file_io.h"
#include "workspace/container.h"

namespace tavin {

Result<std::string> read_sealed_file(const std::filesystem::path& path, std::string_view kind,
                                     std::string_view shown, FileVersion& version) {
  const auto naming = [&] {
    std::string text(kind);
    text += ' ';
    text += shown;
    return text;
  };
  Result<std::string> bytes = read_whole_file(path, version);
  if (!bytes.ok()) return make_error("Could not read " + naming() + ": " + bytes.error());

  Result<std::string> plaintext = decrypt_data_in_place(std::move(bytes).value());
  if (!plaintext.ok()) {
    return make_error("Could not decrypt " + naming() + ": " + plaintext.error() + ". The file has been preserved.");
  }
  return plaintext;
}

}  // namespace tavin
