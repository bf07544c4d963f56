-- Builds a text of 300,000 words, splits it at its spaces and counts each
-- word in a table.
local parts = {}
for i = 1, 300000 do
  parts[#parts + 1] = "w" .. (i % 1000) .. " "
end
local text = table.concat(parts)
local counts = {}
for word in string.gmatch(text, "([^ ]*) ") do
  counts[word] = (counts[word] or 0) + 1
end
print(counts["w7"], counts["w999"])
