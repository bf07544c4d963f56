// The boot pool: restoring the embedded pool gives, source by source, the
// values the lexer gives (new-line markers included), the boot mode's own
// rules hold on small hand-made pools, and a damaged cell form is refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boot/pool.h"
#include "boot/pool_cells.h"
#include "boot/routines.h"
#include "boot/startup.h"
#include "evaluator/actions.h"
#include "evaluator/stack.h"
#include "foundation/collector.h"
#include "evaluator/interpreter.h"
#include "foundation/platform.h"
#include "services/kezbin.h"
#include "services/lexer.h"
#include "test_support.h"
#include "values/block.h"
#include "values/context.h"
#include "values/function.h"
#include "values/string.h"
#include "values/symbol.h"
#include "values/word.h"

using namespace kez;

namespace {

struct Pool : testing::Test {
  Cell* saved = nullptr;
  void SetUp() override {
    test::ensure_runtime();
    saved = stack::top;
  }
  void TearDown() override { stack::top = saved; }
};

// Equal values with the same header bits (new-line markers included),
// blocks compared cell by cell, words by symbol and context.
bool same_value(const Cell* a, const Cell* b) {
  if (a->header != b->header) return false;
  uint32_t t = TYPE_OF(a);
  if (block::is_block_type(t)) {
    uint32_t n = GET_BUFFER(a)->used() / sizeof(Cell);
    if (a->w1 != b->w1 || n != GET_BUFFER(b)->used() / sizeof(Cell)) return false;
    for (uint32_t i = 0; i < n; i++)
      if (!same_value(block::rs_abs_at(a, i), block::rs_abs_at(b, i))) return false;
    return true;
  }
  if (t >= TYPE_WORD && t <= TYPE_ISSUE) return a->w1 == b->w1 && a->w2 == b->w2;
  return actions::compare_values(a, b, COMP_STRICT_EQUAL) == 0;
}

bool is_named(const Cell* c, const char* name) {
  return TYPE_OF(c) == TYPE_WORD && std::string(symbol::to_cstr(c->w2)) == name;
}

TEST_F(Pool, DecodesToTheSourcesTheLexerLoads) {
  ASSERT_FALSE(boot::embedded_pool_cells().empty());
  Cell* decoded = block::push_only(64);
  ASSERT_TRUE(boot::restore_cells(boot::embedded_pool_cells(), decoded, nullptr));
  auto sources = boot::embedded_sources();
  ASSERT_EQ(uint32_t(block::rs_length(decoded)), 2 * sources.size());
  uint32_t builtins = 0;
  for (size_t k = 0; k < sources.size(); k++) {
    Cell name = block::rs_head(decoded)[2 * k];
    EXPECT_EQ(string::to_utf8(&name), sources[k].name);
    Cell* from_pool = stack::push(block::rs_head(decoded)[2 * k + 1]);
    Cell* loaded = boot::load_source(sources[k]);
    ASSERT_EQ(from_pool->w1, loaded->w1) << sources[k].name;
    for (uint32_t i = 0; i < loaded->w1; i++)
      EXPECT_TRUE(same_value(block::rs_abs_at(from_pool, i), block::rs_abs_at(loaded, i)));
    // Statement by statement: a native or action definition became a
    // set-word record, whose value has the statement's spec and position;
    // every other cell is in the pool's block, in order.
    int32_t p = 0;
    for (int32_t i = 0; i < block::rs_length(loaded);) {
      Cell* c = block::rs_head(loaded) + i;
      if (TYPE_OF(c) == TYPE_SET_WORD && i + 3 < block::rs_length(loaded) && is_named(c + 1, "make") &&
          (is_named(c + 2, "native!") || is_named(c + 2, "action!"))) {
        Cell* args = block::rs_head(c + 3);
        Cell w = word::make_global(c->w2);
        const Cell* value = context::get(&w);
        EXPECT_EQ(TYPE_OF(value), is_named(c + 2, "native!") ? TYPE_NATIVE : TYPE_ACTION);
        EXPECT_EQ(int32_t(value->w1), get_integer(args + 1));
        Cell spec = make_series(TYPE_BLOCK, value->w2);
        EXPECT_TRUE(same_value(&spec, args)) << symbol::to_cstr(c->w2);
        builtins++;
        i += 4;
        continue;
      }
      ASSERT_LT(p, block::rs_length(from_pool)) << sources[k].name;
      EXPECT_TRUE(same_value(block::rs_head(from_pool) + p, c)) << sources[k].name << " cell " << i;
      p++;
      i++;
    }
    EXPECT_EQ(p, block::rs_length(from_pool)) << sources[k].name;
    stack::pop(2);
  }
  EXPECT_GT(builtins, 150u);
}

// The embedded pool as the build step packed it.
boot::packed_pool embedded() {
  std::span<const uint32_t> cells = boot::embedded_pool_cells();
  return {{cells.begin(), cells.end()}, {}};
}

TEST_F(Pool, BuildingIsDeterministic) {
  boot::packed_pool a = boot::build_pool(), b = boot::build_pool(), in = embedded();
  EXPECT_TRUE(a.problem.empty()) << a.problem;
  EXPECT_EQ(a.cells, b.cells);
  EXPECT_EQ(a.cells, in.cells);
}

Cell global_value(const char* name) {
  Cell w = word::make_global(symbol::make(name));
  return *context::get(&w);
}

// The cell form gives back what it packed: nested blocks and paths, words
// of every kind, strings of each unit, binary!, integers in and out of an
// entry's range, new-line markers, a series shared by two cells.
TEST_F(Pool, CellFormRestoresWhatItPacked) {
  static const char* text =
      "a: [b/c :d 'e #f /g (1 -2 8388608 -8388609)] \"h\" %i.kez <j> \"\u00e9\" \"\U0001F600\"\n"
      "#{0102} #\"k\" 1.5 10% 1x2 1.2.3 $4 12:30 1-Jan-2020 [[[]]]";
  Cell* values = lexer::scan_utf8(text, uint32_t(std::strlen(text)));
  Cell* none = block::push_only(1);
  Cell shared = block::rs_head(values)[1];
  block::rs_append(values, &shared);
  std::string problem;
  std::vector<uint32_t> form = boot::pack_cells(none, values, &problem);
  ASSERT_TRUE(problem.empty()) << problem;
  Cell* into = block::push_only(4);
  std::vector<node_t> blocks;
  ASSERT_TRUE(boot::restore_cells(form, into, &blocks));
  ASSERT_EQ(block::rs_length(into), block::rs_length(values));
  for (int32_t i = 0; i < block::rs_length(values); i++)
    EXPECT_TRUE(same_value(block::rs_head(into) + i, block::rs_head(values) + i)) << i;
  Cell* last = block::rs_head(into) + block::rs_length(into) - 1;
  EXPECT_EQ(last->w2, block::rs_head(into)[1].w2);
  // The blocks in the order a walk meets them: the first, then its paren
  // after its path.
  ASSERT_GE(blocks.size(), 3u);
  EXPECT_EQ(blocks[0], block::rs_head(into)[1].w2);
  // A value the form does not hold is refused with its reason.
  Cell odd{TYPE_HANDLE, 0, 0, 0};
  block::rs_append(values, &odd);
  EXPECT_TRUE(boot::pack_cells(none, values, &problem).empty());
  EXPECT_NE(problem.find("handle!"), std::string::npos) << problem;
}

// A damaged cell form is refused, whatever part is damaged, rather than
// trusted: indexes, counts, kinds, offsets, positions and code points are
// all checked. The fixture has a record of each kind.
TEST_F(Pool, DamagedCellFormIsRefused) {
  static const char* text = "[w \"s\" \"\U0001F600\" 9999999999] x: 'y";
  Cell* values = lexer::scan_utf8(text, uint32_t(std::strlen(text)));
  Cell* records = block::push_only(4);
  Cell* spec = lexer::scan_utf8("a", 1);
  Cell pairs[] = {word::make_global(symbol::make("pool-test-record")), make_datatype(TYPE_INTEGER),
                  word::make_global(symbol::make("pool-test-native")), Cell{TYPE_NATIVE, 1, spec->w2, 0}};
  for (const Cell& c : pairs) block::rs_append(records, &c);
  std::string problem;
  const std::vector<uint32_t> form = boot::pack_cells(records, values, &problem);
  ASSERT_FALSE(form.empty()) << problem;
  // The layout's offsets (pool_cells.h): header, hashes, offsets, names,
  // series, records, entries, full cells, text.
  uint32_t symbols = form[2], series = form[4], entries = form[5], full = form[6], kept = form[9];
  size_t offsets_at = 10 + symbols, series_at = 10 + 2 * size_t(symbols) + form[3];
  size_t records_at = series_at + series, entries_at = records_at + 2 * size_t(kept);
  size_t full_at = entries_at + entries;
  auto find_series = [&](uint32_t kind) {
    for (uint32_t k = 0; k < series; k++)
      if ((form[series_at + k] & 3) == kind) return k;
    return series;
  };
  // The first entry of a word and of a string.
  auto find_entry = [&](uint32_t type) {
    for (uint32_t i = 0; i < entries; i++)
      if ((form[entries_at + i] & 0xBF) == type) return entries_at + i;
    return size_t(0);
  };
  size_t word = find_entry(TYPE_WORD), string = find_entry(TYPE_STRING);
  uint32_t wide = find_series(3);
  ASSERT_TRUE(word && string && wide < series && kept == 2 && full > 2);
  // The native's full cell is the second (the datatype's is the first).
  ASSERT_EQ(form[full_at + 4], TYPE_NATIVE);
  // The wide string's text follows the one-byte string's.
  size_t text_at = full_at + 4 * size_t(full);
  struct damage {
    const char* what;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"magic", 0, 0},
      {"format", 1, 99},
      {"symbol count", 2, symbols + 1},
      {"name offset", offsets_at, 1u << 20},
      {"series count", series_at + wide, ((form[series_at + wide] >> 2) + 1) << 2 | 3},
      {"record's symbol", records_at, symbols},
      {"native's position", full_at + 5, 0},
      {"native's spec", full_at + 6, wide},
      {"symbol index", word, (form[word] & 0xFF) | symbols << 8},
      {"series index", string, (form[string] & 0xFF) | series << 8},
      {"series kind", string, (form[string] & ~0x3Fu) | TYPE_BLOCK},
      {"full cell index", string, 0x80 | full << 8},
      {"type", string, (form[string] & ~0x3Fu) | TYPE_OBJECT},
  };
  for (const damage& d : cases) {
    std::vector<uint32_t> bad = form;
    bad[d.at] = d.value;
    Cell* into = block::push_only(4);
    EXPECT_FALSE(boot::restore_cells(bad, into, nullptr)) << d.what;
    stack::pop(1);
  }
  std::vector<uint32_t> bad = form;
  uint32_t too_high = 0x110000;
  std::memcpy(reinterpret_cast<uint8_t*>(bad.data() + text_at) + 1, &too_high, 4);
  Cell* wide_into = block::push_only(4);
  EXPECT_FALSE(boot::restore_cells(bad, wide_into, nullptr)) << "code point";
  stack::pop(1);
  // What a refused form made, even one refused halfway through its series,
  // is garbage the collector walks and reclaims like any other.
  collector::do_cycle();
  std::vector<uint32_t> cut(form.begin(), form.end() - 1);
  Cell* into = block::push_only(4);
  EXPECT_FALSE(boot::restore_cells(cut, into, nullptr)) << "cut short";
  ASSERT_TRUE(boot::restore_cells(form, into, nullptr));
  EXPECT_EQ(block::rs_length(into), block::rs_length(values));
  Cell set = global_value("pool-test-record");
  EXPECT_EQ(TYPE_OF(&set), TYPE_DATATYPE);
  Cell native = global_value("pool-test-native");
  EXPECT_EQ(TYPE_OF(&native), TYPE_NATIVE);
}

