// The lexer's scan modes, its callback protocol and the transcode native.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "evaluator/natives.h"
#include "evaluator/stack.h"
#include "foundation/collector.h"
#include "foundation/memory.h"
#include "lexer_support.h"
#include "test_support.h"
#include "values/block.h"
#include "values/function.h"
#include "values/string.h"
#include "values/symbol.h"

using namespace kez;

namespace {

struct LexerModes : testing::Test {
  void SetUp() override {
    test::ensure_runtime();
    // The mark is taken once the runtime exists, so restoring it drops just what the test pushed.
    mark = stack::mark();
  }
  void TearDown() override { mark.restore(); }
  stack::mark mark;
};

lexer::scan_options prescan() {
  lexer::scan_options o;
  o.load_values = false;
  return o;
}
lexer::scan_options scan_only() {
  lexer::scan_options o;
  o.one = true;
  o.not_scan = false;
  return o;
}

int32_t type_of_scan(const std::string& text, lexer::scan_options o) {
  // Starts at -1, which no test expects, so an answer of 0 (no value found) must have been written
  // by the scan.
  int32_t type = -1;
  test::scan(text, o, &type);
  return type;
}

// A callback made of a C++ routine with the lexer callback's arguments;
// `body` is the callback's body block (its first block selects events).
Cell make_callback(routines::routine_fn fn, const char* body) {
  // The collector is given the address of each slot as a root, so the slots are static and are not
  // reused. There is room for 16 callbacks in one run of the program.
  static Cell keep[16];
  static int used = 0;
  uint32_t code = routines::add(fn);
  const char* spec_text = "event input type line token";
  Cell* spec = lexer::scan_utf8(spec_text, uint32_t(std::strlen(spec_text)));
  Cell* body_block = lexer::scan_utf8(body, uint32_t(std::strlen(body)));
  function::push(spec, body_block, 0, code, 0, 0);
  // function::push leaves the new function on top of the stack. The copy is retyped as a routine,
  // its code being the number routines::add gave for fn.
  Cell fn_value = *stack::top_cell();
  set_type(&fn_value, TYPE_ROUTINE);
  keep[used] = fn_value;
  collector::add_root(&keep[used++]);
  return fn_value;
}

std::vector<std::string> events;
int32_t move_at = -1, move_to = -1;  // 1-based token start, new input index
bool drop_integers = false;

// The arguments follow the spec: a[0] event, a[1] input, a[2] type, a[3] line, a[4] token. The
// answer goes back through a[0], so the event name has to be read before it is overwritten.
void recorder() {
  Cell* a = stack::arguments();
  std::string e = symbol::to_cstr(a[0].w2);
  e += " " + test::show(&a[2]);
  // The token must be a pair before w2 can be read as its start. Writing w1 of the input argument
  // is how the callback moves the scan.
  if (TYPE_OF(&a[4]) == TYPE_PAIR && int32_t(a[4].w2) == move_at) a[1].w1 = uint32_t(move_to);
  bool keep = !(drop_integers && e == "load integer!");
  events.push_back(e);
  a[0] = make_logic(keep);
}

// Builds the native's frame by hand. src is argument 0, and refs holds -1 for a refinement that is
// not used. For one with a value it holds the argument's index: with part and trace given, refs[4]
// is 1 and refs[6] is 2.
Cell transcode(const Cell& src, std::initializer_list<int> used, const Cell* part = nullptr,
               const Cell* into = nullptr, const Cell* trace = nullptr) {
  stack::open_native_frame(nullptr);
  stack::push(src);
  int32_t refs[7] = {-1, -1, -1, -1, -1, -1, -1};
  int32_t next = 1;
  // These refinements push no argument, so next does not advance.
  for (int r : used) refs[r] = next;
  if (part) refs[4] = next++, stack::push(*part);
  if (into) refs[5] = next++, stack::push(*into);
  if (trace) refs[6] = next++, stack::push(*trace);
  natives::transcode_star(false, refs);
  // Copied out before pop_frame gives up the slot it lies in.
  Cell result = stack::arguments()[0];
  stack::pop_frame();
  return result;
}
// Positions in refs of the refinements that take no value.
enum { NEXT, ONE, PRESCAN, SCAN };

}  // namespace

