// char!, bitset!, file! and url! as values, and the text natives: char
// arithmetic and its range, bitset specs, bit order, bitwise operations
// with complemented operands, the file and URL text forms, and percent
// decoding that only accepts valid UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "evaluator/natives.h"
#include "foundation/memory.h"
#include "value_test_support.h"
#include "values/bitset.h"
#include "values/error_ids.h"
#include "values/file.h"
#include "values/symbol.h"
#include "values/url.h"
#include "values/word.h"

using namespace kez;
using kez::test::act2;
using kez::test::form_text;
using kez::test::mold_text;
using kez::test::push_block;
using kez::test::raised;
using kez::test::raises;

namespace {

// Restores the stack top after a test, so the cells pushed by the helpers can stay where they are
// until then.
struct TextValues : testing::Test {
  Cell* saved = nullptr;
  void SetUp() override {
    test::ensure_runtime();
    saved = stack::top;
  }
  void TearDown() override {
    stack::top = saved;
    memory::stress_interval = 0;
  }
};

Cell* S(const std::string& utf8) { return test::push_string(utf8); }
std::string T(const Cell* s) { return string::to_utf8(s); }
Cell I(int32_t v) { return make_integer(v); }
Cell C(uint32_t cp) { return make_char(cp); }
Cell F(double d) { return make_float(d); }
Cell W(const char* name) { return word::make_global(symbol::make(name)); }
// Changes the type on a copy and leaves the text as it is, which turns a string into a file! or
// url! over the same buffer.
Cell typed(Cell c, uint32_t type) { return *set_type(&c, type); }

// The datatype cell is replaced by the converted value, which is then returned by copy.
Cell to(uint32_t type, Cell spec) {
  Cell* proto = stack::push(make_datatype(type));
  Cell* s = stack::push(spec);
  actions::peek_to(type)(proto, s, type);
  return *proto;
}
Cell make(uint32_t type, Cell spec) {
  Cell* proto = stack::push(make_datatype(type));
  Cell* s = stack::push(spec);
  actions::peek_make(type)(proto, s, type);
  return *proto;
}
Cell bits(Cell spec) { return make(TYPE_BITSET, spec); }
// find on a bitset answers with a logic! when the value is a member, so the type alone gives the
// result. It runs on a copy because the answer overwrites the cell.
bool in(Cell b, Cell v) {
  Cell* r = stack::push(b);
  Cell* value = stack::push(v);
  actions::get_find(r)(r, value, {});
  return TYPE_OF(r) == TYPE_LOGIC;
}

// A native on the given arguments, its result.
template <class F>
Cell native(F fn, std::initializer_list<Cell> args, std::initializer_list<int32_t> refs = {-1}) {
  Cell* saved_args = stack::arguments();
  // The argument base must be set before the pushes, so that the first argument lands in slot 0.
  // The native leaves its result in that slot, and it is copied out before the arguments are
  // dropped and the old base returns.
  stack::set_arguments(stack::top);
  for (const Cell& a : args) stack::push(a);
  std::vector<int32_t> r(refs);
  fn(false, r.data());
  Cell result = *stack::arguments();
  stack::top = stack::arguments();
  stack::set_arguments(saved_args);
  return result;
}

}  // namespace