// The hashes stored beside the routine specs' image are those of its names,
// so interning them finds the symbols hashing finds.
TEST_F(Pool, HashesBesideTheRoutineSpecsAreThoseOfTheirNames) {
  std::span<const uint32_t> stored = boot::embedded_routine_spec_hashes();
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(kezbin::symbol_hashes(boot::embedded_routine_specs()),
            std::vector<uint32_t>(stored.begin(), stored.end()));
}

// A compact pool with a symbol table of the given names.
std::vector<uint8_t> pool_of(std::vector<std::string> names, std::vector<uint8_t> payload) {
  std::vector<uint8_t> image = {'K', 'E', 'Z', 'B', 'I', 'N', 1, 5, 1, uint8_t(payload.size())};
  std::string strings;
  std::vector<uint32_t> offsets;
  for (const auto& n : names) {
    offsets.push_back(uint32_t(strings.size()));
    strings += n;
    strings += '\0';
  }
  image.push_back(uint8_t(names.size()));
  image.push_back(uint8_t(strings.size()));
  for (uint32_t o : offsets)
    for (int i = 0; i < 4; i++) image.push_back(uint8_t(o >> (8 * i)));
  image.insert(image.end(), strings.begin(), strings.end());
  image.insert(image.end(), payload.begin(), payload.end());
  return image;
}

