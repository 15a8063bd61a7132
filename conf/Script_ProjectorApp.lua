-- The projector business plug-in's script. The plug-in calls OnHostedNetworkSwChangedNotify when the
-- hosted-network switch changes, with the event's fields as a table; the global `context` holds the
-- event request. The function returns true and the JSON text of the package to send, or false to send
-- nothing. Edit this file while the plug-in runs: it is reloaded before the next call.

local function encode(value)
  local kind = type(value)
  if kind == "nil" then
    return "null"
  elseif kind == "boolean" then
    return value and "true" or "false"
  elseif kind == "number" then
    if math.type(value) == "integer" then
      return string.format("%d", value)
    end
    return string.format("%.17g", value)
  elseif kind == "string" then
    return '"' .. value:gsub('[%c"\\]', function(c)
      local named = { ['"'] = '\\"', ['\\'] = '\\\\', ['\n'] = '\\n', ['\r'] = '\\r', ['\t'] = '\\t' }
      return named[c] or string.format("\\u%04x", c:byte())
    end) .. '"'
  elseif kind == "table" then
    -- Arrays arrive with their elements under 0, 1, 2 ...
    local count, isArray = 0, true
    for k in pairs(value) do
      count = count + 1
      if math.type(k) ~= "integer" or k < 0 then
        isArray = false
      end
    end
    if isArray and count > 0 and value[count - 1] ~= nil then
      local parts = {}
      for i = 0, count - 1 do
        parts[#parts + 1] = encode(value[i])
      end
      return "[" .. table.concat(parts, ",") .. "]"
    end
    local keys = {}
    for k in pairs(value) do
      keys[#keys + 1] = tostring(k)
    end
    table.sort(keys)
    local parts = {}
    for _, k in ipairs(keys) do
      local v = value[k]
      if v == nil then
        v = value[tonumber(k)]
      end
      parts[#parts + 1] = encode(k) .. ":" .. encode(v)
    end
    return "{" .. table.concat(parts, ",") .. "}"
  end
  return "null"
end

-- Tells the projector application that the hosted network was switched on or off.
function OnHostedNetworkSwChangedNotify(param)
  local package = {
    Receiver = "ProjectorApp",
    Parameter = {
      Actions = {
        ProjectorApp = { Action = "HostedNetworkSwChanged", Parameter = param or {} },
      },
    },
  }
  return true, encode(package)
end
