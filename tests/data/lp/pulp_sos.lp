\* pulpsos *\
Maximize
value: x0 + 2 x1 + 3 x2
Subject To
cap: x0 + x1 + x2 <= 5
Bounds
 x0 <= 4
 x1 <= 4
 x2 <= 4
SOS
S1:: 
 x0: 1
 x1: 2
 x2: 3
End