TEST_F(TextValues, CharArithmeticAndRange) {
  Cell b = act2(ACT_add, C('a'), I(1));
  EXPECT_EQ(TYPE_OF(&b), TYPE_CHAR);
  EXPECT_EQ(b.w2, uint32_t('b'));
  // The float is cut to 3 before multiplying, giving 6. Multiplying first would give 7.8 and then
  // 7.
  EXPECT_EQ(act2(ACT_multiply, C(2), F(3.9)).w2, 6u);
  EXPECT_EQ(act2(ACT_remainder, C('z'), I(10)).w2, uint32_t('z') % 10);
  // 65 with bit 32 set is 97, the code of "a".
  EXPECT_EQ(act2(ACT_or_t, C('A'), I(32)).w2, uint32_t('a'));
  // 97 - 98 is -1, below the range of a character.
  EXPECT_TRUE(raises(raised([&] { act2(ACT_subtract, C('a'), C('b')); }), err::MATH,
                     err::math::OVERFLOW));
  // 1114111 is the highest code point, so adding 97 to it leaves the range. The next sum doesn't
  // even fit in a signed 32-bit integer and must raise the same error, not wrap around.
  EXPECT_TRUE(raises(raised([&] { act2(ACT_add, C('a'), I(1114111)); }), err::MATH,
                     err::math::OVERFLOW));
  EXPECT_TRUE(raises(raised([&] { act2(ACT_add, C('a'), I(0x7FFFFFFF)); }), err::MATH,
                     err::math::OVERFLOW));
  EXPECT_TRUE(raises(raised([&] { act2(ACT_divide, C('a'), I(0)); }), err::MATH,
                     err::math::ZERO_DIVIDE));
  EXPECT_TRUE(raises(raised([&] { act2(ACT_add, C('a'), *S("x")); }), err::SCRIPT,
                     err::script::INVALID_TYPE));

  EXPECT_EQ(to(TYPE_CHAR, F(65.9)).w2, uint32_t('A'));
  // The fraction is dropped before the range check, so -0.5 becomes 0 and is accepted.
  EXPECT_EQ(to(TYPE_CHAR, F(-0.5)).w2, 0u);
  EXPECT_EQ(to(TYPE_CHAR, *S("xyz")).w2, uint32_t('x'));
  EXPECT_EQ(make(TYPE_CHAR, I(0x263A)).w2, 0x263Au);
  // One past the highest code point, one below zero, and a float far too big for an integer.
  for (Cell bad : {I(1114112), I(-1), F(1e300)}) {
    EXPECT_TRUE(raises(raised([&] { to(TYPE_CHAR, bad); }), err::SCRIPT, err::script::OUT_OF_RANGE));
  }
  // An empty string has no first character to take, so it is refused like the types that can't be
  // converted.
  for (Cell bad : {*S(""), none_value, W("a")}) {
    EXPECT_TRUE(raises(raised([&] { to(TYPE_CHAR, bad); }), err::SCRIPT, err::script::BAD_TO_ARG));
  }

  Cell* a = stack::push(C('a'));
  Cell n = I(97);
  // A character equals an integer with the same code, but strict equality also asks for the same
  // type.
  EXPECT_TRUE(actions::compare(a, &n, COMP_EQUAL));
  EXPECT_FALSE(actions::compare(a, &n, COMP_STRICT_EQUAL));
  Cell upper = C('A');
  // Unlike strings, single characters are compared without folding case.
  EXPECT_FALSE(actions::compare(a, &upper, COMP_EQUAL));
  EXPECT_TRUE(actions::compare(&upper, a, COMP_LESSER));

  struct Case {
    uint32_t cp;
    const char* molded;
    bool all = false;
  } cases[] = {{'"', "#\"^\"\""}, {0, "#\"^@\""},       {10, "#\"^/\""},
               {9, "#\"^-\""},    {30, "#\"^(1E)\""},   {127, "#\"^~\""},
               {0x85, "#\"^(85)\""}, {0xE9, "#\"é\""}, {0xE9, "#\"^(E9)\"", true}};
  // Control characters get a named escape or a hexadecimal one. "é" is written as it is unless
  // /all is set.
  for (const Case& c : cases) EXPECT_EQ(mold_text(C(c.cp), c.all), c.molded);
  EXPECT_EQ(form_text(C(0xE9)), "é");
}

