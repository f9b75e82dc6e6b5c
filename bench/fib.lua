-- fib(30) recursively, as the script benchmark's first case.
-- Prints the milliseconds of processor time it took, as bench_script
-- measures its own side.
local start = os.clock()
local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end
assert(fib(30) == 832040)
print(string.format("%.3f", (os.clock() - start) * 1000))
