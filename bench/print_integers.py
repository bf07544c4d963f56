# Prints the integers from 1 to 1,000,000, one a line (output to a pipe).
for i in range(1, 1000001):
    print(i)
