-- The longest Collatz chain below 60,000: a function with a while loop, a
-- conditional and integer arithmetic.
local function steps(n)
  local k = 0
  while n ~= 1 do
    if n % 2 == 0 then n = n // 2 else n = 3 * n + 1 end
    k = k + 1
  end
  return k
end

local best = 0
for i = 1, 60000 do
  local s = steps(i)
  if s > best then best = s end
end
print(best)
