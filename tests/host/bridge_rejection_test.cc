#include "host/bridge_rejection.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tavin::host {
namespace {

// The transport script reads the message as JSON: the text comes back
// whole, whatever it holds, beside the kind's name.
TEST(BridgeRejection, CarriesTheTextWholeBesideTheKind) {
  EXPECT_EQ(bridge_rejection_message("Operation cancelled by user.", ErrorKind::kCancelled),
            R"({"kind":"cancelled","text":"Operation cancelled by user."})");
  const std::string text = std::string("say \"no\"\n\\ \xC3\xA9 ", 14) + std::string(1, '\0') + "{}";
  const nlohmann::json read = nlohmann::json::parse(bridge_rejection_message(text, ErrorKind::kOutOfMemory));
  EXPECT_EQ(read, (nlohmann::json{{"kind", "out_of_memory"}, {"text", text}}));
}

}  // namespace
}  // namespace tavin::host
