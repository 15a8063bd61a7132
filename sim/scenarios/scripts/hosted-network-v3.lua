-- Third version: the script declines, so the plug-in sends nothing for the event.

function OnHostedNetworkSwChangedNotify(param)
  return false, "hosted network changes are not reported"
end
