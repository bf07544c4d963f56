// Unicode encodings: decoders bounded by their input, loading with widening,
// conversions through the value's cache, and UTF-16.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/memory.h"
#include "foundation/raise.h"
#include "foundation/runtime.h"
#include "foundation/unicode.h"
#include "test_support.h"
#include "values/cell.h"
#include "values/error_ids.h"

using namespace kez;

namespace {

// SetUp brings the runtime up before each test body, because the bodies allocate string nodes and
// raise errors through it.
struct Unicode : testing::Test {
  void SetUp() override { test::ensure_runtime(); }
};

// The pointer is borrowed from `s`: it holds only while that string lives unchanged. Calls such as
// bytes("keep") work because the temporary lasts until the end of the full expression.
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The characters of a string node as code points.
std::vector<uint32_t> chars_of(node_t node) {
  // Head and tail are byte offsets, so the loop steps by the unit (1, 2 or 4 bytes) and not by
  // one. The buffer is looked up from the node on each call, since widening or growing a string
  // may give it another buffer.
  series_buffer* b = memory::buffer(node);
  std::vector<uint32_t> out;
  for (uint32_t off = b->head; off < b->tail; off += b->unit())
    out.push_back(unicode::get_char(b->data() + off, b->unit()));
  return out;
}

// The node ends up in the cell's w2 and the position in w1; the cache tests below read and change
// these fields directly.
Cell string_of(node_t node) { return make_series(TYPE_STRING, node); }

// Runs `body` and answers the error it fires (category, id), or {-1, -1}.
template <class F>
fired fired_by(F&& body) {
  // Cleared first, so that an error left by an earlier call can't be taken for one from this body.
  last_fire = {};
  uint32_t code = runtime::catch_region(RAISE_ERROR, body);
  if (!code) return {};
  // The error has been handled here, so the runtime's mark of a thrown one is reset before the
  // test goes on.
  runtime::rt.thrown = 0;
  return last_fire;
}

// A reference encoder for the exhaustive decoder test.
std::string encode(uint32_t cp) {
  // Four bytes hold the longest UTF-8 sequence. The result is built with an explicit length
  // because U+0000 encodes to a single zero byte, which a C string would lose.
  uint8_t out[4];
  int n = unicode::cp_to_utf8(cp, out);
  return std::string(reinterpret_cast<char*>(out), size_t(n));
}

}  // namespace

