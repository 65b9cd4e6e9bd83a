NAME        hquad
ROWS
 N  Obj     
 G  sum     
 L  gap     
 E  eq      
COLUMNS
    x         Obj       -3
    x         sum       1
    x         gap       1
    y         Obj       -2
    y         sum       1
    y         eq        1
    w         Obj       1
    w         gap       -1
    w         eq        1
RHS
    RHS_V     Obj       -1
    RHS_V     sum       1
    RHS_V     gap       2
    RHS_V     eq        3
BOUNDS
 LO BOUND     x         -10
 UP BOUND     x         10
 LO BOUND     y         -10
 UP BOUND     y         10
QUADOBJ
    x         x         2
    x         y         1
    y         y         4
    w         w         1
ENDATA
