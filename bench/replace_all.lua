-- Replaces every "dolor" by "DOLOR!" (case-sensitive) in a text of 5 MB,
-- then in one of 10 MB.
local line = "lorem Ipsum dolor sit amet, "
for _, n in ipairs({178572, 357143}) do
  local text = string.rep(line, n)
  text = string.gsub(text, "dolor", "DOLOR!")
  print(#text)
end
