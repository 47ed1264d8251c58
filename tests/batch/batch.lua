-- The long batch: one host process corrects the same spread many times, then
-- works through a mixed list of inputs (refused, cancelled, failing, script
-- errors) several times. Prints its resident memory along the way and how
-- many runs ended with each outcome.
--
--   daduvara run batch.lua FOLDER RUNS ROUNDS
--   FOLDER holds spread.png, upright.png, grey.png, tiny.png, blank.png,
--   noise.png, black.png, white.png and cut.png (a truncated file).
local folder, runs, rounds = arg[1], tonumber(arg[2]), tonumber(arg[3])

local function rss()
  local f = assert(io.open("/proc/self/status"))
  for line in f:lines() do
    local kb = line:match("^VmRSS:%s+(%d+)")
    if kb then f:close() return tonumber(kb) end
  end
  f:close()
  return -1
end

local outcome, cancel_at, callback_error
function CallBack(s)
  if not s:find("%%") then outcome = s end
  if s == cancel_at then CancelRun() end
  if callback_error then error("CallBack fails at " .. s) end
end

local counts = {}
local last  -- the outcomes of the current job, in order
local function count(name)
  counts[name] = (counts[name] or 0) + 1
  last[#last + 1] = name
end

-- One DaduVara call; pages are dropped (every other time deleted at once,
-- else left to the collector).
local serial = 0
local function correct(image, ...)
  outcome = nil
  local ok, pages = pcall(DaduVara, {"IM", image}, ...)
  if not ok then count("error") return end
  count(outcome or "none")
  serial = serial + 1
  if pages and serial % 2 == 0 then
    for _, page in ipairs(pages) do page:Delete() end
  end
end

local function load(name, options)
  return LoadImage(folder .. "/" .. name, options)
end

local spread = load("spread.png")
last = {}
for i = 1, runs do
  correct(spread, {"OR", 1}, {"SC", 1}, {"PC", 1}, {"ON", 1}, {"PS", 1})
  if i % 25 == 0 or i == 10 then
    collectgarbage("collect")
    print("rss " .. i .. " " .. rss())
  end
end

local mixed = {
  {"turned, no split", function() correct(load("spread.png"), {"OR", 1}, {"PS", 0}) end},
  {"upright", function() correct(load("upright.png"), {"OR", 0}, {"SC", 1}, {"ON", 1}) end},
  {"detected", function() correct(load("spread.png"), {"OR", 2}) end},
  {"transposed", function() correct(load("upright.png"), {"OR", 1}, {"Upright", 1}, {"PS", 1}) end},
  {"grey", function() correct(load("grey.png", {format = "gray"}), {"OR", 1}) end},
  {"tiny", function() correct(load("tiny.png"), {"OR", 1}) end},
  {"resolution", function() correct(load("spread.png", {dpi = 20000}), {"OR", 1}) end},
  {"blank", function() correct(load("blank.png"), {"OR", 2}) end},
  {"noise", function() correct(load("noise.png"), {"OR", 1}) end},
  {"black", function() correct(load("black.png"), {"OR", 1}) end},
  {"white", function() correct(load("white.png"), {"OR", 0}) end},
  {"no image", function() correct(nil, {"OR", 1}) end},
  {"bad option", function() correct(load("spread.png"), {"OR", {}}) end},
  {"bad image", function() correct(load("spread.png"), {"OR", 1}, {"IM", "not an image"}) end},
  {"deleted", function()
    local image = load("spread.png")
    image:Delete()
    correct(image, {"OR", 1})
  end},
  {"cancelled", function()
    -- Cancelled before the run (seen at progress 1), and from the CallBack
    -- at 1, 20 and 80 (seen at the next point: 20, 80, 90).
    CancelRun()
    correct(spread, {"OR", 1})
    for _, point in ipairs({"DaduVara:%1", "DaduVara:%20", "DaduVara:%80"}) do
      cancel_at = point
      correct(spread, {"OR", 1}, {"Upright", point == "DaduVara:%80" and 1 or 0})
      cancel_at = nil
    end
  end},
  {"failing CallBack", function()
    callback_error = true
    correct(spread, {"OR", 1})
    callback_error = nil
  end},
  {"unreadable", function()
    local ok = pcall(load, "cut.png")
    count(ok and "loaded" or "unreadable")
  end},
}
for round = 1, rounds do
  for _, job in ipairs(mixed) do
    last = {}
    job[2]()
    if round == 1 then print("job " .. job[1] .. ": " .. table.concat(last, " ")) end
  end
  collectgarbage("collect")
  print("rss mixed " .. round .. " " .. rss())
end

collectgarbage("collect")
print("rss end " .. rss())
local names = {}
for name in pairs(counts) do names[#names + 1] = name end
table.sort(names)
for _, name in ipairs(names) do print("count " .. name .. " " .. counts[name]) end