TEST_F(TextValues, BitsetSpecsAndMold) {
  Cell a = bits(C('a'));
  // "a" is 97, and 97 = 12 * 8 + 1, so its bit is in the 13th byte, second from the top, which is
  // 0x40. Thirteen bytes give the length of 104 bits.
  EXPECT_EQ(mold_text(a), "make bitset! #{00000000000000000000000040}");
  Cell* held = stack::push(a);
  EXPECT_EQ(actions::get_length_q(held)(held), 104);
  EXPECT_TRUE(in(a, C('a')));
  EXPECT_FALSE(in(a, C('b')));
  EXPECT_FALSE(in(a, C(0x263A)));  // beyond the buffer

  // An integer on its own is a size: 10 bits are rounded up to two whole bytes, with no members.
  Cell ten = bits(I(10));
  Cell* t = stack::push(ten);
  EXPECT_EQ(actions::get_length_q(t)(t), 16);
  EXPECT_FALSE(in(ten, I(3)));

  Cell not_a = bits(*push_block({W("not"), C('a')}));
  EXPECT_TRUE(in(not_a, C('z')));
  // The highest code point lies far past the stored bytes, and in a complemented set such values
  // are members.
  EXPECT_TRUE(in(not_a, C(0x10FFFF)));
  EXPECT_FALSE(in(not_a, C('a')));
  // mold prints the bytes as they were before inversion, with "not" in front, so the output reads
  // like the spec.
  EXPECT_EQ(mold_text(not_a), "make bitset! [not #{00000000000000000000000040}]");

  // Inside a block an integer is a member and not a size, so 2 is in the set. The string adds its
  // characters one by one.
  Cell range = bits(*push_block({C('a'), W("-"), C('c'), *S("xz"), I(2)}));
  for (uint32_t c : {97u, 98u, 99u, 120u, 122u, 2u}) EXPECT_TRUE(in(range, C(c))) << c;
  EXPECT_FALSE(in(range, C('y')));
  // A block or string is found when the set holds every member of it. "ay" fails because "y" is
  // missing.
  EXPECT_TRUE(in(range, *push_block({C('a'), W("-"), C('c')})));
  EXPECT_FALSE(in(range, *S("ay")));
  EXPECT_FALSE(in(range, I(-5)));

  struct Bad {
    Cell spec;
    int id;
  } bad[] = {
      {*push_block({C('c'), W("-"), C('a')}), err::script::PAST_END},
      {*push_block({C('a'), W("-")}), err::script::PAST_END},
      {*push_block({C('a'), W("-"), *S("b")}), err::script::PAST_END},
      {*push_block({C('a'), W("-"), I(5)}), err::script::INVALID_ARG},
      {I(-1), err::script::OUT_OF_RANGE},
      {*push_block({I(-1)}), err::script::OUT_OF_RANGE},
      {W("x"), err::script::BAD_MAKE_ARG},
  };
  for (const Bad& b : bad) {
    EXPECT_TRUE(raises(raised([&] { bits(b.spec); }), err::SCRIPT, b.id)) << b.id;
  }
  // make takes an integer as a size, but to has no such reading and refuses it.
  EXPECT_TRUE(raises(raised([&] { to(TYPE_BITSET, I(8)); }), err::SCRIPT, err::script::BAD_TO_ARG));

  // From a binary!, its bytes (inverted after `not`).
  Cell* bin = stack::push(make_series(TYPE_BINARY, memory::alloc_bytes(2)));
  // Bits are counted from the top of each byte, so 0x80 in the first byte means the value 0.
  GET_BUFFER(bin)->head_ptr()[0] = 0x80;
  GET_BUFFER(bin)->tail = 1;
  EXPECT_TRUE(in(bits(*bin), I(0)));
  Cell inv = bits(*push_block({W("not"), *bin}));
  EXPECT_FALSE(in(inv, I(0)));
  EXPECT_TRUE(in(inv, I(1)));
  EXPECT_EQ(mold_text(inv), "make bitset! [not #{80}]");
}

