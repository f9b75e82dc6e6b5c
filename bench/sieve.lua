-- A sieve of Eratosthenes over 1,000,000 flags, as the script benchmark's
-- second case.
-- Prints the milliseconds of processor time it took, as bench_script
-- measures its own side.
local start = os.clock()
local composite = {}
for i = 1, 1000000 do composite[i] = false end
local count = 0
for i = 2, 1000000 do
  if not composite[i] then
    count = count + 1
    for j = i + i, 1000000, i do composite[j] = true end
  end
end
assert(count == 78498)
print(string.format("%.3f", (os.clock() - start) * 1000))
