// Method words and digests.
//
// The digest algorithms are fetched once per library context and kept; a
// failed fetch is not kept, so a later call tries again. Updates are fed in
// pieces of at most 1 GB, well within what the library's length type holds.
#include "services/digest.h"

#include <openssl/evp.h>

#include <cstring>

#include "foundation/output.h"
#include "foundation/raise.h"
#include "values/error_ids.h"
#include "values/symbol.h"
#include "values/word.h"

namespace kez::crypto {

namespace {

struct method_entry {
  const char* name;
  const char* algorithm;  // the library's name; nullptr for our own sums
  uint32_t size;
};

// The row number is the method code: method_of returns it and the other functions index by it, so
// rows must stay in the order of the enum in digest.h. For example, "sha256" is row 4, the value
// of SHA256.
constexpr method_entry METHODS[] = {
    {"tcp", nullptr, 0},          {"crc32", nullptr, 0},      {"md5", "MD5", 16},
    {"sha1", "SHA1", 20},         {"sha256", "SHA256", 32},   {"sha384", "SHA384", 48},
    {"sha512", "SHA512", 64},     {"adler32", nullptr, 0},    {"hash", nullptr, 0},
};
constexpr int32_t METHOD_COUNT = int32_t(sizeof METHODS / sizeof METHODS[0]);

uint32_t symbols[METHOD_COUNT];  // canonical symbol ids, 0 before init

OSSL_LIB_CTX* library_context = nullptr;
// Each non-null slot owns one reference, given back in use_library_context; callers of algorithm()
// borrow the pointer and must not free it.
EVP_MD* fetched[METHOD_COUNT];

constexpr uint64_t PIECE = uint64_t(1) << 30;

// The code indexes the table unchecked, so it must be a valid method code, 0 to 8.
[[noreturn]] void not_here(int32_t code) {
  Cell w = word::make_global(symbol::make(METHODS[code].name));
  fire(err::INTERNAL, err::internal::NOT_HERE, &w);
}

const EVP_MD* algorithm(int32_t code) {
  if (!fetched[code])
    fetched[code] = EVP_MD_fetch(library_context, METHODS[code].algorithm, nullptr);
  if (!fetched[code]) not_here(code);
  return fetched[code];
}

}  // namespace

void init_methods() {
  for (int32_t i = 0; i < METHOD_COUNT; i++) symbols[i] = symbol::resolve(symbol::make(METHODS[i].name));
}

int32_t method_of(uint32_t sym) {
  // Slot 0 doubles as the "symbols made" flag, so the first lookup fills the table if nothing did
  // before.
  if (!symbols[0]) init_methods();
  uint32_t canonical = symbol::resolve(sym);
  for (int32_t i = 0; i < METHOD_COUNT; i++)
    if (symbols[i] == canonical) return i;
  return -1;
}

const char* method_name(int32_t code) { return METHODS[code].name; }

uint32_t digest_size(int32_t code) {
  return code >= 0 && code < METHOD_COUNT ? METHODS[code].size : 0;
}

uint32_t block_size(int32_t code) { return code == SHA384 || code == SHA512 ? 128 : 64; }

void digest_context::release::operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }

digest_context::digest_context(int32_t c) : code(c), ctx(EVP_MD_CTX_new()) {
  if (!ctx) not_here(code);
  restart();
}

void digest_context::restart() {
  if (EVP_DigestInit_ex(ctx.get(), algorithm(code), nullptr) != 1) not_here(code);
}

// The loop tests at its end, so an empty input still makes one update of 0 bytes. With 2.5 GiB,
// the pieces are 1, 1 and 0.5 GiB.
void digest_context::update(const uint8_t* data, uint64_t length) {
  do {
    uint64_t n = length < PIECE ? length : PIECE;
    if (EVP_DigestUpdate(ctx.get(), data, size_t(n)) != 1) not_here(code);
    data += n;
    length -= n;
  } while (length > 0);
}

// The library writes into a local buffer first, so `out` is touched only once the call has
// succeeded and the length matches the table. After this, restart() must come before further
// updates.
void digest_context::finish(uint8_t* out) {
  unsigned int n = 0;
  uint8_t md[EVP_MAX_MD_SIZE];
  if (EVP_DigestFinal_ex(ctx.get(), md, &n) != 1 || n != digest_size(code)) not_here(code);
  std::memcpy(out, md, n);
}

void digest(const uint8_t* data, uint64_t length, int32_t code, uint8_t* out) {
  digest_context d(code);
  d.update(data, length);
  d.finish(out);
}

int32_t hash_not_implemented(const uint8_t*, uint64_t, int32_t) {
  static constexpr char MESSAGE[] = "** /hash support not yet implemented; algorithm TBD.";
  output::write_latin1_line(MESSAGE, sizeof MESSAGE - 1);
  return 0;
}

void use_library_context(OSSL_LIB_CTX* ctx) {
  // Cached algorithms belong to the old context; emptying the slots makes the next use fetch from
  // the new one.
  for (EVP_MD*& md : fetched) {
    if (md) EVP_MD_free(md);
    md = nullptr;
  }
  library_context = ctx;
}

}  // namespace kez::crypto
