# Peer of fib_return.kez: an early return, then the sum.
def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)
print(fib(30))