// Outside bytes: each byte that starts no valid sequence is one U+FFFD and
// the next character starts at the byte after it.
TEST_F(Unicode, OutsideBytesGiveOneReplacementPerBadByte) {
  // Characters as decoded one after the other, "F" for U+FFFD.
  auto decoded = [](const std::string& s, bool more_coming) {
    // Walks the input the way a reader of outside bytes does: decode one character, advance by the
    // size reported, repeat until the end.
    std::string out;
    const uint8_t* p = bytes(s);
    const uint8_t* end = p + s.size();
    while (p < end) {
      unicode::outside_char c = unicode::decode_outside(p, end, more_coming);
      // Size 0 means that the bytes left may still become a character once more arrive. The walk
      // must stop here, as adding 0 to `p` would loop forever.
      if (c.size == 0) return out + "…";
      // A real U+FFFD in the text and a replaced bad byte both print as "F"; only the number of
      // bytes consumed differs, three against one.
      out += c.cp == unicode::REPLACEMENT_CHAR ? std::string("F") : c.cp < 0x80 ? std::string(1, char(c.cp)) : "<" + std::to_string(c.cp) + ">";
      p += c.size;
    }
    return out;
  };
  // The two expectations differ only where the input ends inside a sequence that is valid so far.
  // E2 82 gives "FF" at the end of the input but waits in a stream, while E2 82 z is already
  // broken and gives "FFz" either way.
  struct {
    std::string text;
    std::string at_end;      // nothing more coming
    std::string more_coming;  // a stream whose next bytes may complete it
  } cases[] = {
      {"\xE9t\xC3\xA9", "Ft<233>", "Ft<233>"},      // a lead byte before an ASCII one
      {"\xE2\x82", "FF", "…"},                        // cut by the end
      {"\xE2\x82z", "FFz", "FFz"},
      {"\xF7\xBF\xBF\xBF", "FFFF", "FFFF"},        // U+1FFFFF
      {"\xF4\x90\x80\x80", "FFFF", "FFFF"},        // U+110000
      {"\xED\xA0\x80", "FFF", "FFF"},               // a lone surrogate
      {"\xE0\x80\x80", "FFF", "FFF"},               // overlong U+0000
      {"\xF0\x80\x80\x80", "FFFF", "FFFF"},
      {"\xC0\x80\x80", "FFF", "FFF"},
      {"\xF0\x9F\x98\x80", "<128512>", "<128512>"},
      {"\xF0\x9F\x98", "FFF", "…"},
      {"\xEF\xBF\xBD", "F", "F"},                    // U+FFFD itself
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decoded(c.text, false), c.at_end) << c.at_end;
    EXPECT_EQ(decoded(c.text, true), c.more_coming) << c.more_coming;
  }
  // With nothing to repair the function answers false and leaves the output empty, so a caller
  // goes on using its own text. In the second input E9 gives one replacement and the surrogate ED
  // A0 80 gives three, one for each byte.
  std::string fixed;
  EXPECT_FALSE(unicode::repair_utf8("plain \xC3\xA9", fixed));
  EXPECT_EQ(fixed, "");
  EXPECT_TRUE(unicode::repair_utf8("a\xE9t\xED\xA0\x80", fixed));
  EXPECT_EQ(fixed, "a\xEF\xBF\xBDt\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(Unicode, FastDecoderAcceptsEveryScalarValueAndRejectsMalformedInput) {
  for (uint32_t cp = 0; cp <= 0x10FFFF; cp++) {
    // Surrogates are no scalar values, and the decoder rejects their encoded form, as the ED A0 80
    // case below shows.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string s = encode(cp);
    int32_t out;
    const uint8_t* end = unicode::fast_decode_utf8_char(bytes(s), bytes(s) + s.size(), &out);
    ASSERT_EQ(uint32_t(out), cp);
    ASSERT_EQ(end, bytes(s) + s.size());
  }
  // `consumed` is how far the returned pointer moved, counting the byte that caused the rejection.
  // C0 fails by itself, so 1; in ED A0 80 the second byte shows the surrogate, so 2, and the third
  // is left unread.
  struct Case {
    std::string text;
    size_t consumed;
  } rejected[] = {
      {"\x80", 1},             // a follower alone
      {"\xC0\x80", 1},         // overlong lead rejected by itself
      {"\xED\xA0\x80", 2},     // surrogate: rejected at the second byte
      {"\xF4\x90\x80\x80", 2}, // above 0x10FFFF
      {"\xE2\x82", 2},         // cut by the end of the input
      {"\xE2\x41", 2},         // a follower missing
      {"\xFF", 1},
  };
  for (const Case& c : rejected) {
    // Starts at 0 so that the -1 checked below must have been written by the decoder.
    int32_t out = 0;
    const uint8_t* end = unicode::fast_decode_utf8_char(bytes(c.text), bytes(c.text) + c.text.size(), &out);
    EXPECT_EQ(out, -1) << c.text.size();
    EXPECT_EQ(size_t(end - bytes(c.text)), c.consumed);
  }
  // Characters start at bytes 0, 1, 3, 6 and 10 of 11, so skipping three lands on byte 6. A limit
  // of 8 bytes cuts the four-byte character after two, and the cut sequence still counts as one: 3
  // + 1 = 4.
  std::string mixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  EXPECT_EQ(unicode::count_chars(bytes(mixed), bytes(mixed) + mixed.size()), 5u);
  EXPECT_EQ(unicode::skip_chars(bytes(mixed), bytes(mixed) + mixed.size(), 3), bytes(mixed) + 6);
  // Asking for more characters than there are stops at the end of the input.
  EXPECT_EQ(unicode::skip_chars(bytes(mixed), bytes(mixed) + mixed.size(), 99),
            bytes(mixed) + mixed.size());
  // A sequence cut by the end never reads past it.
  EXPECT_EQ(unicode::count_chars(bytes(mixed), bytes(mixed) + 8), 4u);
  EXPECT_EQ(unicode::utf8_char_size(0xF0), 4);
  EXPECT_EQ(unicode::utf8_char_size(0xE2), 3);
  EXPECT_EQ(unicode::utf8_char_size(0xC3), 2);
  // A follower byte can't start a sequence, so its size is 0.
  EXPECT_EQ(unicode::utf8_char_size(0x80), 0);
}

