-- Encodes the value of the JSON document of bench/json_document.data.py
-- (5 MB of nested objects, escapes and non-ASCII text) with dkjson (pure
-- Lua), three times, after decoding it once.
local json = require("dkjson")
local f = assert(io.open(os.getenv("KEZ_BENCH_JSON"), "rb"))
local data = json.decode(f:read("a"))
f:close()
local text
for _ = 1, 3 do text = json.encode(data) end
print(#text)
