// simple-io/request-http over libcurl's easy interface.
//
// A request is three steps that never overlap: the method, URL, headers and
// body are copied out of their values into a `request`; the transfer fills
// a `reply`; the reply becomes values. The URL is sent in its molded form,
// percent-encoded where its characters stand outside the URL syntax, which
// the client requires.
//
// The server is not trusted. Its header and trailer lines together have a
// byte limit, names are looked up by hash, and a body's buffer grows with
// what has arrived, never on the word of a Content-Length. Nothing raised
// inside a callback crosses the client library: the callback keeps the
// failure and makes the library stop, and the failure is raised once the
// request is cleaned up. Every failure carries its reason, for the error.
#include "services/http.h"

// The library is reached through the table below, never by its symbols.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "evaluator/actions.h"
#include "evaluator/stack.h"
#include "foundation/library.h"
#include "foundation/memory.h"
#include "services/files.h"
#include "services/lexer.h"
#include "types/binary.h"
#include "types/map.h"
#include "values/block.h"
#include "values/string.h"
#include "values/symbol.h"
#include "values/word.h"

namespace kez::simple_io {

namespace {

constexpr long CONNECT_TIMEOUT_SECONDS = 60;
constexpr long MAX_REDIRECTS = 10;
// The slowest transfer kept: one that moves fewer than MIN_RATE bytes a
// second on average over a window of RATE_WINDOW_SECONDS is given up, far
// below any real link. KEZ_HTTP_RATE_WINDOW (seconds) shortens the window
// for the tests of this rule.
constexpr uint64_t MIN_RATE = 100;
constexpr long RATE_WINDOW_SECONDS = 60;
// The bytes of one reply's header and trailer lines together.
constexpr size_t MAX_HEADER_BYTES = 256 * 1024;
// The client's receive buffer: large bodies arrive in fewer, larger pieces.
constexpr long RECEIVE_BUFFER = 512 * 1024;
// The most of an announced length that is reserved before it arrives.
constexpr uint64_t FIRST_RESERVATION = 4 << 20;

// The headers sent when the caller gives none.
constexpr const char* DEFAULT_HEADERS[] = {
    "Content-Type: application/x-www-form-urlencoded",
    "Accept-Charset: UTF-8",
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64)",
};

enum class verb { get, head, post, other };

struct request {
  verb kind = verb::get;
  std::string method;  // the method's text, for `other`
  std::string url;
  std::vector<std::string> headers;
  bool has_body = false;
  std::string body;
};

struct header_field {
  std::string name;
  std::vector<std::string> values;
};

struct reply {
  long status = 0;
  std::vector<header_field> headers;  // the final reply's, in order of first sight
  std::unordered_map<std::string, size_t> index;  // lower-case name -> its field
  header_field* last = nullptr;  // the field of the last line (for continuations)
  size_t header_bytes = 0;       // of the current reply, trailers included
  int64_t announced = -1;        // its Content-Length, when it gave one
  std::vector<uint8_t> body;
  // A binary! on the value stack that takes the body as it arrives, saving
  // the copy out of `body` (nullptr: the body goes to `body`).
  Cell* into = nullptr;
  // Why a callback ended the transfer, or what it caught being raised (to
  // raise again once the request is cleaned up).
  const char* failure = nullptr;
  std::exception_ptr raised;
  // The rate rule's window: when it began and the bytes moved before it.
  std::chrono::steady_clock::time_point window_start{};
  uint64_t window_base = 0;
  uint64_t moved = 0;  // header and body bytes received so far
};

// A callback's way of ending the transfer: the reason is kept and the
// library told to stop (it takes a count other than the one given).
size_t stop(reply* r, const char* reason) {
  if (!r->failure) r->failure = reason;
  return 0;
}

// A value's formed text as UTF-8.
std::string formed(const Cell* value) {
  Cell* saved = stack::top;
  Cell* held = stack::push(*value);
  Cell* out = string::push_new(16);
  actions::form(held, out, 0x7FFFFFFF);
  std::string text = string::to_utf8(out);
  stack::top = saved;
  return text;
}

std::string text_of(const Cell* value) {
  return string::is_string_type(TYPE_OF(value)) ? string::to_utf8(value) : formed(value);
}

// A header name: a word of any kind gives its spelling, anything else its
// formed text.
std::string header_name(const Cell* name) {
  if (word::is_word_type(TYPE_OF(name))) return symbol::to_cstr(name->w2);
  return formed(name);
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

request describe(uint32_t method, const Cell* url, const Cell* headers, const Cell* body) {
  request r;
  std::string name = symbol::to_cstr(symbol::resolve(method));
  std::string key = lower(name);
  if (key == "get") r.kind = verb::get;
  else if (key == "head") r.kind = verb::head;
  else if (key == "post") r.kind = verb::post;
  else r.kind = verb::other, r.method = upper(name);
  {
    Cell* saved = stack::top;
    Cell* held = stack::push(*url);
    Cell* out = string::push_new(64);
    actions::mold(held, out, false, false, false, 0x7FFFFFFF, 0);
    r.url = string::to_utf8(out);
    stack::top = saved;
  }
  if (headers) {
    Cell* list = stack::push(*headers);
    int32_t n = block::rs_length(list);
    for (int32_t i = 0; i + 1 < n; i += 2) {
      Cell name_cell = block::rs_head(list)[i];
      Cell value_cell = block::rs_head(list)[i + 1];
      std::string line = header_name(&name_cell);
      line += ": ";
      line += text_of(&value_cell);
      r.headers.push_back(std::move(line));
    }
    stack::pop(1);
  } else {
    for (const char* h : DEFAULT_HEADERS) r.headers.emplace_back(h);
  }
  if (body && r.kind != verb::get && r.kind != verb::head) {
    r.has_body = true;
    if (TYPE_OF(body) == TYPE_BINARY) {
      Cell b = *body;
      const uint8_t* p = binary::rs_head(&b);
      r.body.assign(reinterpret_cast<const char*>(p), binary::rs_length(&b));
    } else {
      r.body = text_of(body);
    }
  }
  return r;
}

// The capacity to give a body's buffer that holds `capacity` bytes and must
// hold `needed`: double, but no more than the announced length while that
// is still ahead, and no more than a modest first reservation before
// anything has come (an announced length is a claim, not data).
uint64_t next_capacity(uint64_t capacity, uint64_t needed, int64_t announced) {
  uint64_t grown = std::max(capacity * 2, needed);
  if (announced >= 0 && uint64_t(announced) >= needed) {
    uint64_t ahead = uint64_t(announced);
    grown = std::min(grown, ahead);
    if (capacity < FIRST_RESERVATION) grown = std::max(grown, std::min(ahead, FIRST_RESERVATION));
  }
  return grown;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<reply*>(user);
  size_t n = size * count;
  r->moved += n;
  try {
    if (r->into) {
      series_buffer* b = memory::buffer(r->into->w2);
      uint64_t needed = uint64_t(b->used()) + n;
      if (needed > MAX_SERIES_SIZE) return stop(r, "reply too large");
      if (b->tail + n > b->size)
        b = memory::expand_series(b, next_capacity(b->size, needed, r->announced));
      std::memcpy(b->tail_ptr(), data, n);
      b->tail += uint32_t(n);
    } else {
      uint64_t needed = r->body.size() + n;
      if (needed > MAX_SERIES_SIZE) return stop(r, "reply too large");
      if (needed > r->body.capacity())
        r->body.reserve(next_capacity(r->body.capacity(), needed, r->announced));
      r->body.insert(r->body.end(), data, data + n);
    }
  } catch (...) {
    // Out of memory, as a language error or the C++ one.
    r->raised = std::current_exception();
    return 0;
  }
  return n;
}

// The characters of an HTTP token (a header name).
constexpr bool is_token_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}

// One field line of a reply (or of its trailers): "name: value", the name
// a token, the blanks around the value dropped. A line that begins with a
// blank continues the value above it. Returns why the line makes the reply
// malformed, or null.
const char* on_field(reply* r, std::string_view line) {
  constexpr const char* BAD_LINE = "malformed reply: bad header line";
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  auto trimmed = [&](std::string_view v) {
    while (!v.empty() && blank(v.front())) v.remove_prefix(1);
    while (!v.empty() && blank(v.back())) v.remove_suffix(1);
    return v;
  };
  if (blank(line.front())) {
    if (!r->last) return BAD_LINE;
    std::string& value = r->last->values.back();
    value += ' ';
    value += trimmed(line);
    return nullptr;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return BAD_LINE;
  std::string_view name = line.substr(0, colon);
  for (unsigned char c : name)
    if (!is_token_char(c)) return BAD_LINE;
  std::string_view value = trimmed(line.substr(colon + 1));
  std::string key = lower(name);
  if (key == "content-length") {
    uint64_t n = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
        n > uint64_t(INT64_MAX))
      return "malformed reply: bad Content-Length";
    if (r->announced >= 0 && uint64_t(r->announced) != n)
      return "malformed reply: conflicting Content-Length";
    r->announced = int64_t(n);
  }
  auto [at, fresh] = r->index.try_emplace(std::move(key), r->headers.size());
  if (fresh) r->headers.push_back({std::string(name), {}});
  r->last = &r->headers[at->second];
  r->last->values.emplace_back(value);
  return nullptr;
}

// One header line of a reply, as the library passes them: whole lines with
// their line end. A status line starts a reply of its own (after a
// redirect, or an interim 100), whose headers replace those seen so far;
// an empty line ends the headers or the trailers.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<reply*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  r->moved += n;
  try {
    if (line.starts_with("HTTP/")) {
      r->headers.clear();
      r->index.clear();
      r->last = nullptr;
      r->header_bytes = 0;
      r->announced = -1;
    }
    r->header_bytes += n;
    if (r->header_bytes > MAX_HEADER_BYTES) return stop(r, "reply headers too large");
    if (line.starts_with("HTTP/")) return n;
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) return n;
    if (const char* bad = on_field(r, line)) return stop(r, bad);
    return n;
  } catch (...) {
    r->raised = std::current_exception();
    return 0;
  }
}

