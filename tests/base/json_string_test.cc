/*
 * Tests the JSON string writer against a reference encoder. append_json_string must escape only
 * quote, reverse solidus and control bytes. The lower-level write_string asks a callback for room
 * and must write only within what it asked for. The literal quoting must give the JSON string of a
 * JSON string, and the ASCII form escapes every code point beyond ASCII. generated_texts feeds
 * every test with seeded random texts, so each run checks the same inputs.
 */
#include "base/json_string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "support/reference_json.h"

namespace tavin {
namespace {

// Texts whose escapes stand at every place around the eight-byte words.
std::vector<std::string> generated_texts() {
  // The alphabet mixes bytes that must be escaped (quote, backslash, controls, NUL) with bytes
  // that must pass through untouched (solidus, DEL, and lone or partial UTF-8 bytes).
  const char alphabet[] = {'a', ' ', '/', '"', '\\', '\n', '\x01', '\x1f', '\x7f', '\xc2', '\x85', '\xff', '\0'};
  std::vector<std::string> texts = {"", "plain text longer than one word", std::string(1, '\0'),
                                    "\xE2\x80\xA8 \xC2\x85 \x7F"};
  std::mt19937 rng(3);
  for (int i = 0; i < 3000; ++i) {
    // Lengths of 0 to 39 bytes put texts both below and across several words. About one byte in
    // four is swapped for an alphabet byte, so escapes fall at every offset within a word.
    std::string text(rng() % 40, 'x');
    for (char& c : text) {
      if (rng() % 4 == 0) c = alphabet[rng() % sizeof alphabet];
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

TEST(JsonString, EscapesQuoteReverseSolidusAndControlsOnly) {
  std::string out;
  append_json_string(out, "\"\\/\x7f\b\t\n\f\r\x01\x1b\x1f \xc3\xa9\xc2\x85");
  EXPECT_EQ(out, "\"\\\"\\\\/\x7f\\b\\t\\n\\f\\r\\u0001\\u001b\\u001f \xc3\xa9\xc2\x85\"");
  // Each single byte is appended after a prefix, which also checks that appending keeps what the
  // string already holds.
  for (int c = 0; c < 256; ++c) {
    const std::string text(1, static_cast<char>(c));
    std::string one = "prefix";
    append_json_string(one, text);
    ASSERT_EQ(one, "prefix" + testing::reference_json_string(text)) << c;
  }
  for (const std::string& text : generated_texts()) {
    std::string written;
    append_json_string(written, text);
    ASSERT_EQ(written, testing::reference_json_string(text)) << ::testing::PrintToString(text);
  }
}

// A buffer that moves to a fresh allocation of exactly the asked size at
// every request for room, so that a write beyond what the writer asked
// for, or through a stale position, is caught (under the sanitizers).
class ExactBuffer {
 public:
  // at is null on the first request and is otherwise the writer's current end. The used bytes move
  // into a block of used plus n bytes. For example, at = data + 5 and n = 3 gives an 8-byte block
  // with 5 bytes copied, and writing resumes at offset 5.
  char* room(char* at, std::size_t n) {
    const std::size_t used = at ? static_cast<std::size_t>(at - data_.get()) : 0;
    std::unique_ptr<char[]> moved(new char[used + n]);
    if (used) std::memcpy(moved.get(), data_.get(), used);
    data_ = std::move(moved);
    ++requests_;
    return data_.get() + used;
  }
  // Only the bytes up to the end pointer that the writer returned count as written.
  std::string text(const char* end) const { return std::string(data_.get(), static_cast<std::size_t>(end - data_.get())); }
  int requests() const { return requests_; }

 private:
  std::unique_ptr<char[]> data_;
  int requests_ = 0;
};

template <json_string::Quoting Q>
std::string write_exact(std::string_view text, int* requests = nullptr) {
  ExactBuffer buffer;
  char* end = json_string::write_string<Q>(nullptr, text, [&](char* at, std::size_t n) { return buffer.room(at, n); });
  if (requests) *requests = buffer.requests();
  return buffer.text(end);
}

TEST(JsonString, WriterKeepsWithinTheRoomItAsksFor) {
  using json_string::Quoting;
  for (const std::string& text : generated_texts()) {
    SCOPED_TRACE(::testing::PrintToString(text));
    int requests = 0;
    const std::string written = write_exact<Quoting::kText>(text, &requests);
    ASSERT_EQ(written, testing::reference_json_string(text));
    // One request for the whole text and one per escape, nothing more.
    const auto escapes = std::count_if(text.begin(), text.end(), [](char c) {
      return json_string::kEscape[static_cast<unsigned char>(c)] != 0;
    });
    // Each escape costs one extra request. For example, "a\nb" makes 2 requests.
    ASSERT_EQ(requests, 1 + escapes);
    // escape_extra counts the bytes added beyond the text and its two quotes. For example, "\n" is
    // written as 4 bytes, and 4 - 1 - 2 gives 1.
    ASSERT_EQ(json_string::escape_extra<Quoting::kText>(text), written.size() - text.size() - 2);
  }
}

TEST(JsonString, LiteralIsTheJsonStringOfTheJsonString) {
  using json_string::Quoting;
  for (const std::string& text : generated_texts()) {
    SCOPED_TRACE(::testing::PrintToString(text));
    // The literal form carries no outer quotes of its own, so the comparison below adds them.
    const std::string literal = write_exact<Quoting::kLiteral>(text);
    std::string twice;
    append_json_string(twice, testing::reference_json_string(text));
    ASSERT_EQ("\"" + literal + "\"", twice);
    // The 4 is the two escaped quotes of 2 bytes each. For example, "a" gives \"a\", which is 5
    // bytes, and 5 - 1 - 4 gives 0 extra.
    ASSERT_EQ(json_string::escape_extra<Quoting::kLiteral>(text), literal.size() - text.size() - 4);
  }
}

TEST(JsonString, AsciiFormEscapesEveryCharacterBeyondAsciiAndReadsBackTheSame) {
  struct Case {
    std::string text;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"plain", "\"plain\""},
      {"q\"b\\\n\x01\x7f", "\"q\\\"b\\\\\\n\\u0001\x7f\""},
      {"Malm\xc3\xb6", "\"Malm\\u00f6\""},
      {"\xe2\x80\xa8\xef\xbb\xbf", "\"\\u2028\\ufeff\""},
      {"\xf0\x9f\x98\x80!", "\"\\ud83d\\ude00!\""},
      // Bytes that are no UTF-8 read as one replacement character each.
      {"a\xff\xc3", "\"a\\ufffd\\ufffd\""},
  };
  for (const Case& c : cases) {
    // The leading "[" checks that existing content is kept; substr(1) drops it again.
    std::string out = "[";
    append_json_string_ascii(out, c.text);
    EXPECT_EQ(out.substr(1), c.written) << ::testing::PrintToString(c.text);
  }
  // Every generated text reads back as itself, and is ASCII throughout.
  for (const std::string& text : generated_texts()) {
    // Invalid UTF-8 reads back as replacement characters and not as itself, so those texts are
    // skipped.
    if (first_invalid_utf8(text) != std::string::npos) continue;
    std::string out;
    append_json_string_ascii(out, text);
    ASSERT_TRUE(std::all_of(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    ASSERT_EQ(nlohmann::json::parse(out).get<std::string>(), text);
  }
}

}  // namespace
}  // namespace tavin
