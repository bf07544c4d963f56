// The boot pool's cell form (pool_cells.h): packing the loaded library at
// build time and restoring it at start-up.
#include "boot/pool_cells.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "evaluator/actions.h"
#include "evaluator/natives.h"
#include "evaluator/stack.h"
#include "foundation/collector.h"
#include "foundation/hashtable.h"
#include "values/block.h"
#include "values/context.h"
#include "values/native.h"
#include "values/registry.h"
#include "values/symbol.h"
#include "values/word.h"

namespace kez::boot {

namespace {

constexpr uint32_t MAGIC = 0x4350454B;  // "KEPC"
constexpr uint32_t FORMAT = 1;
enum : uint32_t {
  H_MAGIC,
  H_FORMAT,
  H_SYMBOLS,
  H_NAME_WORDS,
  H_SERIES,
  H_ENTRIES,
  H_FULL,
  H_TEXT_WORDS,
  H_TOP,
  H_RECORDS,
  HEADER_WORDS
};

// An entry's new-line marker is the cell header's own bit, so that the
// header is the entry masked.
constexpr uint32_t E_NEW_LINE = CELL_NEW_LINE;
constexpr uint32_t E_HEADER = 0x3F | E_NEW_LINE;
constexpr uint32_t E_FULL = 1u << 7;
constexpr uint32_t E_SHIFT = 8;
constexpr uint32_t E_BITS = 22;
constexpr uint32_t E_LIMIT = 1u << E_BITS;  // numbers an entry holds: below this
static_assert(E_SHIFT + E_BITS <= 30, "an entry's number stays clear of its new-line bit");
constexpr uint32_t KIND_CELLS = 0;
// Bytes an element of each kind of series takes.
constexpr uint32_t UNITS[4] = {sizeof(Cell), 1, 2, 4};

// What an entry or a full cell of each type holds.
enum type_class : uint8_t { NO_CLASS, WORD_CLASS, CELLS_CLASS, TEXT_CLASS, INTEGER_CLASS, CHAR_CLASS, PLAIN_CLASS };
constexpr auto CLASSES = [] {
  std::array<uint8_t, 64> classes{};
  for (uint32_t t = TYPE_WORD; t <= TYPE_ISSUE; t++) classes[t] = WORD_CLASS;
  for (uint32_t t : {TYPE_BLOCK, TYPE_PAREN, TYPE_PATH, TYPE_LIT_PATH, TYPE_SET_PATH, TYPE_GET_PATH})
    classes[t] = CELLS_CLASS;
  for (uint32_t t : {TYPE_STRING, TYPE_FILE, TYPE_URL, TYPE_TAG, TYPE_EMAIL, TYPE_REF, TYPE_BINARY})
    classes[t] = TEXT_CLASS;
  classes[TYPE_INTEGER] = INTEGER_CLASS;
  classes[TYPE_CHAR] = CHAR_CLASS;
  // Values that refer to nothing: their cells are copied as they are.
  for (uint32_t t : {TYPE_DATATYPE, TYPE_UNSET, TYPE_NONE, TYPE_LOGIC, TYPE_FLOAT, TYPE_PERCENT, TYPE_TIME,
                     TYPE_PAIR, TYPE_TUPLE, TYPE_DATE, TYPE_MONEY, TYPE_TYPESET, TYPE_POINT2D, TYPE_POINT3D})
    classes[t] = PLAIN_CLASS;
  return classes;
}();

uint32_t class_of(uint32_t type) { return type < CLASSES.size() ? CLASSES[type] : uint32_t(NO_CLASS); }

// ---------------------------------------------------------------------------
// Packing (the build step).

class packer {
 public:
  std::string problem;