TEST_F(LexerModes, PrescanAndScanAnswerTypes) {
  EXPECT_EQ(type_of_scan("[1 2] x", prescan()), int32_t(TYPE_BLOCK));
  EXPECT_EQ(type_of_scan("  1 2", prescan()), int32_t(TYPE_INTEGER));
  EXPECT_EQ(type_of_scan("a/b c", prescan()), int32_t(TYPE_PATH));
  EXPECT_EQ(type_of_scan("{a{b}c} 1", prescan()), int32_t(TYPE_STRING));
  EXPECT_EQ(type_of_scan("", prescan()), 0);
  EXPECT_EQ(type_of_scan("; just a comment", prescan()), 0);
  // A stray closer or an unclosed block is answered with the error type; nothing is raised.
  EXPECT_EQ(type_of_scan("} 1", prescan()), int32_t(TYPE_ERROR));
  EXPECT_EQ(type_of_scan("[1 2", prescan()), int32_t(TYPE_ERROR));
  EXPECT_EQ(type_of_scan("1a", scan_only()), int32_t(TYPE_ERROR));
  EXPECT_EQ(type_of_scan("1.2.3 x", scan_only()), int32_t(TYPE_TUPLE));
  EXPECT_EQ(type_of_scan("x: 1", scan_only()), int32_t(TYPE_SET_WORD));
  EXPECT_EQ(type_of_scan("[a b] c", scan_only()), int32_t(TYPE_BLOCK));
  EXPECT_EQ(type_of_scan("#[a 1]", scan_only()), int32_t(TYPE_MAP));
  EXPECT_EQ(type_of_scan("(1, 2, 3)", scan_only()), int32_t(TYPE_POINT3D));
}

TEST_F(LexerModes, OneValue) {
  lexer::scan_options o;
  o.one = true;
  uint32_t consumed = 0;
  EXPECT_EQ(test::scan("[1 [2]] 3", o, nullptr, &consumed), "[1 [2]]");
  EXPECT_EQ(consumed, 7u);
  EXPECT_EQ(test::scan("é 3", o, nullptr, &consumed), "é");
  EXPECT_EQ(consumed, 1u);  // characters of the string, not bytes
  o.wrap = true;
  EXPECT_EQ(test::scan("a/b c", o, nullptr, &consumed), "[a/b]");
  EXPECT_EQ(consumed, 3u);
}

TEST_F(LexerModes, DeclinedErrorsGoOnWhereTheErrorWasFound) {
  const char* body_text = "[[error] #(false)]";
  Cell* spec = lexer::scan_utf8("event input type line token", 27);
  Cell* body = lexer::scan_utf8(body_text, uint32_t(std::strlen(body_text)));
  // Scanning the text gives a block around the one block written there, so its first item is the
  // body: the filter [error], then false, the answer that declines the error.
  function::push(spec, block::rs_head(body), 0, 0, 0, 0);
  Cell fn = *stack::top_cell();
  ASSERT_EQ(TYPE_OF(&fn), TYPE_FUNCTION);
  lexer::scan_options o;
  o.callback = &fn;
  // The 2 is dropped and scanning resumes at the a, which loads as a word. Stray closers are
  // skipped in the same way, but an unclosed block has nothing left to resume with and gives none.
  EXPECT_EQ(test::scan("1 2a 3", o), "[1 a 3]");
  EXPECT_EQ(test::scan("1 } ] 3", o), "[1 3]");
  EXPECT_EQ(test::scan("[1 (2, 3", o), "#(none)");
}

TEST_F(LexerModes, EventsInOrder) {
  Cell fn = make_callback(recorder, "");
  lexer::scan_options o;
  o.callback = &fn;
  events.clear();
  EXPECT_EQ(test::scan("[a 1] ;c\n{s}", o), "[[a 1] \"s\"]");
  // The empty body holds no filter block, so events of all five kinds come through. The comment
  // shows up as a prescan and a scan without a type, and the string is loaded only after its open,
  // close and scan.
  std::vector<std::string> expected = {
      "prescan #(none)", "open block!",  "prescan word!",  "scan word!",
      "load word!",      "prescan integer!", "scan integer!", "load integer!",
      "prescan #(none)", "close block!", "prescan #(none)", "scan #(none)",
      "prescan #(none)", "open string!", "close string!", "scan string!", "load string!"};
  EXPECT_EQ(events, expected);
}