// The rate rule, checked as the transfer goes (the library calls this
// about once a second even when nothing arrives).
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
  static const long window = [] {
    const char* given = std::getenv("KEZ_HTTP_RATE_WINDOW");
    long seconds = given ? std::atol(given) : 0;
    return seconds > 0 ? seconds : RATE_WINDOW_SECONDS;
  }();
  auto* r = static_cast<reply*>(user);
  auto now = std::chrono::steady_clock::now();
  uint64_t total = r->moved + uint64_t(sent);
  if (r->window_start == std::chrono::steady_clock::time_point{}) r->window_start = now;
  if (now - r->window_start < std::chrono::seconds(window)) return 0;
  if (total - r->window_base < MIN_RATE * uint64_t(window)) {
    // A server that never answered is not slow but silent.
    stop(r, total ? "transfer too slow" : "timeout");
    return 1;
  }
  r->window_start = now;
  r->window_base = total;
  return 0;
}

// The client library is opened on the first transfer rather than linked:
// it brings some forty libraries of its own (TLS, Kerberos, LDAP and more),
// and loading and relocating them at every start of kez cost more than the
// rest of start-up together. Without it (or with one that lacks these
// functions) every transfer fails, saying so.
#define CURL_FUNCTIONS(X)                                                                 \
  X(curl_global_init) X(curl_easy_init) X(curl_easy_setopt) X(curl_easy_perform)            \
  X(curl_easy_getinfo) X(curl_easy_cleanup) X(curl_slist_append) X(curl_slist_free_all)     \
  X(curl_easy_strerror)