  uint32_t entry(const Cell* c) {
    uint32_t t = TYPE_OF(c);
    uint32_t nl = c->header & CELL_NEW_LINE ? E_NEW_LINE : 0;
    bool plain_header = (c->header & ~(TYPE_MASK | CELL_NEW_LINE)) == 0;
    switch (class_of(t)) {
      case WORD_CLASS: {
        if (c->w1 != context::global_node) return refuse(t, "a word bound to a context other than the global one");
        uint32_t sym = symbol_of(c->w2);
        if (plain_header && sym < E_LIMIT) return t | nl | sym << E_SHIFT;
        return full(Cell{c->header, 0, sym, 0});
      }
      case CELLS_CLASS:
      case TEXT_CLASS: {
        if (c->w3 != 0) return refuse(t, "a series value with extra state");
        uint32_t index = series_of(c);
        if (!problem.empty()) return 0;
        if (plain_header && c->w1 == 0 && index < E_LIMIT) return t | nl | index << E_SHIFT;
        return full(Cell{c->header, c->w1, index, 0});
      }
      case INTEGER_CLASS: {
        int32_t v = int32_t(c->w2);
        Cell same = make_integer(v);
        same.header |= c->header & CELL_NEW_LINE;
        if (v >= -int32_t(E_LIMIT / 2) && v < int32_t(E_LIMIT / 2) && std::memcmp(&same, c, sizeof(Cell)) == 0)
          return t | nl | (uint32_t(v) << E_SHIFT & (E_LIMIT - 1) << E_SHIFT);
        return full(*c);
      }
      case CHAR_CLASS: {
        Cell same = make_char(c->w2);
        same.header |= c->header & CELL_NEW_LINE;
        if (c->w2 < E_LIMIT && std::memcmp(&same, c, sizeof(Cell)) == 0) return t | nl | c->w2 << E_SHIFT;
        return full(*c);
      }
      case PLAIN_CLASS: return full(*c);
      default: return refuse(t, "a value of a type the cell form does not hold");
    }
  }

  // A symbol's index in the table, given when it is first met.
  uint32_t symbol_of(uint32_t sym) {
    auto [at, added] = symbol_index_.try_emplace(sym, uint32_t(symbols_.size()));
    if (added) symbols_.push_back(sym);
    return at->second;
  }

  // A set-word record's value: a native! or action! stands as a full cell
  // naming its spec's series, anything else as an entry.
  uint32_t record_value(const Cell* c) {
    uint32_t t = TYPE_OF(c);
    if (t != TYPE_NATIVE && t != TYPE_ACTION) return entry(c);
    Cell spec = make_series(TYPE_BLOCK, c->w2);
    uint32_t index = series_of(&spec);
    return full(Cell{t, c->w1, index, 0});
  }

  std::vector<uint32_t> finish(const std::vector<uint32_t>& records, const std::vector<uint32_t>& top) {
    std::vector<uint32_t> form(HEADER_WORDS, 0);
    std::string names;
    std::vector<uint32_t> offsets, hashes;
    for (uint32_t sym : symbols_) {
      const char* name = symbol::to_cstr(sym);
      size_t n = std::strlen(name);
      offsets.push_back(uint32_t(names.size()));
      hashes.push_back(hashtable::murmur3_lower(reinterpret_cast<const uint8_t*>(name), n));
      names.append(name, n + 1);
    }
    names.resize((names.size() + 3) & ~size_t(3), '\0');
    text_.resize((text_.size() + 3) & ~size_t(3), '\0');
    uint32_t entries = uint32_t(top.size());
    for (const auto& cells : cells_) entries += uint32_t(cells.size());
    form[H_MAGIC] = MAGIC;
    form[H_FORMAT] = FORMAT;
    form[H_SYMBOLS] = uint32_t(symbols_.size());
    form[H_NAME_WORDS] = uint32_t(names.size() / 4);
    form[H_SERIES] = uint32_t(series_.size());
    form[H_ENTRIES] = entries;
    form[H_FULL] = uint32_t(full_.size() / 4);
    form[H_TEXT_WORDS] = uint32_t(text_.size() / 4);
    form[H_TOP] = uint32_t(top.size());
    form[H_RECORDS] = uint32_t(records.size() / 2);
    auto add_bytes = [&form](const std::string& bytes) {
      for (size_t i = 0; i < bytes.size(); i += 4) {
        uint32_t w;
        std::memcpy(&w, bytes.data() + i, 4);
        form.push_back(w);
      }
    };
    form.insert(form.end(), hashes.begin(), hashes.end());
    form.insert(form.end(), offsets.begin(), offsets.end());
    add_bytes(names);
    form.insert(form.end(), series_.begin(), series_.end());
    form.insert(form.end(), records.begin(), records.end());
    form.insert(form.end(), top.begin(), top.end());
    for (const auto& cells : cells_) form.insert(form.end(), cells.begin(), cells.end());
    form.insert(form.end(), full_.begin(), full_.end());
    add_bytes(text_);
    return form;
  }

 private:
  std::vector<uint32_t> symbols_;
  std::unordered_map<uint32_t, uint32_t> symbol_index_;
  std::vector<uint32_t> series_;
  std::unordered_map<node_t, uint32_t> series_index_;
  // The entries of each cells series, in series order.
  std::vector<std::vector<uint32_t>> cells_;
  std::vector<uint32_t> full_;
  std::string text_;