TEST_F(LexerModes, CallbackDecidesAndMovesInput) {
  Cell fn = make_callback(recorder, "[prescan load]");
  lexer::scan_options o;
  o.callback = &fn;
  drop_integers = true;
  // Answering false to a load event keeps that value out of the result, while scanning goes on
  // behind it.
  EXPECT_EQ(test::scan("a 1 b 2", o), "[a b]");
  drop_integers = false;
  // At the token that starts at 3 the callback moves the input past "skip 2".
  move_at = 3;
  // This index counts from 0: in the text below, 8 is the blank after the 2, so the next value is
  // 3.
  move_to = 8;
  EXPECT_EQ(test::scan("1 skip 2 3 4", o), "[1 3 4]");
  move_at = move_to = -1;
}

TEST_F(LexerModes, Transcode) {
  Cell* src = string::load("1 [2 3] x");
  EXPECT_EQ(test::show_items(&*stack::push(transcode(*src, {}))), "1 [2 3] x");
  Cell next = transcode(*src, {NEXT});
  ASSERT_EQ(TYPE_OF(&next), TYPE_BLOCK);
  EXPECT_EQ(test::show(block::rs_head(&next)), "1");
  // The second item is the input moved past the value: index 1, just behind the 1.
  EXPECT_EQ(block::rs_head(&next)[1].w1, 1u);
  Cell one = transcode(*src, {ONE});
  EXPECT_EQ(test::show(&one), "1");
  Cell type = transcode(*src, {PRESCAN});
  EXPECT_EQ(test::show(&type), "integer!");
  Cell bad = transcode(*string::load("1a"), {SCAN});
  EXPECT_EQ(test::show(&bad), "error!");
  Cell none = transcode(*string::load("  "), {SCAN});
  EXPECT_EQ(test::show(&none), "#(none)");
  Cell three = make_integer(3);
  // A part of 3 ends the input after "1 2", in the middle of 234.
  Cell part = transcode(*string::load("1 234"), {}, &three);
  EXPECT_EQ(test::show(&part), "[1 2]");
  Cell* into = block::push_only(4);
  Cell zero = make_integer(0);
  block::rs_append(into, &zero);
  Cell filled = transcode(*src, {}, nullptr, into);
  EXPECT_EQ(test::show(&filled), "[0 1 [2 3] x]");
  // The literal is split because the hex escape would otherwise take in the a.
  const char bom[] = "\xEF\xBB\xBF" "a b";
  Cell* bin = stack::push(make_series(TYPE_BINARY, memory::alloc_bytes(6)));
  std::memcpy(GET_BUFFER(bin)->data(), bom, 6);
  // memcpy goes past the series, so its tail is set by hand: three bytes of mark and three of
  // text.
  GET_BUFFER(bin)->tail = 6;
  Cell from_binary = transcode(*bin, {});
  EXPECT_EQ(test::show(&from_binary), "[a b]");
  EXPECT_EQ(test::error_of([&] { transcode(*src, {}, bin); }), "script/not-same-type");
}

TEST_F(LexerModes, SurvivesCollectionsAndMoves) {
  std::string text;
  for (int i = 0; i < 200; i++)
    text += "[a/b/:c \"str" + std::to_string(i) + "\" #{0102} %f.txt #[k " + std::to_string(i) +
            "] (1, 2) {x{y}} 1.2.3] ";
  std::string plain = test::load(text);
  bool active = collector::active;
  auto hook = memory::stress_hook;
  collector::active = true;
  // Each call collects and then moves the buffers, so a pointer the lexer held across an
  // allocation would show up as a changed result. The running test keeps a cycle from starting
  // inside another.
  memory::stress_hook = [] {
    if (!collector::running) collector::do_cycle();
    memory::relocate_all();
  };
  memory::stress_interval = 7;
  uint32_t cycles = collector::stats.cycles;
  std::string stressed = test::load(text);
  // Without this the comparison could pass with the hook hardly ever called.
  EXPECT_GT(collector::stats.cycles, cycles + 100);
  memory::stress_interval = 0;
  memory::stress_hook = hook;
  collector::active = active;
  EXPECT_EQ(stressed, plain);
  EXPECT_EQ(stressed.substr(0, 59), "[a/b/:c \"str0\" #{0102} %f.txt #[k: 0] (1, 2) \"x{y}\" 1.2.3] ");
}
