\ File written by HiGHS .lp file handler
min
 obj: +1 0001 +2 0002 
st
 c1: +1 0001 +1 0002 >= +2
 c2: +1 0002 <= +5
bounds
bin
gen
semi
end
