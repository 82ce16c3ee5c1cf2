#include "workspace/lower_case.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/utf8.h"
#include "support/temp_dir.h"

namespace tavin {
namespace {

// The contexts every code point X is lower-cased in: alone, and around a
// capital sigma, whose form depends on the characters on either side.
std::string in_context(int context, const std::string& x) {
  switch (context) {
    case 0: return x;
    case 1: return "A" + x + "\u03A3";
    case 2: return "A\u03A3" + x;
    case 3: return "A\u03A3" + x + "a";
    default: return x + "\u03A3";
  }
}
constexpr int kContexts = 5;

// The same contexts lower-cased by node, for every code point but the
// surrogates, each followed by kEnd, which no lower case of one context
// holds (it would need both a NUL and a U+FFFF in it).
constexpr std::string_view kEnd("\0\xEF\xBF\xBF", 4);
constexpr const char* kNodeScript = R"(
const contexts = [(x) => x, (x) => 'A' + x + '\u03A3', (x) => 'A\u03A3' + x,
                  (x) => 'A\u03A3' + x + 'a', (x) => x + '\u03A3'];
const parts = [];
for (let cp = 0; cp < 0x110000; ++cp) {
  if (cp >= 0xD800 && cp <= 0xDFFF) continue;
  const x = String.fromCodePoint(cp);
  for (const context of contexts) parts.push(context(x).toLowerCase());
}
parts.push('');
process.stdout.write(Buffer.from(parts.join('\u0000\uFFFF'), 'utf8'));
)";

std::string node_program() {
  if (const char* given = std::getenv("TAVIN_NODE"); given && *given) return given;
  for (const char* path : {"/usr/bin/node", "/usr/local/bin/node"}) {
    if (std::filesystem::exists(path)) return path;
  }
  return {};
}

TEST(LowerCase, EveryCodePointAloneAndAroundSigmaAsNodeHasIt) {
  const std::string node = node_program();
  if (node.empty()) GTEST_SKIP() << "no node to compare with";
  testing::TempDir dir;
  testing::write_file(dir / "lower.js", kNodeScript);
  const std::string command = node + " " + (dir / "lower.js").string();
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string expected;
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) expected.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0);

  std::size_t at = 0, differences = 0;
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string x;
    append_utf8(x, cp);
    for (int context = 0; context < kContexts; ++context) {
      const std::size_t end = expected.find(kEnd, at);
      ASSERT_NE(end, std::string::npos);
      const std::string_view want = std::string_view(expected).substr(at, end - at);
      at = end + kEnd.size();
      const std::string got = to_lower_case(in_context(context, x));
      if (got != want && ++differences <= 20) {
        ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(cp) << " in context " << context;
      }
    }
  }
  EXPECT_EQ(at, expected.size());
  EXPECT_EQ(differences, 0u);
}

TEST(LowerCase, SpecialCasesAndMalformedBytes) {
  const struct {
    std::string_view text, lower;
  } cases[] = {
      {"ABC xyz 123", "abc xyz 123"},
      {"\u0130", "i\u0307"},                              // longer than the capital
      {"\u03A3", "\u03C3"},                               // a sigma alone ends no word
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},
      {"\u039F\u03A3 \u03A3\u039F", "\u03BF\u03C2 \u03C3\u03BF"},
      {"A\u03A3.'", "a\u03C2.'"},                         // case-ignorable after it
      {"A.'\u03A3", "a.'\u03C2"},                         // and before it
      {"A\u03A3.'b", "a\u03C3.'b"},
      {"A\u03A3\x7F" "B", "a\u03C2\x7F" "b"},             // the cell separator ends a word
      {"\xC3\xA9\xFF\xC3", "\xC3\xA9\xFF\xC3"},           // malformed bytes stay as they are
      {"\xC3\x89\xED\xA0\x80Z", "\xC3\xA9\xED\xA0\x80z"},  // É, a surrogate's bytes, Z
      {"A\xFF\u03A3", "a\xFF\u03C3"},                     // a malformed byte is no letter
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower_case(c.text), c.lower) << c.text;
}

TEST(LowerCase, AsciiRunsOfEveryLengthAndOffset) {
  std::string ascii, lower;
  for (int round = 0; round < 4; ++round) {
    for (int b = 0; b < 0x80; ++b) {
      ascii.push_back(static_cast<char>((b * 37 + round) % 0x80));
      lower.push_back(ascii.back() >= 'A' && ascii.back() <= 'Z' ? static_cast<char>(ascii.back() + 32) : ascii.back());
    }
  }
  for (std::size_t from = 0; from < 16; ++from) {
    for (std::size_t length = 0; from + length <= ascii.size(); length += 1 + length / 4) {
      ASSERT_EQ(to_lower_case(std::string_view(ascii).substr(from, length)), lower.substr(from, length));
      ASSERT_EQ(to_lower_case("\u00C9" + ascii.substr(from, length) + "\u00C9"),
                "\u00E9" + lower.substr(from, length) + "\u00E9");
    }
  }
}

}  // namespace
}  // namespace tavin