struct curl_api {
  CURL_FUNCTIONS(KEZ_LIBRARY_MEMBER)
};

constexpr const char* CURL_LIBRARY = "libcurl.so.4";

// Why the library cannot be used, once the first transfer tried it.
std::string library_failure;

const curl_api* open_curl() {
  static curl_api api;
  void* lib = library::open(CURL_LIBRARY);
  if (!lib) {
    library_failure = std::string("HTTP library missing: ") + CURL_LIBRARY;
    return nullptr;
  }
  bool found = lib CURL_FUNCTIONS(KEZ_LIBRARY_BIND);
  if (!found || api.curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    library_failure = std::string("HTTP library unusable: ") + CURL_LIBRARY;
    return nullptr;
  }
  return &api;
}

// The table, or null when the library cannot be used.
const curl_api* lib_curl() {
  static const curl_api* api = open_curl();
  return api;
}

struct curl_deleter {
  void operator()(CURL* c) const { lib_curl()->curl_easy_cleanup(c); }
};
struct slist_deleter {
  void operator()(curl_slist* l) const { lib_curl()->curl_slist_free_all(l); }
};

using header_list = std::unique_ptr<curl_slist, slist_deleter>;

// Appends a line to the header list; false when there is no room.
bool add_header(header_list& list, const char* line) {
  curl_slist* grown = lib_curl()->curl_slist_append(list.get(), line);
  if (!grown) return false;
  list.release();
  list.reset(grown);
  return true;
}