  uint32_t refuse(uint32_t type, const char* what) {
    if (problem.empty())
      problem = std::string(what) + " (" + (datatype::names[type].name ? datatype::names[type].name : "?") + ")";
    return 0;
  }


  uint32_t full(const Cell& c) {
    uint32_t index = uint32_t(full_.size() / 4);
    if (index >= E_LIMIT) return refuse(TYPE_OF(&c), "more cells than an entry can index");
    full_.insert(full_.end(), {c.header, c.w1, c.w2, c.w3});
    return E_FULL | index << E_SHIFT;
  }

  // The series' index, given when it is first met; a cells series' own
  // entries are made then, before those of the cells after its own, as a
  // walk that reads them in order makes them.
  uint32_t series_of(const Cell* c) {
    node_t node = c->w2;
    auto found = series_index_.find(node);
    if (found != series_index_.end()) return found->second;
    uint32_t index = uint32_t(series_.size());
    series_index_.emplace(node, index);
    series_buffer* b = memory::buffer(node);
    uint32_t unit = b->unit();
    bool cells = class_of(TYPE_OF(c)) == CELLS_CLASS;
    if (b->head != 0 || (cells && unit != sizeof(Cell)) ||
        (!cells && unit != 1 && ((unit != 2 && unit != 4) || TYPE_OF(c) == TYPE_BINARY)))
      return refuse(TYPE_OF(c), "a series of an unexpected layout");
    uint32_t count = b->used() / unit;
    uint32_t kind = cells ? KIND_CELLS : unit == 1 ? 1 : unit == 2 ? 2 : 3;
    series_.push_back(count << 2 | kind);
    if (!cells) {
      text_.append(reinterpret_cast<const char*>(b->head_ptr()), b->used());
      return index;
    }
    uint32_t slot = uint32_t(cells_.size());
    cells_.emplace_back();
    for (uint32_t i = 0; i < count && problem.empty(); i++) {
      uint32_t e = entry(cells_of(memory::buffer(node)) + i);
      cells_[slot].push_back(e);
    }
    return index;
  }
};

}  // namespace

std::vector<uint32_t> pack_cells(const Cell* set_words, const Cell* values, std::string* problem) {
  packer p;
  // In the order start-up meets them: each record's word, then its value;
  // then the top-level values.
  std::vector<uint32_t> records, top;
  const Cell* pairs = block::rs_head(const_cast<Cell*>(set_words));
  int32_t n = block::rs_length(set_words);
  if (n % 2) p.problem = "a set-word record without its value";
  for (int32_t i = 0; i + 1 < n && p.problem.empty(); i += 2) {
    const Cell* w = pairs + i;
    if (class_of(TYPE_OF(w)) != WORD_CLASS || w->w1 != context::global_node) {
      p.problem = "a set-word record whose word is not a global word";
      break;
    }
    records.push_back(p.symbol_of(w->w2));
    records.push_back(p.record_value(pairs + i + 1));
  }
  const Cell* cells = block::rs_head(const_cast<Cell*>(values));
  n = block::rs_length(values);
  for (int32_t i = 0; i < n && p.problem.empty(); i++) top.push_back(p.entry(cells + i));
  if (!p.problem.empty()) {
    *problem = p.problem;
    return {};
  }
  return p.finish(records, top);
}

// ---------------------------------------------------------------------------
// Restoring (start-up).

namespace {

class restorer {
 public:
  explicit restorer(std::span<const uint32_t> form) : form_(form) {}

