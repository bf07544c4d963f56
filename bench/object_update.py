# Peer of object_update.kez: the same step over four float attributes.
class Body:
    def __init__(self):
        self.x = 0.0
        self.y = 0.0
        self.vx = 1.5
        self.vy = -0.5


o = Body()
dt = 0.01
for _ in range(1000000):
    o.x += o.vx * dt
    o.y += o.vy * dt
    o.vx *= 0.999
    o.vy -= 9.81 * dt
print(round(o.x, 3), round(o.y, 3))
