// The boot pool: the boot library packed at build time, embedded in the
// binary and restored at start-up instead of lexing the sources.
//
// The pool is in the cell form (pool_cells.h). It holds a set-word record
// for every datatype, native and action word (the `make native!` and `make
// action!` statements of the sources become these records and leave the
// sources), then for each embedded source, in phase order, its file name
// and its loaded block (header included, the head past it). Restoring it
// yields the blocks the lexer gives, new-line markers included.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "values/cell.h"

namespace kez::boot {

struct boot_source {
  const char* name;
  const char* text;
};

// The sources the build embeds, in phase order (boot.cpp).
std::span<const boot_source> embedded_sources();
// Loads a source with the lexer, its head past the header: pushed on the
// value stack (boot.cpp).
Cell* load_source(const boot_source& source);

// The pool as the build step packs it.
struct packed_pool {
  std::vector<uint32_t> cells;
  // Why the sources could not be packed (a value the cell form does not
  // hold); empty when they were.
  std::string problem;
};
// Packs the embedded sources into the pool (the build step).
packed_pool build_pool();
// The pool the build embedded; empty in the program that builds it.
std::span<const uint32_t> embedded_pool_cells();
// Restores a pool into the root block as start-up does and answers the
// index of its first cell: name and block pairs from there to the block's
// end; its blocks become kezbin::pool_blocks. A corrupt pool ends the
// process with a message.
uint32_t restore_pool(std::span<const uint32_t> cells);
// The image of the routine specs the build embedded beside the pool
// (routines.h: record_routine_specs); empty in the program that builds it.
std::span<const uint8_t> embedded_routine_specs();
// The hashes of the names of that image's symbol table.
std::span<const uint32_t> embedded_routine_spec_hashes();
// Where the boot statements made once lie in the restored pool
// (function::mark_once_paths): the build restores the pool and scans it as
// start-up would, so that start-up only follows these paths.
std::vector<uint32_t> once_paths(const packed_pool& pool);
// Those paths as the build embedded them beside the pool.
std::span<const uint32_t> embedded_once_paths();
// The build step, after once_paths: evaluates the library's sources from
// the pool once_paths restored (the console's excepted) and answers what the
// walks that bind the pool's function bodies changed
// (context::record_body_binds); none when the evaluation fails.
std::vector<uint32_t> body_binds();
// Those records as the build embedded them beside the pool.
std::span<const uint32_t> embedded_body_binds();
// Evaluates the sources the pool restored into the root block from `first`
// (name and block pairs), in order; without the console's (the 9x group)
// unless `with_console` (boot.cpp).
void run_pool_sources(uint32_t first, bool with_console);
// True when start-up restores the pool rather than lexing the sources.
bool boot_from_pool();
// Restores the embedded pool into the root block (restore_pool).
uint32_t load_pool();

}  // namespace kez::boot
