\Problem name: mipmix

Minimize
OBJROW: -5 b -2 k -1.50000 n -0.25000 f - r + m
Subject To
cap:  3 b + k + n + r <= 12.50000
need:  n - f >= -3
bal:  f + r -2 m = 1.50000
low:  f + m >= -20
Bounds
 0 <= b <= 1
 -4 <= k <= 6
 f Free
 -2.50000 <= r <= 7.25000
m <= 3
 m Free
Integers
b k n 
End