  bool run(Cell* into, std::vector<node_t>* blocks) {
    if (!open()) return false;
    if (!intern()) return false;
    // The global words, in the order a walk of the values first meets them
    // (so the global context grows as decoding the records grew it).
    // Their word cells differ only in the symbol and the index: the two are
    // kept side by side, as the cell's last two words.
    words_.reset(new uint64_t[symbols_]);
    for (uint32_t i = 0; i < symbols_; i++)
      words_[i] = sym_ids_[i] | uint64_t(word::make_global(sym_ids_[i]).w3) << 32;
    // Every series, then their contents: filling allocates nothing. The
    // series come as one run of buffers where the memory manager can give
    // one: a series' node is then the run's first plus its index, known
    // before any buffer is made, so each buffer is made as it is filled.
    // Else they are allocated one at a time, before any is filled.
    memory::series_run run = memory::begin_series_run(series_count_, run_bytes_);
    first_node_ = run.first;
    if (!run.first) {
      nodes_.reset(new node_t[series_count_]);
      for (uint32_t k = 0; k < series_count_; k++)
        nodes_[k] = memory::alloc_series(std::max(series_[k] >> 2, 1u), UNITS[series_[k] & 3], 0);
    }
    size_t listed = blocks ? blocks->size() : 0;
    if (blocks) blocks->resize(listed + cells_series_);
    bool filled = fill(run.first ? &run : nullptr, blocks ? blocks->data() + listed : nullptr);
    // The run is made whole even when filling stops at a failed check: a
    // frame's buffers must lie back to back.
    if (run.first)
      for (uint32_t k = run.next - run.first; k < series_count_; k++)
        memory::run_series(run, std::max(series_[k] >> 2, 1u), UNITS[series_[k] & 3]);
    if (!filled || (run.first && run.at != run.end)) return false;
    // The records set their words (making a native or action allocates).
    // The word's value holds what it made: what making it appended to the
    // root block goes, as the records leave no cell there.
    uint32_t kept = memory::buffer(context::root.w2)->used() / sizeof(Cell);
    for (uint32_t i = 0; i < records_; i++) {
      uint32_t sym = records_at_[2 * i], e = records_at_[2 * i + 1];
      if (sym >= symbols_) return false;
      Cell value;
      if (!record_value(e, &value)) return false;
      Cell w = tables().global_word(TYPE_WORD, sym);
      Cell* held = stack::push(value);
      word::set(&w, held);
      stack::pop(1);
      Cell root = make_series(TYPE_BLOCK, context::root.w2);
      block::rs_truncate_at(&root, kept);
    }
    // The top-level values last, each appended to `into` (which may move).
    Cell made;
    const decoder d = tables();
    for (uint32_t i = 0; i < top_; i++) {
      if (!d.cell(entries_[i], &made)) return false;
      *alloc_tail_cell(into->w2) = made;
    }
    return true;
  }

 private:
  std::span<const uint32_t> form_;
  uint32_t symbols_ = 0, series_count_ = 0, entry_count_ = 0, full_count_ = 0, top_ = 0;
  uint32_t cells_series_ = 0, records_ = 0;
  const uint32_t* records_at_ = nullptr;
  const uint32_t* hashes_ = nullptr;
  const uint32_t* offsets_ = nullptr;
  const uint8_t* names_ = nullptr;
  uint32_t name_bytes_ = 0;
  const uint32_t* series_ = nullptr;
  const uint32_t* entries_ = nullptr;
  const uint32_t* full_ = nullptr;
  const uint8_t* text_ = nullptr;
  uint64_t text_bytes_ = 0;
  // Left uninitialised: each is written whole before it is read.
  std::unique_ptr<uint32_t[]> sym_ids_;
  // Each global word's symbol, and its index above.
  std::unique_ptr<uint64_t[]> words_;
  // The series' nodes when they are not one run (first_node_ 0).
  std::unique_ptr<node_t[]> nodes_;
  node_t first_node_ = 0;
  // The series' footprints in all, for the run.
  uint64_t run_bytes_ = 0;

  // The header's counts against the form's size, and the series' sizes
  // against the entries and the text.
  bool open() {
    if (form_.size() < HEADER_WORDS || form_[H_MAGIC] != MAGIC || form_[H_FORMAT] != FORMAT) return false;
    const uint32_t* h = form_.data();
    symbols_ = h[H_SYMBOLS];
    series_count_ = h[H_SERIES];
    entry_count_ = h[H_ENTRIES];
    full_count_ = h[H_FULL];
    top_ = h[H_TOP];
    records_ = h[H_RECORDS];
    uint64_t words = uint64_t(HEADER_WORDS) + 2 * uint64_t(symbols_) + h[H_NAME_WORDS] + series_count_ +
                     2 * uint64_t(records_) + entry_count_ + 4 * uint64_t(full_count_) + h[H_TEXT_WORDS];
    if (words != form_.size() || top_ > entry_count_) return false;
    const uint32_t* p = h + HEADER_WORDS;
    hashes_ = p;
    offsets_ = p + symbols_;
    p += 2 * size_t(symbols_);
    names_ = reinterpret_cast<const uint8_t*>(p);
    name_bytes_ = h[H_NAME_WORDS] * 4;
    p += h[H_NAME_WORDS];
    series_ = p;
    p += series_count_;
    records_at_ = p;
    p += 2 * size_t(records_);
    entries_ = p;
    p += entry_count_;
    full_ = p;
    p += 4 * size_t(full_count_);
    text_ = reinterpret_cast<const uint8_t*>(p);
    text_bytes_ = uint64_t(h[H_TEXT_WORDS]) * 4;
    uint64_t cells = top_, text = 0;
    for (uint32_t k = 0; k < series_count_; k++) {
      uint32_t count = series_[k] >> 2, kind = series_[k] & 3;
      if (kind == KIND_CELLS) {
        cells += count;
        cells_series_++;
      } else {
        text += uint64_t(count) << (kind - 1);
      }
      run_bytes_ += memory::series_footprint(std::max(count, 1u), UNITS[kind]);
    }
    // The text area is the series' bytes, padded to a whole word.
    return cells == entry_count_ && text <= text_bytes_ && text_bytes_ - text < 4;
  }

