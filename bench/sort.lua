-- A bubble sort of 3,000 ints from the same generator, as the script
-- benchmark's third case.
-- Prints the milliseconds of processor time it took, as bench_script
-- measures its own side.
local start = os.clock()
local values = {}
local seed = 12345
for i = 0, 2999 do
  seed = (seed * 1103515245 + 12345) & 0xffffffff
  values[i] = (seed >> 8) & 65535
end
for i = 0, 3000 - 2 do
  for j = 0, 3000 - 2 - i do
    if values[j] > values[j + 1] then
      local t = values[j]; values[j] = values[j + 1]; values[j + 1] = t
    end
  end
end
for i = 1, 2999 do assert(values[i - 1] <= values[i]) end
print(string.format("%.3f", (os.clock() - start) * 1000))
