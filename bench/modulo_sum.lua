-- Sums i mod 7 plus i mod 5 over five million steps.
local s = 0
for i = 1, 5000000 do
  s = s + i % 7 + math.fmod(i, 5)
end
print(s)