  // Every name lies in the names area, which ends with a NUL, and is not
  // empty; they are interned with the hashes the build stored.
  bool intern() {
    if (symbols_ && (name_bytes_ == 0 || names_[name_bytes_ - 1] != 0)) return false;
    sym_ids_.reset(new uint32_t[symbols_]);
    // In batches that stay on the stack.
    constexpr uint32_t BATCH = 128;
    hashtable::stable_name names[BATCH];
    for (uint32_t first = 0; first < symbols_; first += BATCH) {
      uint32_t count = std::min(BATCH, symbols_ - first);
      for (uint32_t k = 0; k < count; k++) {
        uint32_t offset = offsets_[first + k];
        if (offset >= name_bytes_ || names_[offset] == 0) return false;
        const uint8_t* name = names_ + offset;
        names[k] = {name, uint32_t(std::strlen(reinterpret_cast<const char*>(name))), hashes_[first + k]};
      }
      hashtable::intern_stable(symbol::text_index, names, count, sym_ids_.get() + first);
    }
    return true;
  }

  // The text series' bytes (code points checked), then the cells series'
  // cells, in series order; each buffer made first from `run` when there is
  // one. The cells series' nodes go to `block_list` when it is given.
  bool fill(memory::series_run* run, node_t* block_list) {
    const uint8_t* text = text_;
    const uint32_t* entry = entries_ + top_;
    const decoder d = tables();
    for (uint32_t k = 0; k < series_count_; k++) {
      uint32_t count = series_[k] >> 2, kind = series_[k] & 3;
      series_buffer* b =
          run ? memory::run_series(*run, std::max(count, 1u), UNITS[kind]) : memory::buffer(nodes_[k]);
      if (kind != KIND_CELLS) {
        uint32_t size = count << (kind - 1);
        if (kind == 3)
          for (uint32_t i = 0; i < count; i++) {
            uint32_t cp;
            std::memcpy(&cp, text + 4 * size_t(i), 4);
            if (cp > 0x10FFFF) return false;
          }
        std::memcpy(b->data(), text, size);
        b->tail = size;
        text += size;
        continue;
      }
      if (block_list) *block_list++ = b->node;
      Cell* out = cells_of(b);
      for (uint32_t i = 0; i < count; i++)
        if (!d.cell(entry[i], out + i)) [[unlikely]] return false;
      b->tail = count * uint32_t(sizeof(Cell));
      entry += count;
    }
    return true;
  }

  // What decoding an entry reads, copied out of the restorer so that the
  // cells it writes cannot be taken to change it.
  struct decoder {
    const uint64_t* words;
    const node_t* nodes;  // null: the nodes are a run from first_node
    node_t first_node;
    node_t global;  // the global context
    const uint32_t* series;
    const uint32_t* full;
    uint32_t symbols, series_count, full_count;

    node_t node(uint32_t index) const { return nodes ? nodes[index] : first_node + index; }
    Cell global_word(uint32_t header, uint32_t number) const {
      uint64_t w = words[number];
      return Cell{header, global, uint32_t(w), uint32_t(w >> 32)};
    }

    // A series' cell: the series exists and is of the kind the type holds.
    bool series_cell(uint32_t header, uint32_t head, uint32_t index, Cell* out) const {
      if (index >= series_count) return false;
      uint32_t count = series[index] >> 2, kind = series[index] & 3;
      uint32_t type = header & TYPE_MASK;
      bool cells = class_of(type) == CELLS_CLASS;
      if (cells != (kind == KIND_CELLS) || (type == TYPE_BINARY && kind != 1) || head > count) return false;
      *out = Cell{header, head, node(index), 0};
      return true;
    }

