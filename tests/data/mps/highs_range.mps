NAME        hrange
OBJSENSE
  MAX
ROWS
 N  Obj     
 L  band    
 L  top     
COLUMNS
    x         Obj       1
    x         band      1
    x         top       1
    y         Obj       2
    y         band      1
    y         top       3
RHS
    RHS_V     band      4
    RHS_V     top       8
RANGES
    RANGE     band      3
BOUNDS
 UP BOUND     x         10
 UP BOUND     y         10
ENDATA
