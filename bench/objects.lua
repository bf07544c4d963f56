-- Peer of objects.kez: a million tables sharing a metatable, each of three
-- fields, made, two fields read, one written; the time of each step.
local N = 1000000

local Item = {}
Item.__index = Item
function Item.new(x, y) return setmetatable({x = x, y = y, label = false}, Item) end

local function step(name, code)
  local t = os.clock()
  code()
  print(string.format('%-6s %.1f ms', name, (os.clock() - t) * 1000))
end

local items = {}
local total = 0
step('make', function() for i = 1, N do items[#items + 1] = Item.new(i, i + 1) end end)
step('read', function() for _, o in ipairs(items) do total = total + o.x - o.y end end)
step('write', function() for _, o in ipairs(items) do o.label = o.x end end)
print(total)