    [[gnu::always_inline]] bool cell(uint32_t e, Cell* out) const {
      uint32_t header = e & E_HEADER;
      uint32_t number = e >> E_SHIFT & (E_LIMIT - 1);
      switch (e & 0xFF) {
        case TYPE_WORD:
        case TYPE_SET_WORD:
        case TYPE_LIT_WORD:
        case TYPE_GET_WORD:
        case TYPE_REFINEMENT:
        case TYPE_ISSUE:
          if (number >= symbols) return false;
          *out = global_word(header, number);
          return true;
        case TYPE_BLOCK:
        case TYPE_PAREN:
        case TYPE_PATH:
        case TYPE_LIT_PATH:
        case TYPE_SET_PATH:
        case TYPE_GET_PATH:
          if (number >= series_count || (series[number] & 3) != KIND_CELLS) return false;
          *out = Cell{header, 0, node(number), 0};
          return true;
        case TYPE_STRING:
        case TYPE_FILE:
        case TYPE_URL:
        case TYPE_TAG:
        case TYPE_EMAIL:
        case TYPE_REF:
          if (number >= series_count || (series[number] & 3) == KIND_CELLS) return false;
          *out = Cell{header, 0, node(number), 0};
          return true;
        case TYPE_INTEGER:
          // The number's 22 bits, sign-extended.
          *out = Cell{header, 0, uint32_t(int32_t(e << (32 - E_SHIFT - E_BITS)) >> (32 - E_BITS)), 0};
          return true;
        case TYPE_CHAR:
          if (number > 0x10FFFF) return false;
          *out = Cell{header, 0, number, 0};
          return true;
        default:
          return other(e, out);
      }
    }

    // binary! and full cells.
    [[gnu::noinline]] bool other(uint32_t e, Cell* out) const {
      uint32_t number = e >> E_SHIFT & (E_LIMIT - 1);
      if ((e & ~(E_HEADER | (E_LIMIT - 1) << E_SHIFT)) == 0 && (e & 0xFF) == TYPE_BINARY)
        return series_cell(e & E_HEADER, 0, number, out);
      if ((e & 0xFF) != E_FULL || (e & E_NEW_LINE) || number >= full_count) return false;
      const uint32_t* f = full + 4 * size_t(number);
      uint32_t header = f[0];
      switch (class_of(header & TYPE_MASK)) {
        case WORD_CLASS:
          if (f[2] >= symbols) return false;
          *out = global_word(header, f[2]);
          return true;
        case CELLS_CLASS:
        case TEXT_CLASS: return series_cell(header, f[1], f[2], out);
        case INTEGER_CLASS:
        case CHAR_CLASS:
        case PLAIN_CLASS:
          if ((header & TYPE_MASK) == TYPE_CHAR && f[2] > 0x10FFFF) return false;
          *out = Cell{f[0], f[1], f[2], f[3]};
          return true;
        default: return false;
      }
    }
  };

  decoder tables() const {
    return {words_.get(), nodes_.get(), first_node_, context::global_node,
            series_, full_, symbols_, series_count_, full_count_};
  }

  // A record's value: a native! or action! is made from its position in
  // the registry and its spec.
  bool record_value(uint32_t e, Cell* out) const {
    const decoder d = tables();
    uint32_t number = e >> E_SHIFT & (E_LIMIT - 1);
    if ((e & 0xFF) != E_FULL || number >= full_count_) return d.cell(e, out);
    const uint32_t* f = full_ + 4 * size_t(number);
    uint32_t type = f[0];
    if (type != TYPE_NATIVE && type != TYPE_ACTION) return d.cell(e, out);
    uint32_t position = f[1], limit = type == TYPE_NATIVE ? natives::CAPACITY : uint32_t(ACTION_COUNT);
    Cell spec;
    if (position < 1 || position > limit || !d.series_cell(TYPE_BLOCK, 0, f[2], &spec)) return false;
    *out = native::make_registered(type, position, &spec);
    return true;
  }
};

}  // namespace

bool restore_cells(std::span<const uint32_t> form, Cell* into, std::vector<node_t>* blocks) {
  // The collector stays off while the series are unreachable, and comes
  // back as it was.
  bool was = collector::active;
  collector::active = false;
  restorer r(form);
  bool ok = r.run(into, blocks);
  collector::active = was;
  return ok;
}

}  // namespace kez::boot
