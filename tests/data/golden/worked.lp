\ Model demo
\ Problem name: demo

Minimize
 [ 2 x * x + 6 x * y ] / 2 + 2 x - 1 y + 0 b + 4
Subject To
 cap: 1 x + 2 y <= 8
 c1: - 1 x + 1 b >= -1
Bounds
 0 <= x <= 10
 y >= -5
 w free
Binaries
 b
Generals
 x
End