# Walks a text of 3.4 million characters one character at a time, sorting
# each into letters, digits and punctuation.
text = "".join(["alpha beta, gamma (delta) 42 + 7; "] * 100000)
letters = digits = punct = 0
i = 0
n = len(text)
while i < n:
    c = text[i]
    if "a" <= c <= "z":
        letters += 1
    elif "0" <= c <= "9":
        digits += 1
    elif c != " ":
        punct += 1
    i += 1
print(letters, digits, punct)
