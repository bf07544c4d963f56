-- Prints the integers from 1 to 1,000,000, one a line (output to a pipe).
for i = 1, 1000000 do print(i) end
