/*
 * Tests the key that ties bridge messages to the top frame. new_bridge_key must give a fresh
 * 64-digit lowercase hex string. unwrap_bridge_message must pass only what follows the exact key
 * and one newline. bridge_transport_script must put the key into a transport source at exactly one
 * placeholder. The second test runs on the embedded transport as shipped, so any edit to that
 * script that drops or doubles the placeholder fails here.
 */
#include "host/bridge_key.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/embedded_assets.h"

namespace tavin::host {
namespace {

TEST(BridgeKeyTest, BridgeMessagesCarryTheTopFramesKey) {
  const auto key = new_bridge_key();
  ASSERT_TRUE(key.ok()) << key.error();
  ASSERT_EQ(key->size(), 64u);
  EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two calls must give different keys, so the key is not a constant.
  EXPECT_NE(*key, *new_bridge_key());

  const std::string k = *key;
  std::string other = k;
  // Changes only the last digit, so a comparison that stopped short of the whole key would let
  // this through.
  other.back() = other.back() == '0' ? '1' : '0';
  const std::string text = R"({"cmd":"check_if_system_is_empty_command","args":{}})";
  struct Case {
    std::string posted;
    std::optional<std::string> message;
  };
  // The key and one newline are stripped, and the rest is the message, even if it is empty or is
  // the key again. A missing newline, a shorter or altered key, a leading newline or an empty post
  // gives nothing.
  const Case cases[] = {
      {k + "\n" + text, text},
      {k + "\n" + k + "\n", k + "\n"},
      {k + "\n ", " "},
      {text, std::nullopt},
      {other + "\n" + text, std::nullopt},
      {k + text, std::nullopt},
      {k + "\n", ""},
      {k, std::nullopt},
      {k.substr(0, 63) + "\n" + text, std::nullopt},
      {"\n" + text, std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto message = unwrap_bridge_message(c.posted, k);
    // Copies the returned view into a string so that nullopt and the text compare in one check.
    EXPECT_EQ(message ? std::optional<std::string>(std::string(*message)) : std::nullopt, c.message)
        << c.posted;
  }
  // Without a key nothing passes.
  EXPECT_EQ(unwrap_bridge_message("\n" + text, ""), std::nullopt);

}

TEST(BridgeKeyTest, TheTransportScriptTakesTheKeyInItsOnePlace) {
  // An all-'a' key has the right length and form and is easy to find in the output.
  const std::string k(64, 'a');
  // The program's own transport, as it is embedded.
  const auto script = bridge_transport_script(embedded_assets().bridge_transport, k);
  ASSERT_TRUE(script.ok()) << script.error();
  const std::string handler = std::string("handlers['").append(kBridgeHandler).append("']");
  EXPECT_NE(script->find(handler), std::string::npos) << *script;
  // The key becomes a single-quoted argument of the script's outer call.
  EXPECT_NE(script->find("})('" + k + "');"), std::string::npos) << *script;
  EXPECT_NE(script->find("globalThis.__tavindbTransport = "), std::string::npos) << *script;
  // find equals rfind only when the key occurs exactly once in the script.
  EXPECT_EQ(script->find(k), script->rfind(k)) << *script;
  EXPECT_EQ(script->find("TAVINDB_BRIDGE_KEY"), std::string::npos) << *script;

  const std::string place(kBridgeKeyPlaceholder);
  // Only the placeholder is replaced, by the quoted key; the rest of the source is left as it was.
  EXPECT_EQ(*bridge_transport_script("f(" + place + ");", k), "f('" + k + "');");
  // A source without the place, or with two, would give the page a
  // transport that sends no key, or the key where the page can read it.
  for (const std::string& broken : {std::string(), std::string("f(TAVINDB_BRIDGE_KEY);"),
                                    "f(" + place + ", " + place + ");"}) {
    // All three broken sources get the same refusal text.
    const auto refused = bridge_transport_script(broken, k);
    ASSERT_FALSE(refused.ok()) << broken;
    EXPECT_EQ(refused.error(), "the bridge transport script has no single place for its key") << broken;
  }
}

}  // namespace
}  // namespace tavin::host
