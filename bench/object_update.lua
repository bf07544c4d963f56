-- Peer of object_update.kez: the same step over four fields of a table.
local o = {x = 0.0, y = 0.0, vx = 1.5, vy = -0.5}
local dt = 0.01
for _ = 1, 1000000 do
  o.x = o.x + o.vx * dt
  o.y = o.y + o.vy * dt
  o.vx = o.vx * 0.999
  o.vy = o.vy - 9.81 * dt
end
print(string.format("%.3f %.3f", o.x, o.y))
