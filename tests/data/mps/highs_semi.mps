NAME        hsemi
ROWS
 N  Obj     
 G  need    
COLUMNS
    x         Obj       1
    x         need      1
    y         Obj       2
    y         need      1
RHS
    RHS_V     need      1
BOUNDS
 LO BOUND     x         2
 SC BOUND     x         10
 UP BOUND     y         10
ENDATA