TEST_F(Pool, SetWordRecordLeavesNoCell) {
  // pool-test-a: 7 ; then the integer 1
  auto image = pool_of({"pool-test-a"}, {0xC4, 0x0F, 0x00, 0x87, 0x81});
  Cell* into = block::push_only(4);
  kezbin::boot_load(image.data(), image.size(), into, true);
  ASSERT_EQ(block::rs_length(into), 1);
  EXPECT_EQ(get_integer(block::rs_head(into)), 1);
  Cell a = global_value("pool-test-a");
  EXPECT_EQ(get_integer(&a), 7);
}

TEST_F(Pool, WordsTakeTheContextOfATopLevelValue) {
  // An object [x: 1 y: 2], then y bound there at index 1, then y at -1
  // (looked up by its symbol), then a global y.
  auto image = pool_of({"x", "y"}, {0x20, 0x00, 0x0E, 0x1A, 0x02, 0x00, 0x01, 0x81, 0x82,  //
                                    0x4F, 0x01, 0x00, 0x02,                                  //
                                    0x4F, 0x01, 0x00, 0x01,                                  //
                                    0x0F, 0x01});
  Cell* into = block::push_only(4);
  kezbin::boot_load(image.data(), image.size(), into, true);
  ASSERT_EQ(block::rs_length(into), 4);
  Cell obj = block::rs_head(into)[0];
  for (int i = 1; i <= 2; i++) {
    Cell w = block::rs_head(into)[i];
    EXPECT_EQ(w.w1, obj.w1);
    EXPECT_EQ(w.w3, 1u);
    EXPECT_EQ(get_integer(context::get(&w)), 2);
  }
  EXPECT_EQ(block::rs_head(into)[3].w1, context::global_node);
}