TEST_F(Unicode, ValidatingDecoder) {
  struct Case {
    std::string text;
    int32_t cp;
    int32_t length;
  } cases[] = {
      {"A", 'A', 1},
      {"\xC0\x80", 0, 2},           // overlong forms are accepted
      {"\xED\xA0\x80", 0xD800, 3},  // high surrogates too
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
  };
  for (const Case& c : cases) {
    // The count works both ways: it goes in as the bytes available and comes back as the bytes the
    // character took.
    int32_t count = int32_t(c.text.size());
    EXPECT_EQ(unicode::decode_utf8_char(bytes(c.text), &count), c.cp);
    EXPECT_EQ(count, c.length);
  }
  // A sequence that is only too short answers -1 without raising, so a caller can tell missing
  // bytes from the malformed ones below, which raise.
  int32_t count = 2;
  EXPECT_EQ(unicode::decode_utf8_char(bytes("\xE2\x82\xAC"), &count), -1);  // needs 3
  // ED B0 80 encodes the low surrogate U+DC00 and raises, although the high surrogate U+D800 was
  // accepted above.
  for (std::string bad : {"\x80", "\xED\xB0\x80", "\xF4\x90\x80\x80", "\xF8\x80\x80\x80\x80",
                          "\xC3\x41"}) {
    fired f = fired_by([&] {
      int32_t n = int32_t(bad.size());
      unicode::decode_utf8_char(bytes(bad), &n);
    });
    EXPECT_EQ(f.category, err::ACCESS);
    EXPECT_EQ(f.id, err::access::INVALID_UTF8);
  }
}

TEST_F(Unicode, LoadingChoosesTheUnitFromTheWidestCharacter) {
  // The unit is the bytes per character for the whole string: up to 0xFF fits in 1, 0x20AC needs
  // 2, and one 0x1F600 makes every character take 4. A leading byte-order mark is dropped and
  // doesn't count towards the width.
  struct Case {
    std::string text;
    uint32_t unit;
    std::vector<uint32_t> chars;
  } cases[] = {
      {"\xC3\xA9", 1, {0xE9}},
      {"\xE2\x82\xAC", 2, {0x20AC}},
      {"a\xC3\xA9\xF0\x9F\x98\x80", 4, {'a', 0xE9, 0x1F600}},
      {"\xEF\xBB\xBF", 1, {}},  // a byte-order mark alone
      {"\xEF\xBB\xBFhi", 1, {'h', 'i'}},
      {"", 1, {}},
      {"plain ascii text longer than eight bytes", 1, {}},
  };
  for (const Case& c : cases) {
    // Starts at a value no case can produce, so the 0 expected below proves that the loader wrote
    // it.
    uint32_t remainder = 99;
    node_t s = unicode::load_utf8(bytes(c.text), uint32_t(c.text.size()), 0, &remainder, false);
    EXPECT_EQ(memory::buffer(s)->unit(), c.unit) << c.text;
    EXPECT_EQ(remainder, 0u);
    // An empty list means that only the unit and the remainder are checked.
    if (!c.chars.empty()) {
      EXPECT_EQ(chars_of(s), c.chars) << c.text;
    }
  }
  EXPECT_EQ(chars_of(unicode::load_utf8_new(bytes("plain ascii text"), 16)).size(), 16u);
}

TEST_F(Unicode, LoadingAChunkReportsTheBytesLeft) {
  // E2 82 is the start of a three-byte character. The loader keeps the two whole characters and
  // reports 2 bytes left, which the caller can put before its next chunk.
  std::string text = "ab\xE2\x82";
  uint32_t remainder = 0;
  node_t s = unicode::load_utf8(bytes(text), uint32_t(text.size()), 0, &remainder, false);
  EXPECT_EQ(remainder, 2u);
  EXPECT_EQ(chars_of(s), (std::vector<uint32_t>{'a', 'b'}));
  // Invalid text raises before the target changes.
  node_t target = unicode::load_utf8_new(bytes("keep"), 4);
  // Two good characters come before the bad FF, so a loader that wrote as it decoded would have
  // changed the target by the time it raised.
  fired f = fired_by([&] { unicode::load_utf8(bytes("ok\xFF"), 3, target, nullptr, false); });
  EXPECT_EQ(f.id, err::access::INVALID_UTF8);
  EXPECT_EQ(chars_of(target).size(), 4u);
}

TEST_F(Unicode, LoadingConvertsLineEnds) {
  // CR LF becomes one LF and so does a lone CR. After "c", the ends \n, \r and \r\n are three line
  // ends and give three LFs.
  std::string text = "a\r\nb\rc\n\r\r\nlong line of text\r\n";
  node_t s = unicode::load_utf8(bytes(text), uint32_t(text.size()), 0, nullptr, true);
  std::string got;
  for (uint32_t c : chars_of(s)) got += char(c);
  EXPECT_EQ(got, "a\nb\nc\n\n\nlong line of text\n");
}

