-- Second version of the projector script, written over the first while the plug-in runs: the hosted
-- network now lights an indicator on the toolbar, and names the application that reported the change.
-- Switching the hosted network on or off is all that is told; other fields are left out.

function OnHostedNetworkSwChangedNotify(param)
  local state = (param and param.Status == "On") and "On" or "Off"
  local sender = context and context.Sender or ""
  local text = string.format(
    '{"Receiver":"ToolbarApp","Parameter":{"Actions":{"ToolbarApp":' ..
    '{"State":"HostedNetworkIndicator","Indicator":"%s","ReportedBy":"%s"}}}}', state, sender)
  return true, text
end