// The reason of a failed transfer, in the user's terms: what went wrong,
// not which step of the library noticed it.
std::string failure_reason(CURLcode code, const char* detail, long os_error) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return "host unknown";
    case CURLE_COULDNT_RESOLVE_PROXY: return "proxy unknown";
    case CURLE_COULDNT_CONNECT:
      if (os_error == ECONNREFUSED) return "connection refused";
      if (os_error == ENETUNREACH || os_error == EHOSTUNREACH) return "host unreachable";
      return "cannot reach the host";
    case CURLE_OPERATION_TIMEDOUT: return "timeout";
    case CURLE_PEER_FAILED_VERIFICATION: {
      // The library names the certificate's fault after this prefix.
      std::string_view why = detail;
      constexpr std::string_view PREFIX = "SSL certificate problem: ";
      if (why.starts_with(PREFIX))
        return "certificate untrusted: " + std::string(why.substr(PREFIX.size()));
      return "certificate untrusted";
    }
    case CURLE_SSL_CONNECT_ERROR: return "secure connection failed";
    case CURLE_PARTIAL_FILE: return "truncated reply";
    case CURLE_GOT_NOTHING: return "empty reply";
    case CURLE_RECV_ERROR: return "connection lost";
    case CURLE_SEND_ERROR: return "connection lost while sending";
    case CURLE_TOO_MANY_REDIRECTS: return "too many redirects";
    // The library also answers a header line it cannot place (a folded
    // line with nothing to continue) as a bad argument.
    case CURLE_WEIRD_SERVER_REPLY: case CURLE_HTTP2: case CURLE_HTTP2_STREAM:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return "malformed reply";
    case CURLE_UNSUPPORTED_PROTOCOL: return "unsupported protocol";
    case CURLE_URL_MALFORMAT: return "malformed URL";
    case CURLE_OUT_OF_MEMORY: return "out of memory";
    default: return *detail ? detail : lib_curl()->curl_easy_strerror(code);
  }
}

// Runs the transfer; false, with the reason, when it could not be made or
// did not complete. An error raised in a callback is left in `r.raised`.
bool transfer(const request& q, reply& r, std::string& reason) {
  const curl_api* lib = lib_curl();
  if (!lib) {
    reason = library_failure;
    return false;
  }
  reason = "out of memory";  // what the library's own set-up fails of
  // The library keeps the error text and the header list until cleaned up.
  char detail[CURL_ERROR_SIZE] = "";
  header_list list;
  std::unique_ptr<CURL, curl_deleter> curl(lib->curl_easy_init());
  if (!curl) return false;
  CURL* c = curl.get();
  for (const std::string& h : q.headers)
    if (!add_header(list, h.c_str())) return false;
  // Headers of the client's own that the caller did not ask for are
  // removed (a name with nothing after its colon): it would announce a
  // large body and wait for the server's go-ahead, and it would label a
  // body as form data.
  auto given = [&](std::string_view name) {
    for (const std::string& h : q.headers)
      if (h.size() > name.size() && h[name.size()] == ':' && same_name(h.substr(0, name.size()), name))
        return true;
    return false;
  };
  for (const char* name : {"Expect", "Content-Type"}) {
    if (given(name)) continue;
    if (!add_header(list, (std::string(name) + ":").c_str())) return false;
  }
  lib->curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  CURLcode code = lib->curl_easy_setopt(c, CURLOPT_URL, q.url.c_str());
  lib->curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  lib->curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  lib->curl_easy_setopt(c, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  lib->curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_SECONDS);
  lib->curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  lib->curl_easy_setopt(c, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER);
  lib->curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  lib->curl_easy_setopt(c, CURLOPT_WRITEDATA, &r);
  lib->curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  lib->curl_easy_setopt(c, CURLOPT_HEADERDATA, &r);
  lib->curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  lib->curl_easy_setopt(c, CURLOPT_XFERINFODATA, &r);
  lib->curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  switch (q.kind) {
    case verb::get: lib->curl_easy_setopt(c, CURLOPT_HTTPGET, 1L); break;
    case verb::head: lib->curl_easy_setopt(c, CURLOPT_NOBODY, 1L); break;
    case verb::post: lib->curl_easy_setopt(c, CURLOPT_POST, 1L); break;
    case verb::other: lib->curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, q.method.c_str()); break;
  }
  // POST always sends a body, empty when there is none; another method
  // sends one only when it has one.
  if (q.kind == verb::post || q.has_body) {
    lib->curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(q.body.size()));
    lib->curl_easy_setopt(c, CURLOPT_POSTFIELDS, q.body.data());
  }
  if (code == CURLE_OK) code = lib->curl_easy_perform(c);
  if (code == CURLE_OK) code = lib->curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  if (code == CURLE_OK) return true;
  if (r.failure) {
    reason = r.failure;
  } else {
    long os_error = 0;
    lib->curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_error);
    reason = failure_reason(code, detail, os_error);
  }
  return false;
}

