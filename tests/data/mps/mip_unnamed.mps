NAME          BLANK     FREE
ROWS
 N  OBJROW
 G  constr(0)
 L  constr(1)
 E  constr(2)
COLUMNS
    C0000000 OBJROW 2.           constr(0) 1.          
    C0000000 constr(1) 1.          
    C0000001 OBJROW  -3.         constr(0) 1.          
    C0000001 constr(1)  -1.         constr(2) 1.          
    C0000002 OBJROW 1.           constr(0) 1.          
    C0000002 constr(2) 2.          
    C0000003 OBJROW 0.5          constr(1) 1.          
RHS
    RHS constr(0)  -2.         constr(1) 4.          
    RHS constr(2) 1.          
BOUNDS
 LO BOUND C0000000  -3.        
 UI BOUND C0000000 5.          
 LO BOUND C0000001  -3.        
 UI BOUND C0000001 5.          
 LO BOUND C0000002  -3.        
 UI BOUND C0000002 5.          
ENDATA
