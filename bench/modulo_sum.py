# Sums i mod 7 plus i mod 5 over five million steps.
s = 0
for i in range(1, 5000001):
    s += i % 7 + i % 5
print(s)
