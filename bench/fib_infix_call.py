# Peer of fib_infix_call.kez: Python writes the sum of two calls one way.
def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)
print(fib(30))
