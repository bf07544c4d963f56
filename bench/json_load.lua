-- Decodes the JSON document of bench/json_document.data.py (5 MB of nested
-- objects, escapes and non-ASCII text) with dkjson (pure Lua), three times.
local json = require("dkjson")
local f = assert(io.open(os.getenv("KEZ_BENCH_JSON"), "rb"))
local text = f:read("a")
f:close()
local data
for _ = 1, 3 do data = json.decode(text) end
print(#data.records)
