*SENSE:Maximize
NAME          pulpmix
ROWS
 N  profit
 L  cap
 G  need
 E  bal
 G  low
COLUMNS
    MARK      'MARKER'                 'INTORG'
    b         cap        3.000000000000e+00
    b         profit     5.000000000000e+00
    MARK      'MARKER'                 'INTEND'
    f         need      -1.000000000000e+00
    f         bal        1.000000000000e+00
    f         low        1.000000000000e+00
    f         profit     2.500000000000e-01
    MARK      'MARKER'                 'INTORG'
    k         cap        1.000000000000e+00
    k         profit     2.000000000000e+00
    MARK      'MARKER'                 'INTEND'
    m         bal       -2.000000000000e+00
    m         low        1.000000000000e+00
    m         profit    -1.000000000000e+00
    MARK      'MARKER'                 'INTORG'
    n         cap        1.000000000000e+00
    n         need       1.000000000000e+00
    n         profit     1.500000000000e+00
    MARK      'MARKER'                 'INTEND'
    r         cap        1.000000000000e+00
    r         bal        1.000000000000e+00
    r         profit     1.000000000000e+00
RHS
    RHS       cap        1.250000000000e+01
    RHS       need      -3.000000000000e+00
    RHS       bal        1.500000000000e+00
    RHS       low       -2.000000000000e+01
BOUNDS
 BV BND       b       
 FR BND       f       
 LO BND       k         -4.000000000000e+00
 UP BND       k          6.000000000000e+00
 MI BND       m       
 UP BND       m          3.000000000000e+00
 LO BND       n          0.000000000000e+00
 LO BND       r         -2.500000000000e+00
 UP BND       r          7.250000000000e+00
ENDATA