TEST_F(Pool, KeepCellsLeavesTheFirstPoolsCells) {
  auto first = pool_of({"k"}, {0x81, 0x82});
  auto second = pool_of({"k"}, {0x83});
  Cell* into = block::push_only(4);
  uint32_t a = kezbin::boot_load(first.data(), first.size(), into, false);
  EXPECT_EQ(kezbin::literal_base, a);
  uint32_t b = kezbin::boot_load(second.data(), second.size(), into, true);
  EXPECT_EQ(kezbin::literal_base, a);
  EXPECT_EQ(b, a + 2);
  EXPECT_EQ(get_integer(block::rs_abs_at(into, a)), 1);
  EXPECT_EQ(get_integer(block::rs_abs_at(into, a + 1)), 2);
  EXPECT_EQ(get_integer(block::rs_abs_at(into, b)), 3);
}

TEST_F(Pool, WithoutTheMagicStartUpStops) {
  std::vector<uint8_t> image = {'K', 'E', 'Z', 'B', 'I', 'X', 1, 1, 1, 1, 0x81};
  EXPECT_EXIT(
      {
        Cell* into = block::push_only(4);
        kezbin::boot_load(image.data(), image.size(), into, false);
      },
      testing::ExitedWithCode(1), "^Error: Not a Kezbin file!\n$");
}

