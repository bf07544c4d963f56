-- Walks a text of 3.4 million characters one character at a time, sorting
-- each into letters, digits and punctuation.
local text = string.rep("alpha beta, gamma (delta) 42 + 7; ", 100000)
local letters, digits, punct = 0, 0, 0
local sub = string.sub
for i = 1, #text do
  local c = sub(text, i, i)
  if c >= "a" and c <= "z" then
    letters = letters + 1
  elseif c >= "0" and c <= "9" then
    digits = digits + 1
  elseif c ~= " " then
    punct = punct + 1
  end
end
print(letters .. " " .. digits .. " " .. punct)
