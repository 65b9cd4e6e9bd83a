NAME          mipmix  
ROWS
 N  OBJROW
 L  cap
 G  need
 E  bal
 G  low
COLUMNS
    b         OBJROW    5.             cap       3.          
    k         OBJROW    2.             cap       1.          
    n         OBJROW    1.5            cap       1.          
    n         need      1.          
    f         OBJROW    0.25           need       -1.        
    f         bal       1.             low       1.          
    r         OBJROW    1.             cap       1.          
    r         bal       1.          
    m         OBJROW     -1.           bal        -2.        
    m         low       1.          
RHS
    RHS       cap       12.5           need       -3.        
    RHS       bal       1.5            low        -20.       
BOUNDS
 BV BOUND     b         1.          
 LO BOUND     k          -4.        
 UI BOUND     k         6.          
 UI BOUND     n                1e+30
 FR BOUND     f                1e+30
 LO BOUND     r          -2.5       
 UP BOUND     r         7.25        
 MI BOUND     m               -1e+30
 UP BOUND     m         3.          
ENDATA