TEST_F(TextValues, BitsetActions) {
  Cell* b = stack::push(bits(*S("ab")));
  Cell v = C('a'), off = false_value;
  Cell* r = stack::push(*b);
  // The member comes through the key cell, and the index argument of 0 isn't what selects it.
  // Storing false takes "a" out.
  actions::get_poke(r)(r, 0, &off, &v);
  EXPECT_FALSE(in(*b, C('a')));
  Cell* value = stack::push(C(300));
  // The set made from "ab" has 104 bits, so adding 300 has to extend the buffer.
  actions::get_append(b)(b, value, -1, false, 1);
  EXPECT_TRUE(in(*b, C(300)));
  r = stack::push(*b);
  Cell key = C(1000);
  // Reading a member beyond the stored bits gives a false logic!, not none and not an error.
  actions::get_pick(r)(r, 0, &key);
  EXPECT_EQ(TYPE_OF(r), TYPE_LOGIC);
  EXPECT_EQ(r->w1, 0u);
  EXPECT_TRUE(raises(raised([&] { actions::get_remove(b)(b, nullptr, nullptr); }), err::SCRIPT,
                     err::script::MISSING_ARG));
  Cell part = C('b');
  actions::get_remove(b)(b, &part, nullptr);
  EXPECT_FALSE(in(*b, C('b')));
  // Removing from a complemented bitset takes the members out too.
  Cell* c = stack::push(bits(*push_block({W("not"), C('a')})));
  actions::get_remove(c)(c, &part, nullptr);
  EXPECT_FALSE(in(*c, C('b')));
  EXPECT_TRUE(in(*c, C('c')));
  // Taking out "b" must not disturb values past the end of the buffer, which still belong to the
  // complemented set.
  EXPECT_TRUE(in(*c, C(5000)));

  // complement toggles the flag and inverts the bytes.
  Cell* n = stack::push(bits(C('a')));
  actions::get_complement(n)(n);
  EXPECT_FALSE(in(*n, C('a')));
  EXPECT_TRUE(in(*n, C('b')));
  EXPECT_TRUE(in(*n, C(9999)));

  // clear empties the set; a complemented one keeps its flag.
  actions::get_clear(n)(n);
  // A complemented set with nothing excluded holds everything, so even "a" is a member after
  // clear.
  EXPECT_TRUE(in(*n, C('a')));
  Cell* p = stack::push(bits(*S("xyz")));
  actions::get_clear(p)(p);
  EXPECT_FALSE(in(*p, C('x')));

  Cell* x = stack::push(bits(*S("ab")));
  Cell* y = stack::push(bits(*S("ab")));
  EXPECT_TRUE(actions::compare(x, y, COMP_EQUAL));
  // Equal members aren't enough for COMP_SAME, as the two sets have separate buffers.
  EXPECT_FALSE(actions::compare(x, y, COMP_SAME));
  EXPECT_EQ(actions::compare_values(x, stack::push(I(1)), COMP_EQUAL), -2);
}

TEST_F(TextValues, BitsetOperationsRespectComplements) {
  auto op = [&](Cell a, Cell b, int32_t code) {
    Cell* r = stack::push(a);
    bitset::do_set_op(r, &b, code);
    return *r;
  };
  Cell plain = bits(*S("ab"));
  Cell wide = bits(*S("a\u263A"));
  Cell not_b = bits(*push_block({W("not"), C('b')}));
  // Everything except "b", joined with a set that has "b", is every value. Only a complemented
  // result can express that.
  Cell u = op(plain, not_b, OP_UNION);
  EXPECT_TRUE(bitset::complemented(&u));
  EXPECT_TRUE(in(u, C('b')));
  EXPECT_TRUE(in(u, C(0x263A)));
  // The complemented operand is shorter: past its end it holds every value.
  Cell i = op(wide, not_b, OP_INTERSECT);
  EXPECT_FALSE(bitset::complemented(&i));
  EXPECT_TRUE(in(i, C(0x263A)));
  EXPECT_TRUE(in(i, C('a')));
  // Taking "everything but b" away from a set without "b" leaves nothing.
  Cell e = op(wide, not_b, OP_EXCLUDE);
  EXPECT_FALSE(in(e, C(0x263A)));
  EXPECT_FALSE(in(e, C('a')));
  // "a" is in both operands and drops out. "b" is just in the first and "c" just in the second, so
  // both stay.
  Cell d = op(plain, not_b, OP_DIFFERENCE);
  EXPECT_TRUE(bitset::complemented(&d));
  EXPECT_FALSE(in(d, C('a')));
  EXPECT_TRUE(in(d, C('b')));
  EXPECT_TRUE(in(d, C('c')));
  EXPECT_TRUE(in(d, C(70000)));
  Cell andp = op(plain, wide, OP_AND);
  EXPECT_TRUE(in(andp, C('a')));
  EXPECT_FALSE(in(andp, C('b')));
  EXPECT_TRUE(raises(raised([&] { op(plain, I(1), OP_OR); }), err::SCRIPT,
                     err::script::INVALID_TYPE));
  Cell same = op(plain, plain, OP_UNIQUE);
  // With the same node in w2, OP_UNIQUE has left the set as it was and made no copy.
  EXPECT_EQ(same.w2, plain.w2);
}

