# The longest Collatz chain below 60,000: a function with a while loop, a
# conditional expression and integer arithmetic.
def steps(n):
    k = 0
    while n != 1:
        n = n // 2 if n % 2 == 0 else 3 * n + 1
        k += 1
    return k

best = 0
for i in range(1, 60001):
    s = steps(i)
    if s > best:
        best = s
print(best)
