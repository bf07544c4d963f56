# Builds a text of 300,000 words, splits it at its spaces and counts each
# word in a dict.
parts = []
for i in range(1, 300001):
    parts.append("w" + str(i % 1000) + " ")
text = "".join(parts)
counts = {}
for word in text.split(" "):
    counts[word] = counts.get(word, 0) + 1
print(counts["w7"], counts["w999"])
