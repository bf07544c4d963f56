// The compiled halves of the JSON decoder and encoder: `load-json` and
// `to-json` done in one pass each, giving exactly the values their Kez
// bodies give.
//
// Each either gives the value or declines, having changed nothing anyone
// can see, and then the Kez body runs as ever.
// They decline on anything the Kez body would answer with an error (raised
// or returned), and on what they leave to it (rare shapes named in each
// file), so every error, with its message and `*** Where:` line, is the Kez
// body's own.
#pragma once

#include "values/cell.h"

namespace kez::json {

// The value of the JSON text of the string! `input` (from its head), as
// `load-json` makes it, into `out`; false to decline.
bool decode(const Cell* input, Cell* out);

// The JSON text of `value`, as `to-json` writes it, into `out`: compact
// when `indent` is none!, else indented by that string! a level, and only
// in ASCII with `ascii`; false to decline.
bool encode(const Cell* value, const Cell* indent, bool ascii, Cell* out);

}  // namespace kez::json
