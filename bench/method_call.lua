-- Peer of method_call.kez: a method of a table that adds to a field.
local o = {total = 0}
function o:inc(n) self.total = self.total + n end
for _ = 1, 1000000 do o:inc(2) end
print(o.total)
