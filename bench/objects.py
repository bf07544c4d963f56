# Peer of objects.kez: a million instances of a class of three attributes,
# made, two attributes read, one written; the time of each step.
import time

N = 1000000


class Item:
    def __init__(self, x, y):
        self.x = x
        self.y = y
        self.label = None


def step(name, code):
    t = time.perf_counter()
    code()
    print(f"{name:<6} {(time.perf_counter() - t) * 1000:.1f} ms")


items = []


def make():
    for i in range(1, N + 1):
        items.append(Item(i, i + 1))


total = 0


def read():
    global total
    for o in items:
        total += o.x - o.y


def write():
    for o in items:
        o.label = o.x


step("make", make)
step("read", read)
step("write", write)
print(total)