TEST_F(TextValues, FileMoldAndLocalPath) {
  // Spaces and characters such as ";", "(" and "@" force quotes, and so does an empty name. Within
  // the quotes a double quote is written as ^(22), a caret is doubled and a newline becomes ^/.
  // form gives the plain text.
  struct Case {
    std::string text;
    std::string molded;
  } cases[] = {
      {"abc-1", "%abc-1"},
      {"a b", "%\"a b\""},
      {"a;b", "%\"a;b\""},
      {"", "%\"\""},
      {"dé/x.txt", "%dé/x.txt"},
      {"a\"^\nb", "%\"a^(22)^^^/b\""},
      {"(x)", "%\"(x)\""},
      {"a:b@c", "%\"a:b@c\""},
  };
  for (const Case& c : cases) {
    Cell f = typed(*S(c.text), TYPE_FILE);
    EXPECT_EQ(mold_text(f), c.molded);
    EXPECT_EQ(form_text(f), c.text);
  }
  Cell* out = string::push_new(8);
  file::to_local_path(stack::push(typed(*S("/c/x"), TYPE_FILE)), out, true);
  EXPECT_EQ(T(out), "/c/x");
  out = string::push_new(8);
  file::to_local_path(stack::push(typed(*S("dir/f"), TYPE_FILE)), out, false);
  EXPECT_EQ(T(out), "dir/f");
  // With the refinement given, the path becomes absolute. The part in front depends on where the
  // test runs, so just the first character and the ending are checked.
  Cell full = native(natives::to_local_file_star, {typed(*S("dir/f"), TYPE_FILE)}, {1});
  std::string text = T(&full);
  EXPECT_EQ(text.front(), '/');
  EXPECT_EQ(text.substr(text.size() - 6), "/dir/f");
  // The explicit length of 3 keeps the NUL in the text. A path ending in a C string would stop at
  // that NUL and name another file, so the conversion raises.
  Cell* nul = stack::push(typed(*S(std::string("a\0b", 3)), TYPE_FILE));
  EXPECT_TRUE(raises(raised([&] { file::to_os_path(nul); }), err::ACCESS,
                     err::access::CANNOT_OPEN));
}