TEST_F(Unicode, LoadingIntoATargetKeepsItsNodeAndUnit) {
  node_t target = unicode::load_utf8_new(bytes("\xE2\x82\xAC"), 3);  // unit 2
  Cell cell = string_of(target);
  std::string text = "longer text that must grow the buffer";
  EXPECT_EQ(unicode::load_utf8_into(bytes(text), uint32_t(text.size()), &cell, nullptr), target);
  // ASCII would fit in unit 1, but a target is never narrowed: it keeps unit 2 and the new
  // characters are widened into it.
  EXPECT_EQ(memory::buffer(target)->unit(), 2u);
  EXPECT_EQ(chars_of(target).size(), text.size());
  // From a series source that moves while the string is allocated.
  node_t source = memory::alloc_bytes(64);
  std::memcpy(memory::buffer(source)->data(), "xx\xC3\xA9t\xF0\x9F\x98\x80", 9);
  // The interval is shared by the whole process, so it is put back right after the one call that
  // needs it.
  uint32_t saved = memory::stress_interval;
  memory::stress_interval = 1;
  // The source is named by node, offset and length rather than by address. Offset 2 skips "xx",
  // and the 7 bytes after it are 2 + 1 + 4 for the three characters.
  node_t s = unicode::load_utf8_from(source, 2, 7, 0, nullptr, false);
  memory::stress_interval = saved;
  EXPECT_EQ(chars_of(s), (std::vector<uint32_t>{0xE9, 't', 0x1F600}));
}

TEST_F(Unicode, WideningKeepsEveryCharacter) {
  // The highest character is 0xFF, the last that fits in one byte, so the string starts with unit
  // 1.
  std::string latin = "caf\xC3\xA9 \xC3\xBF";
  node_t s = unicode::load_utf8_new(bytes(latin), uint32_t(latin.size()));
  std::vector<uint32_t> before = chars_of(s);
  unicode::latin1_to_ucs2(s);
  EXPECT_EQ(memory::buffer(s)->unit(), 2u);
  EXPECT_EQ(chars_of(s), before);
  unicode::ucs2_to_ucs4(s);
  EXPECT_EQ(memory::buffer(s)->unit(), 4u);
  EXPECT_EQ(chars_of(s), before);
  node_t t = unicode::load_utf8_new(bytes(latin), uint32_t(latin.size()));
  unicode::latin1_to_ucs4(t);
  EXPECT_EQ(chars_of(t), before);
  // Six characters of 4 bytes plus one spare unit: at least 28 bytes.
  EXPECT_GE(memory::buffer(t)->size, 4 * before.size() + 4);
  EXPECT_EQ(unicode::widen(t, 2), memory::buffer(t));  // never narrows
}

TEST_F(Unicode, EncodesUtf8) {
  uint8_t out[4];
  // The values stand on both sides of each change of length: 0x7F and 0x80, 0x7FF and 0x800,
  // 0xFFFF and 0x10000.
  struct Case {
    uint32_t cp;
    int size;
  } cases[] = {{0x7F, 1}, {0x80, 2}, {0x7FF, 2}, {0x800, 3}, {0xFFFF, 3}, {0x10000, 4}, {0x10FFFF, 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(unicode::cp_to_utf8_size(c.cp), c.size);
    EXPECT_EQ(unicode::cp_to_utf8(c.cp, out), c.size);
  }
  // U+20AC needs three bytes (E2 82 AC). With room for two, the sequence is cut and the bytes
  // written are returned.
  EXPECT_EQ(unicode::cp_to_utf8_bounded(0x20AC, out, 2), 2);
  EXPECT_EQ(out[0], 0xE2);
  // The unary plus turns both lambdas into plain function pointers, giving the list a single
  // element type.
  for (auto f : {+[] { unicode::cp_to_utf8_size(0x110000); },
                 +[] { uint8_t o[4]; unicode::cp_to_utf8(0x110000, o); }}) {
    fired e = fired_by(f);
    EXPECT_EQ(e.category, err::SCRIPT);
    EXPECT_EQ(e.id, err::script::INVALID_CHAR);
  }
}

TEST_F(Unicode, ConvertsStringsThroughTheCache) {
  std::string text = "h\xC3\xA9llo\n\xE2\x82\xAC";
  Cell s = string_of(unicode::load_utf8_new(bytes(text), uint32_t(text.size())));
  // Going in, the length counts characters, with -1 for all of them; coming back, it is the number
  // of UTF-8 bytes.
  int32_t length = -1;
  const char* utf8 = unicode::to_utf8(&s, &length);
  EXPECT_EQ(std::string(utf8, size_t(length)), text);
  EXPECT_EQ(utf8[length], 0);
  node_t cache = s.w3;
  EXPECT_NE(cache, 0u);
  length = -1;
  utf8 = unicode::to_utf8_part(&s, &length, true);
  EXPECT_EQ(std::string(utf8), "h\xC3\xA9llo\r\n\xE2\x82\xAC");
  EXPECT_EQ(s.w3, cache);  // reused
  length = 2;
  EXPECT_EQ(std::string(unicode::to_utf8(&s, &length)), "h\xC3\xA9");
  // Conversion starts at the cell's position, so the "h" is left out from here on.
  s.w1 = 1;  // from the head
  length = -1;
  EXPECT_EQ(std::string(unicode::to_utf8(&s, &length)), "\xC3\xA9llo\n\xE2\x82\xAC");
  uint8_t buffer[64];
  // The 3 is a limit in characters and the result is in bytes: "é" takes 2 and each "l" takes 1,
  // so 4.
  EXPECT_EQ(unicode::to_utf8_buffer(&s, buffer, 3, true), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), "\xC3\xA9ll");
  // The checked form cuts the last sequence at the room left.
  EXPECT_EQ(unicode::to_utf8_checked(&s, buffer, 1, -1, false), 1u);
  // With line ends as CR LF the text needs 2 + 3 + 2 + 3 = 10 bytes, so room for 9 drops the last
  // byte of the euro sign.
  EXPECT_EQ(unicode::to_utf8_checked(&s, buffer, 9, -1, true), 9u);
  // Measured from the buffer's head and not from the cell's position, so the "h" counts again.
  EXPECT_EQ(unicode::utf8_size(memory::buffer(s.w2)->head_ptr(), memory::buffer(s.w2)->tail_ptr(),
                               memory::buffer(s.w2)->unit()),
            text.size());
}

