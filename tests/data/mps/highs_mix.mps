NAME        hmix
OBJSENSE
  MAX
ROWS
 N  Obj     
 L  cap     
 G  need    
 E  bal     
 G  low     
 L  pair    
COLUMNS
    MARK0000  'MARKER'                 'INTORG'
    b1        Obj       5
    b1        cap       3
    b1        pair      1
    b2        Obj       3
    b2        cap       2
    b2        pair      1
    k         Obj       2
    k         cap       1
    n         Obj       1.5
    n         cap       1
    n         need      1
    MARK0001  'MARKER'                 'INTEND'
    f         Obj       0.25
    f         need      -1
    f         bal       1
    f         low       1
    r         Obj       1
    r         cap       1
    r         bal       1
    s         Obj       -0.5
    s         need      1
    m         Obj       -1
    m         bal       -2
    m         low       1
    fx        Obj       1
    fx        bal       1
RHS
    RHS_V     Obj       -10
    RHS_V     cap       12.5
    RHS_V     need      -3
    RHS_V     bal       1.5
    RHS_V     low       -20
    RHS_V     pair      1
BOUNDS
 BV BOUND     b1      
 BV BOUND     b2      
 LI BOUND     k         -4
 UI BOUND     k         6
 LI BOUND     n         0
 FR BOUND     f       
 LO BOUND     r         -2.5
 UP BOUND     r         7.25
 MI BOUND     m       
 UP BOUND     m         3
 FX BOUND     fx        2
ENDATA