TEST_F(TextValues, UrlsEncodeDecodeAndJoin) {
  // The value holds plain characters. Percent escapes are added when it is molded, one for each
  // UTF-8 byte, so "é" becomes %C3%A9.
  Cell u = to(TYPE_URL, *S("http://a.b/c dé"));
  EXPECT_EQ(TYPE_OF(&u), TYPE_URL);
  EXPECT_EQ(mold_text(u), "http://a.b/c%20d%C3%A9");
  EXPECT_EQ(form_text(u), "http://a.b/c dé");
  EXPECT_EQ(mold_text(typed(*S("http://x.y/?a=1&b:2"), TYPE_URL)), "http://x.y/?a=1&b:2");
  // An empty URL leaves the budget as it found it.
  Cell* empty = stack::push(typed(*S(""), TYPE_URL));
  Cell* out = string::push_new(4);
  EXPECT_EQ(actions::mold(empty, out, false, false, false, 50, 0), 50);

  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"%41", "A"},          {"%C3%A9", "é"},       {"%C3%41", "%C3A"},
      {"%C3x", "%C3x"},      {"%zz%4", "%zz%4"},    {"%E2%98%BA", "\u263A"},
      {"%C0%80", "%C0\u0080"},  {"%ED%A0%80", "%ED\u00A0\u0080"}, {"a%20b", "a b"},
      {"%A9", "\u00A9"},
  };
  // An escape that begins no valid UTF-8 sequence stays as text, and decoding goes on after it. In
  // %ED%A0%80, a surrogate, %ED stays while the two bytes left over become characters of their own
  // value, like %A9 alone. Incomplete hex such as %4 is also kept.
  for (const Case& c : cases) {
    Cell r = native(natives::dehex_star, {*S(c.in)});
    EXPECT_EQ(T(&r), c.out) << c.in;
  }
  Cell e = native(natives::enhex_star, {*S("a b/é")});
  EXPECT_EQ(T(&e), "a%20b%2F%C3%A9");
  // In a URL "/" separates parts and stays, while in a plain string it is encoded as %2F.
  Cell eu = native(natives::enhex_star, {typed(*S("a b/é"), TYPE_URL)});
  EXPECT_EQ(T(&eu), "a%20b/%C3%A9");

  // The word gives the scheme, then come the host and the integer as port. The strings after it
  // are joined with slashes, and the issue becomes the fragment.
  Cell built = to(TYPE_URL, *push_block({W("http"), *S("host"), I(8080), *S("a"), *S("b"),
                                         typed(W("frag"), TYPE_ISSUE)}));
  EXPECT_EQ(T(&built), "http://host:8080/a/b#frag");
  Cell short_url = to(TYPE_URL, *push_block({W("ftp"), *S("h"), I(21)}));
  EXPECT_EQ(T(&short_url), "ftp://h:21");
  EXPECT_TRUE(raises(raised([&] { to(TYPE_URL, *push_block({})); }), err::SCRIPT,
                     err::script::BAD_TO_ARG));

  // The result goes to its own cell, so the base isn't overwritten.
  auto join = [&](Cell base, Cell sel) {
    Cell* parent = stack::push(base);
    Cell* res = stack::push_unset();
    path_step step{parent, &sel, nullptr, nullptr, nullptr, nullptr, 1, false, false, false, true};
    actions::get_eval_path(parent)(step, res);
    return *res;
  };
  // Both sides bring a slash here and neither does in the next join. In both cases exactly one
  // ends up between them.
  Cell j = join(typed(*S("http://a/"), TYPE_URL), *S("/x"));
  EXPECT_EQ(T(&j), "http://a/x");
  j = join(typed(*S("http://a"), TYPE_URL), W("x"));
  EXPECT_EQ(T(&j), "http://a/x");
  j = join(typed(*S("dir"), TYPE_FILE), *S("f.txt"));
  EXPECT_EQ(TYPE_OF(&j), TYPE_FILE);
  EXPECT_EQ(T(&j), "dir/f.txt");
}

TEST_F(TextValues, CaseNatives) {
  Cell* s = S("abc");
  Cell two = I(2);
  Cell* limit = stack::push(two);
  (void)limit;
  // The 1 in refs points to the second argument, the limit of two characters, so "c" stays
  // lowercase.
  Cell r = native(natives::uppercase_star, {*s, two}, {1});
  EXPECT_EQ(T(&r), "ABc");
  r = native(natives::lowercase_star, {C(0x3A9)});
  EXPECT_EQ(r.w2, 0x3C9u);
  Cell* y = S("\u00FF");
  // U+00FF becomes U+0178, which no longer fits in one byte. The text is changed in place and
  // widened, and y sees both changes although the native got a copy of its cell.
  native(natives::uppercase_star, {*y});
  EXPECT_EQ(T(y), "\u0178");
  EXPECT_EQ(GET_UNIT(y), 2u);
}
