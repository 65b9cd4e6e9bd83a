\* pulpmix *\
Maximize
profit: 5 b + 0.25 f + 2 k - m + 1.5 n + r
Subject To
bal: f - 2 m + r = 1.5
cap: 3 b + k + n + r <= 12.5
low: f + m >= -20
need: - f + n >= -3
Bounds
 f free
 -4 <= k <= 6
 -inf <= m <= 3
 0 <= n
 -2.5 <= r <= 7.25
Generals
k
n
Binaries
b
End
