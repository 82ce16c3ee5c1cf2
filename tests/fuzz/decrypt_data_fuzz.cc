// Opening arbitrary bytes as a container never crashes and never answers a
// plaintext for bytes that were not sealed under the key; sealing a UTF-8
// text always opens back to the same text.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.h"
#include "workspace/container.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("TAVIN_ENCRYPTION_KEY", "fuzz-file-key", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  tavin::Result<std::string> opened = tavin::decrypt_data(input);
  // No input the fuzzer makes up can carry a valid tag under the fuzz key
  // (the seed corpus holds no sealed container): an opened one means the tag
  // was not checked.
  if (opened.ok()) std::abort();

  if (tavin::is_valid_utf8(input)) {
    tavin::Result<std::string> sealed = tavin::encrypt_data(input);
    if (!sealed.ok() || sealed->size() != size + 28) std::abort();
    tavin::Result<std::string> back = tavin::decrypt_data(*sealed);
    if (!back.ok() || *back != input) std::abort();
  }
  return 0;
}
