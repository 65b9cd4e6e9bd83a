\ File written by HiGHS .lp file handler
max
 obj: +1 x +2 y 
st
 bandlo: +1 x +1 y >= +1
 bandup: +1 x +1 y <= +4
 top: +1 x +3 y <= +8
bounds
 x <= 10
 y <= 10
bin
gen
semi
end
