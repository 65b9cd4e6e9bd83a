\ File written by HiGHS .lp file handler
max
 obj: +5 b1 +3 b2 +2 k +1.5 n +0.25 f +1 r -0.5 s -1 m +1 fx  +10
st
 cap: +3 b1 +2 b2 +1 k +1 n +1 r <= +12.5
 need: +1 n -1 f +1 s >= -3
 bal: +1 f +1 r -2 m +1 fx = +1.5
 low: +1 f +1 m >= -20
 pair: +1 b1 +1 b2 <= +1
bounds
 b1 <= 1
 b2 <= 1
 -4 <= k <= 6
 f free
 -2.5 <= r <= 7.25
 -inf <= m <= 3
 fx = 2
bin
 b1
 b2
gen
 k
 n
semi
end
