-- Peer of sort_compare.kez: 200,000 tables sorted by a field, then by two,
-- with comparator functions.
math.randomseed(1)
local b = {}
for i = 1, 200000 do b[i] = {x = math.random(1000), y = i} end
table.sort(b, function(a, c) return a.x < c.x end)
table.sort(b, function(a, c)
  if a.x == c.x then return a.y > c.y end
  return a.x > c.x
end)
print(b[1].x, b[1].y)
