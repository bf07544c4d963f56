# Peer of sort_compare.kez: 200,000 instances sorted by an attribute, then
# by two, with key functions.
import random

random.seed(1)


class Item:
    def __init__(self, x, y):
        self.x = x
        self.y = y


b = [Item(random.randint(1, 1000), i) for i in range(1, 200001)]
b.sort(key=lambda o: o.x)
b.sort(key=lambda o: (o.x, o.y), reverse=True)
print(b[0].x, b[0].y)
