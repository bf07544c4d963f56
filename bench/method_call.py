# Peer of method_call.kez: a method of an instance that adds to an attribute.
class Counter:
    def __init__(self):
        self.total = 0

    def inc(self, n):
        self.total += n


o = Counter()
for _ in range(1000000):
    o.inc(2)
print(o.total)
