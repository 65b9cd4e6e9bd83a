\ File written by HiGHS .lp file handler
min
 obj: +1 x +2 y 
st
 need: +1 x +1 y >= +1
bounds
 2 <= x <= 10
 y <= 10
bin
gen
semi
 x
end