// Whether the text loads as one word! of the same spelling. Checked first
// without building anything, which reports bad syntax instead of raising.
bool loads_as_word(const std::string& name) {
  const auto* text = reinterpret_cast<const uint8_t*>(name.data());
  auto size = uint32_t(name.size());
  Cell* saved = stack::top;
  Cell* scanned = stack::push_unset();
  lexer::scan_options check;
  check.one = true;
  check.not_scan = false;
  uint32_t consumed = 0;
  bool word = lexer::scan_buffer(scanned, text, size, check, &consumed) == TYPE_WORD &&
              consumed == size;
  if (word) {
    Cell* block = lexer::scan_utf8(name.data(), size);
    word = block::rs_length(block) == 1 && TYPE_OF(block::rs_head(block)) == TYPE_WORD &&
           name == symbol::to_cstr(block::rs_head(block)->w2);
  }
  stack::top = saved;
  return word;
}

// A header name as a map key: a word when its text loads back as that
// word, else (a token such as "12" or "#a", which would load as a number
// or an issue) a string, so that the map's mold loads back as it was.
void append_key(const std::string& name, Cell* pairs) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  bool plain = !name.empty() && letter(name[0]);
  for (char c : name) plain = plain && (letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_');
  if (plain || loads_as_word(name)) {
    Cell key = word::make(TYPE_WORD, 0, symbol::make(name.c_str()), 0);
    block::rs_append(pairs, &key);
  } else {
    string::load_in(name, pairs);
  }
}

// A header value as a string!: the bytes a server sent are not trusted to
// be UTF-8, and none of them may fail the read (each invalid one is
// U+FFFD).
void append_value(const std::string& value, Cell* block) {
  Cell* s = string::push_new(uint32_t(value.size()));
  string::append_utf8(s, value);
  block::rs_append(block, s);
  stack::pop(1);
}

// The reply's headers as a map!: each name a key; a name seen more than
// once holds a block of its values in order.
Cell* push_header_map(const reply& r) {
  Cell* pairs = block::push_only(int32_t(r.headers.size() * 2));
  for (const header_field& f : r.headers) {
    append_key(f.name, pairs);
    if (f.values.size() == 1) {
      append_value(f.values[0], pairs);
      continue;
    }
    Cell* values = block::push_only(int32_t(f.values.size()));
    for (const std::string& v : f.values) append_value(v, values);
    block::rs_append(pairs, values);
    stack::pop(1);
  }
  Cell* map = stack::push_unset();
  map::make_at(map, pairs, uint32_t(r.headers.size()));
  *pairs = *map;
  stack::pop(1);
  return pairs;
}

}  // namespace

Cell* request_http(Cell* out, uint32_t method, const Cell* url, const Cell* headers,
                   const Cell* body, bool binary, bool lines, bool info, std::string& reason) {
  request q = describe(method, url, headers, body);
  reply r;
  Cell* saved = stack::top;
  Cell* result = stack::push_unset();
  if (binary) r.into = binary::make_at(result, 0);
  bool done = transfer(q, r, reason);
  // The request is cleaned up: what a callback caught is raised now.
  if (r.raised) std::rethrow_exception(r.raised);
  if (!done) {
    stack::top = saved;
    *out = none_value;
    return out;
  }
  if (binary) {
    // `into` holds the body.
  } else if (lines) simple_io::lines(result, r.body.data(), r.body.size());
  else string::load_at(reinterpret_cast<const char*>(r.body.data()), uint32_t(r.body.size()), result);
  if (info) {
    Cell* map = push_header_map(r);
    Cell* block = block::push_only(3);
    Cell status = make_integer(int32_t(r.status));
    block::rs_append(block, &status);
    block::rs_append(block, map);
    block::rs_append(block, result);
    *result = *block;
  }
  *out = *result;
  stack::top = saved;
  return out;
}

}  // namespace kez::simple_io
