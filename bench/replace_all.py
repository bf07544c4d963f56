# Replaces every "dolor" by "DOLOR!" (case-sensitive) in a text of 5 MB,
# then in one of 10 MB.
line = "lorem Ipsum dolor sit amet, "
for n in (178572, 357143):
    text = line * n
    text = text.replace("dolor", "DOLOR!")
    print(len(text))