TEST_F(Unicode, Utf16) {
  // The literal is split because a "b" right after \x80 would be read as another hex digit.
  std::string text = "a\n\xF0\x90\x80\x80" "b\n";
  Cell s = string_of(unicode::load_utf8_new(bytes(text), uint32_t(text.size())));
  const uint16_t* w = unicode::to_utf16(&s);
  std::vector<uint16_t> got(w, w + 8);
  EXPECT_EQ(got, (std::vector<uint16_t>{'a', '\r', '\n', 0xD800, 0xDC00, 'b', '\r', '\n'}));
  EXPECT_EQ(w[8], 0);
  // Three characters (a, the line feed and U+10000) take four units, because the last one is a
  // surrogate pair and line ends are left alone here.
  int32_t length = 3;
  w = unicode::to_utf16_len(&s, &length, false);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(w[3], 0xDC00);

  // D83D DE00 joins to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate without its partner
  // is kept as a character of its own, and the string then gets unit 4.
  struct Case {
    std::vector<uint16_t> units;
    uint32_t unit;
    std::vector<uint32_t> chars;
  } cases[] = {
      {{'h', 'i'}, 1, {'h', 'i'}},
      {{'h', 0x20AC}, 2, {'h', 0x20AC}},
      {{0xD83D, 0xDE00, 'x'}, 4, {0x1F600, 'x'}},
      {{0xDC00, 'x'}, 4, {0xDC00, 'x'}},    // lone low surrogate kept
      {{'x', 0xD800}, 4, {'x', 0xD800}},    // lone high surrogate at the end kept
      {{0xD800, 'y', 0xD801}, 4, {0xD800, 'y', 0xD801}},
      {{'a', '\r', '\n'}, 1, {'a', '\r', '\n'}},
  };
  for (const Case& c : cases) {
    node_t n = unicode::load_utf16(c.units.data(), uint32_t(c.units.size()), 0, false);
    EXPECT_EQ(memory::buffer(n)->unit(), c.unit);
    EXPECT_EQ(chars_of(n), c.chars);
    EXPECT_TRUE(memory::buffer(n)->flags & unicode::SERIES_UTF16);
  }
  uint16_t crlf[] = {'a', '\r', '\n', 'b'};
  EXPECT_EQ(chars_of(unicode::load_utf16(crlf, 4, 0, true)), (std::vector<uint32_t>{'a', '\n', 'b'}));
  uint16_t out[3];
  // 0x10FFFF - 0x10000 is 0xFFFFF, twenty set bits, so both halves are at the top of their ranges.
  // One code point further the answer is 0, where the UTF-8 encoder raises.
  EXPECT_EQ(unicode::cp_to_utf16(0x10FFFF, out), 2);
  EXPECT_EQ(out[0], 0xDBFF);
  EXPECT_EQ(out[1], 0xDFFF);
  EXPECT_EQ(unicode::cp_to_utf16(0x110000, out), 0);
  unicode::ascii_to_utf16("ok", out);
  EXPECT_EQ(out[1], 'k');
  EXPECT_EQ(out[2], 0);
}
