/*
 * Checks the texts that the found-value helpers build for error messages. Floats are written as
 * shortest round-trip digits, with no exponent and always with a point. JSON number texts are
 * classed as integers when they fit the signed or unsigned 64-bit range, and as floating point
 * otherwise. Strings are quoted with a narrow set of escapes, and the invalid type and invalid
 * value sentences frame these forms. Each test walks a table and prints the input when a case
 * fails.
 */
#include "base/json_found.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace tavin {
namespace {

TEST(FoundFloat, ShortestRoundTripDigitsWithoutExponentAndWithAPoint) {
  struct Case {
    double value;
    std::string text;
  };
  // Negative zero keeps its sign. Large values print their shortest digits padded with zeros
  // rather than their exact integer, so 2^64 ends in 2000 and not 1616.
  const Case cases[] = {
      {2.0, "2.0"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {1e3, "1000.0"},
      {-12.75, "-12.75"},
      {123456.789, "123456.789"},
      {1.25e-7, "0.000000125"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {18446744073709551616.0, "18446744073709552000.0"},  // 2^64: its digits, then zeros
      {1e21, "1000000000000000000000.0"},
      {std::numeric_limits<double>::denorm_min(), "0." + std::string(323, '0') + "5"},
      {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0') + ".0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_found_float(c.value), c.text) << c.text;
    // found_float must wrap exactly the text that format_found_float gives.
    EXPECT_EQ(found_float(c.value), "floating point `" + c.text + "`");
  }
}

TEST(FoundNumber, IntegersThatFitAndFloatingPointOtherwise) {
  struct Case {
    const char* json;
    std::optional<std::string> found;
  };
  // Integer cases stop at the unsigned maximum and the signed minimum; one past either falls back
  // to floating point. "-0" is floating point because an integer cannot keep the sign. Underflow
  // gives a signed zero, while overflow gives no found value at all.
  const Case cases[] = {
      {"0", "integer `0`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"-0", "floating point `-0.0`"},
      {"18446744073709551616", "floating point `18446744073709552000.0`"},
      {"-9223372036854775809", "floating point `-9223372036854776000.0`"},
      {"2.0", "floating point `2.0`"},
      {"1e2", "floating point `100.0`"},
      {"1E+2", "floating point `100.0`"},
      {"-1.5e-3", "floating point `-0.0015`"},
      {"1e-400", "floating point `0.0`"},
      {"-1e-400", "floating point `-0.0`"},
      {"0e999999", "floating point `0.0`"},
      {"1e400", std::nullopt},
      {"-1e400", std::nullopt},
      {"0.0001e309", "floating point `1" + std::string(305, '0') + ".0`"},  // in range, its exponent alone is not
  };
  for (const Case& c : cases) {
    EXPECT_EQ(found_number(c.json), c.found) << c.json;
  }
}

TEST(FoundString, EscapesWhatTheJsonWriterEscapesInTheMessagesForms) {
  struct Case {
    std::string text;
    std::string found;
  };
  const Case cases[] = {
      {"", "string \"\""},
      {"3", "string \"3\""},
      {"q\"\\", "string \"q\\\"\\\\\""},
      {"\n\r\t", "string \"\\n\\r\\t\""},
      {std::string("\0", 1), "string \"\\0\""},
      {"\x01\b\f\x1b\x1f", "string \"\\u{1}\\u{8}\\u{c}\\u{1b}\\u{1f}\""},
      // Nothing else: not the solidus, not U+007F, not U+0085 or any other
      // character beyond ASCII.
      {"/\x7F\xC2\x85\xC2\x9F\xC3\xA9\xE2\x80\xA8", "string \"/\x7F\xC2\x85\xC2\x9F\xC3\xA9\xE2\x80\xA8\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(found_string(c.text), c.found) << testing::PrintToString(c.text);
  }
}

TEST(FoundValue, MessagesFrameTheFoundValue) {
  // Type errors name the kind alone for null, sequence and map, and add the value in backticks for
  // scalars.
  EXPECT_EQ(invalid_type_text(found_boolean(true), "u64"), "invalid type: boolean `true`, expected u64");
  EXPECT_EQ(invalid_type_text(kFoundNull, "a string"), "invalid type: null, expected a string");
  EXPECT_EQ(invalid_type_text(kFoundSequence, "a map"), "invalid type: sequence, expected a map");
  EXPECT_EQ(invalid_value_text(found_integer(-1), "u64"), "invalid value: integer `-1`, expected u64");
  // An unsigned value prints as a plain integer, with no hint that it was unsigned.
  EXPECT_EQ(invalid_value_text(found_unsigned(2147483648u), "i32"),
            "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(found_boolean(false), "boolean `false`");
  EXPECT_EQ(kFoundMap, "map");
}

}  // namespace
}  // namespace tavin