TEST_F(Pool, CorruptCompressedPayloadStopsStartUp) {
  std::vector<uint8_t> image = {'K', 'E', 'Z', 'B', 'I', 'N', 1, 3, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_EXIT(
      {
        Cell* into = block::push_only(4);
        kezbin::boot_load(image.data(), image.size(), into, false);
      },
      testing::ExitedWithCode(1), "^Error: Kezbin compressed data corrupted!\n$");
}

// Recording the routine specs again (in a child: it binds every routine
// anew) gives the image the build embedded.
TEST_F(Pool, RoutineSpecsImageIsTheOneTheBuildRecorded) {
  std::span<const uint8_t> embedded = boot::embedded_routine_specs();
  ASSERT_FALSE(embedded.empty());
  std::vector<uint8_t> expected(embedded.begin(), embedded.end());
  EXPECT_EXIT(
      {
        bool same = boot::record_routine_specs(boot::make_all_routines) == expected;
        std::_Exit(same ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

// The first word of the spec of the routine a global word holds.
std::string first_spec_word(const char* name) {
  Cell v = global_value(name);
  Cell spec = make_series(TYPE_BLOCK, v.w2);
  if (TYPE_OF(&v) != TYPE_ROUTINE || block::rs_length(&spec) < 1) return "";
  return symbol::to_cstr(block::rs_head(&spec)->w2);
}

// The bodies `func SPEC BODY` statements give, found deeply.
void func_bodies(const Cell* block, std::vector<node_t>& out) {
  uint32_t n = GET_BUFFER(block)->used() / sizeof(Cell);
  for (uint32_t i = block->w1; i < n; i++) {
    const Cell* c = block::rs_abs_at(block, i);
    if (TYPE_OF(c) == TYPE_BLOCK) func_bodies(c, out);
    if (is_named(c, "func") && i + 2 < n && TYPE_OF(block::rs_abs_at(block, i + 2)) == TYPE_BLOCK)
      out.push_back(block::rs_abs_at(block, i + 2)->w2);
  }
}

// Which boot statements are known to run once, so that their function takes
// the pool's body as it is: a statement ends where a word that cannot be an
// op follows (a native, an action, a routine, a word starting such a
// statement) or any other value; a single value, or a native taking only
// single values, is a whole statement. Marked blocks are run (their bodies
// are taken) and kept for good, as the pool's are. In a child process: the
// scan needs the booted library's words.
TEST_F(Pool, BootStatementsMadeOnceLendTheirBodies) {
  struct Case {
    const char* text;
    bool once;
  };
  static const Case cases[] = {
      {"pool-once-1: context [f: func [] [1]] set-quiet 'pool-once-v 1", true},
      {"pool-once-2: func [] [2] context [g: func [] [3]]", true},
      {"pool-once-3: func [] [4] 5 pool-once-4: func [] [5] system/options", true},
      {"pool-once-5: none context [g: func [] [6]]", true},
      {"unset 'pool-once-v context [g: func [] [7]]", true},
      {"make typeset! [issue!] context [g: func [] [8]]", true},
      {"pool-once-6: func [] [9] = 1", false},                  // an op takes the body
      {"pool-once-fn 'a func [] [10]", false},                  // arguments of unknown number
      {"unset pool-once-w context [g: func [] [11]]", false},   // an argument read from a word
      {"pool-once-7: none + context [g: func [] [12]]", false}, // an op after the value
  };
  auto child = [] {
    platform::stack_limit = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) - (6u << 20);
    boot::make_all_routines();
    boot::run_boot_library(false);
    int failures = 0;
    for (const Case& k : cases) {
      Cell* code = lexer::scan_utf8(k.text, uint32_t(std::strlen(k.text)));
      block::rs_append(&context::root, code);
      std::vector<node_t> bodies;
      func_bodies(code, bodies);
      function::mark_once_bodies(code);
      bool taken = !bodies.empty();
      for (node_t b : bodies) taken = taken && function::is_once_body(b) == k.once;
      if (taken && k.once) {
        interpreter::eval_block(code, false);
        for (node_t b : bodies) taken = taken && !function::is_once_body(b);
      }
      if (!taken) {
        std::fprintf(stderr, "wrong: %s\n", k.text);
        failures++;
      }
    }
    std::exit(failures ? 1 : 0);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

// Start-up follows the paths the build recorded instead of scanning the
// sources: they must be the ones a scan of the same state records. In a
// child process: the scan needs the routines and the restored pool's words.
TEST_F(Pool, OncePathsAreThoseAScanRecords) {
  std::span<const uint32_t> paths = boot::embedded_once_paths();
  ASSERT_FALSE(paths.empty());
  std::vector<uint32_t> expected(paths.begin(), paths.end());
  EXPECT_EXIT(
      {
        boot::make_all_routines();
        bool same = boot::once_paths(embedded()) == expected;
        std::_Exit(same ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

// A path notes the block it leads to; a set of paths where one leads
// nowhere (out of a block, to a value that is no block, to a block with a
// head index) notes nothing, and start-up scans instead.
TEST_F(Pool, OncePathsNoteTheirBlocksOrNothing) {
  static const char* text = "[a: func [] [body] b: context [x: 1] c: [1 2] d: [3 4]]";
  Cell* root = lexer::scan_utf8(text, uint32_t(std::strlen(text)));
  Cell* source = block::rs_head(root);
  auto at = [&](uint32_t i) { return block::rs_head(source)[i].w2; };
  node_t body = at(3), spec = at(6), plain = at(8);
  block::rs_head(source)[10].w1 = 1;  // d: next [3 4]
  EXPECT_TRUE(function::mark_once_paths(root, 0, std::vector<uint32_t>{4, 0, 3, 5, 0, 6}));
  EXPECT_TRUE(function::is_once_body(body));
  EXPECT_TRUE(function::is_once_spec(spec));
  struct Case {
    std::vector<uint32_t> paths;
    const char* why;
  };
  const Case cases[] = {
      {{4, 0, 8, 4, 0, 20}, "an index past the block"},
      {{4, 0, 8, 4, 0, 0}, "a set-word"},
      {{4, 0, 8, 4, 0, 10}, "a block with a head index"},
      {{4, 0, 8, 4, 1, 0}, "a source past the root block"},
      {{4, 0, 8, 6, 0, 8}, "a path longer than what follows"},
  };
  for (const Case& k : cases) {
    EXPECT_FALSE(function::mark_once_paths(root, 0, k.paths)) << k.why;
    EXPECT_FALSE(function::is_once_body(plain)) << k.why;
  }
  stack::pop(1);
}

// A replay takes each spec and name only while they match what is asked
// for; from the first that does not, the specs are lexed.
TEST_F(Pool, ReplayEndsAtTheFirstSpecOrNameThatDiffers) {
  static const char* spec_b = "y [block!]";
  static const char* name_c = "pool-test-c";
  auto make = [] {
    boot::define_routine("pool-test-a", "x [integer!]", [] {});
    boot::define_routine("pool-test-b", spec_b, [] {});
    boot::define_routine(name_c, "z [string!]", [] {});
  };
  std::vector<uint8_t> image = boot::record_routine_specs(make);
  spec_b = "q [logic!]";  // as long as "y [block!]"
  boot::replay_routine_specs(image, {}, make);
  EXPECT_EQ(first_spec_word("pool-test-a"), "x");
  EXPECT_EQ(first_spec_word("pool-test-b"), "q");
  EXPECT_EQ(first_spec_word("pool-test-c"), "z");
  spec_b = "y [block!]";
  name_c = "pool-test-d";
  boot::replay_routine_specs(image, {}, make);
  EXPECT_EQ(first_spec_word("pool-test-b"), "y");
  EXPECT_EQ(first_spec_word("pool-test-d"), "z");
}

}  // namespace

namespace {

// A digest of every word cell (symbol, context, index) in the blocks the
// root block reaches from `first`, each block taken once.
uint64_t binding_digest(uint32_t first) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint32_t v) { h = (h ^ v) * 1099511628211ull; };
  std::vector<bool> seen;
  std::vector<std::pair<node_t, uint32_t>> todo{{context::root.w2, first}};
  while (!todo.empty()) {
    auto [node, head] = todo.back();
    todo.pop_back();
    if (node >= seen.size()) seen.resize(node + 4096);
    if (seen[node]) continue;
    seen[node] = true;
    uint32_t n = memory::buffer(node)->used() / sizeof(Cell);
    for (uint32_t i = head; i < n; i++) {
      const Cell* c = cells_of(memory::buffer(node)) + i;
      uint32_t t = TYPE_OF(c);
      if (block::is_block_type(t)) todo.push_back({c->w2, 0});
      if (word::is_any_word(t)) {
        mix(node);
        mix(i);
        mix(c->w1);
        mix(c->w2);
        mix(c->w3);
      }
    }
  }
  return h;
}

}  // namespace

// Start-up replays what the build recorded of the walks that bind the
// pool's function bodies: after the library has run, every word of the
// pool is bound as the walks bind it. Two children boot the same way but
// for the records; each leaves its digest in a file.
TEST_F(Pool, BodyBindsReplayAsTheWalksBind) {
  ASSERT_FALSE(boot::embedded_body_binds().empty());
  std::string walked = testing::TempDir() + "kez-body-binds-walked";
  std::string replayed = testing::TempDir() + "kez-body-binds-replayed";
  auto child = [](bool replay, const std::string& out) {
    platform::stack_limit = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) - (6u << 20);
    boot::make_all_routines();
    uint32_t first = boot::load_pool();
    if (!replay) context::replay_body_binds({}, {});
    boot::run_pool_sources(first, false);
    FILE* f = std::fopen(out.c_str(), "w");
    if (!f) std::_Exit(2);
    std::fprintf(f, "%llu\n", static_cast<unsigned long long>(binding_digest(first)));
    std::fclose(f);
    std::_Exit(0);
  };
  EXPECT_EXIT(child(false, walked), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(child(true, replayed), testing::ExitedWithCode(0), "");
  auto read = [](const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
      char buf[64];
      while (std::fgets(buf, sizeof buf, f)) text += buf;
      std::fclose(f);
    }
    std::remove(path.c_str());
    return text;
  };
  std::string a = read(walked), b = read(replayed);
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, b);
}
