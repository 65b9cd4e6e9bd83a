\ File written by HiGHS .lp file handler
min
 obj: -3 x -2 y +1 w + [ +2 x * x +2 x * y +4 y * y +1 w * w  ]/2  +1
st
 sum: +1 x +1 y >= +1
 gap: +1 x -1 w <= +2
 eq: +1 y +1 w = +3
bounds
 -10 <= x <= 10
 -10 <= y <= 10
bin
gen
semi
end
