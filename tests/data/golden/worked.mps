NAME          demo
OBJSENSE
 MIN
ROWS
 N  OBJ
 L  c0
COLUMNS
    MARK0000  'MARKER'                 'INTORG'
    n  OBJ  3.0
    n  c0  1.0
    MARK0000  'MARKER'                 'INTEND'
    x  OBJ  2.0
    x  c0  1.0
    y  OBJ  -1.0
    y  c0  2.0
RHS
    RHS1      c0  8.0
    RHS1      OBJ  -7.0
BOUNDS
 BV BND1      x
 LI BND1      n  0.0
 UI BND1      n  10.0
 LO BND1      y  -1.0
 UP BND1      y  2.5
QUADOBJ
    x  y  4.0
    n  n  3.0
ENDATA