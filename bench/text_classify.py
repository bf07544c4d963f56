# Peer of text_classify.kez: the characters of a text classified by index,
# then the words of a sentence looked up in a dict.
text = "The quick brown fox, jumps over the lazy dog. " * 50000
vowels = spaces = upper = 0
for i in range(len(text)):
    c = text[i]
    if c in "aeiou":
        vowels += 1
    elif c == " ":
        spaces += 1
    elif "A" <= c <= "Z":
        upper += 1
table = {"the": 1, "quick": 2, "brown": 3, "fox": 4, "jumps": 5, "over": 6, "lazy": 7, "dog": 8}
words = "the quick brown fox jumps over the lazy dog".split()
score = 0
for _ in range(100000):
    for w in words:
        score += table[w]
print(vowels, spaces, upper, score)
