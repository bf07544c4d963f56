-- Peer of text_classify.kez: the characters of a text classified by index,
-- then the words of a sentence looked up in a table.
local text = string.rep("The quick brown fox, jumps over the lazy dog. ", 50000)
local vowels, spaces, upper = 0, 0, 0
for i = 1, #text do
  local c = text:sub(i, i)
  if ("aeiou"):find(c, 1, true) then
    vowels = vowels + 1
  elseif c == " " then
    spaces = spaces + 1
  elseif c >= "A" and c <= "Z" then
    upper = upper + 1
  end
end
local tbl = {the = 1, quick = 2, brown = 3, fox = 4, jumps = 5, over = 6, lazy = 7, dog = 8}
local words = {"the", "quick", "brown", "fox", "jumps", "over", "the", "lazy", "dog"}
local score = 0
for _ = 1, 100000 do
  for _, w in ipairs(words) do score = score + tbl[w] end
end
print(vowels .. " " .. spaces .. " " .. upper .. " " .. score)
