/*
 * Keeps a table of the suite's applications, with their files, abilities and events, and fills it
 * while the module loads. The Registration constants at the bottom each run one Register call,
 * from top to bottom; those calls go through Record, which finds or creates the application's
 * entry in the map held by Dictionary. Readers come in by Apps or Find and get the stored records
 * themselves, not copies. Nothing locks the map, so registering has to be finished before other
 * threads read it, and code that reads during static initialisation elsewhere may find the table
 * only partly filled.
 */
#include "runtime/AppDict.h"

namespace BrisvelBoard {

// Has to match the name given to the first RegisterApp call, or Find(APP_Platform) would return
// null. The projector plugin passes it as the receiver of its status reports and start-up query.
const char* const AppDict::APP_Platform = "Platform";

namespace {

// A function-local static is built on the first call, so the map exists whichever registration or
// reader comes first, even during static initialisation. The returned reference is the one shared
// map; a std::map does not move its elements on insertion, so references and pointers into it stay
// good as more applications are added.
std::map<std::string, AppInfo>& Dictionary() {
    static std::map<std::string, AppInfo> s_apps;
    return s_apps;
}

// Set to zero before any dynamic initialisation runs, so the registrations below can count on it.
// Only RegisterApp advances it; abilities and events take no number.
int g_nNextIndex = 0;

// operator[] creates an entry when the name is new, which lets abilities and events be registered
// before their application. It also means that a name spelled differently gets an entry of its
// own. A null name becomes the empty key, because a std::string must not be built from a null
// pointer.
AppInfo& Record(const char* name) {
    AppInfo& info = Dictionary()[name ? name : ""];
    return info;
}

}  // namespace

// Fills the entry field by field and leaves its abilities and events alone, so ones registered
// earlier survive. A second call for the same name would overwrite the names and files and take a
// new index, leaving a gap in the numbering.
void AppDict::RegisterApp(const char* name, const char* processFile, const char* moduleFile) {
    AppInfo& info = Record(name);
    info.nIndex = g_nNextIndex++;
    info.strName = name ? name : "";
    info.strProcessFile = processFile ? processFile : "";
    // Built from strName, so that line must come first. Platform gives Business_Platform, which is
    // the module file registered for it without the .dll ending; the two are set separately, and
    // nothing here compares them.
    info.strBusinessName = std::string("Business_") + info.strName;
    info.strModuleFile = moduleFile ? moduleFile : "";
}

// The ability name is the key and the description the value, so registering a name twice keeps one
// entry with the later text. A null description is stored as an empty text.
void AppDict::RegisterAbility(const char* app, const char* ability, const char* description) {
    Record(app).abilities[ability ? ability : ""] = description ? description : "";
}

// Events live in a map of their own, so one name can be both an ability and an event of the same
// application, as StartShareLink is for ChromeApp.
void AppDict::RegisterEvent(const char* app, const char* event, const char* description) {
    Record(app).events[event ? event : ""] = description ? description : "";
}

// Hands out the live map, sorted by name and not by registration: ChromeApp comes first in
// iteration though its nIndex is 7. Use nIndex where the order of registration matters.
const std::map<std::string, AppInfo>& AppDict::Apps() {
    return Dictionary();
}

// Uses find, not Record, so asking for an unknown name adds nothing and gives null. The match is
// exact, including case. The pointer refers to the stored record and stays valid, since nothing
// here erases entries.
const AppInfo* AppDict::Find(const std::string& name) {
    auto it = Dictionary().find(name);
    return it == Dictionary().end() ? nullptr : &it->second;
}

namespace {

// The registrations, in the order the suite defines them; each runs while the module loads.
struct Registration {
    // Takes a callable and runs it at once without keeping it; the object exists only because its
    // construction makes the call happen.
    template <typename F>
    explicit Registration(F f) {
        f();
    }
};

// The id only makes the variable name unique; a repeated id fails to compile as a redefinition.
// Order comes from the position in the source, since these constants are initialised from top to
// bottom, and the ids have nothing to do with nIndex. The commas inside the call do no harm,
// because its parentheses keep it together as one macro argument.
#define BRISVEL_REGISTER(id, call) const Registration g_reg##id([] { call; })

// This row sets the application's name, process and module and gives it nIndex 0; the rows after
// it repeat the name as the key to its entry. The last argument of an ability or event row is the
// description, and in this table it equals the key.
BRISVEL_REGISTER(0, AppDict::RegisterApp("Platform", "Platform.exe", "Business_Platform.dll"));
BRISVEL_REGISTER(1, AppDict::RegisterAbility("Platform", "RegisterTrace", "RegisterTrace"));
BRISVEL_REGISTER(2, AppDict::RegisterAbility("Platform", "ReportStatus", "ReportStatus"));
BRISVEL_REGISTER(3, AppDict::RegisterAbility("Platform", "QueryStatus", "QueryStatus"));
BRISVEL_REGISTER(4, AppDict::RegisterAbility("Platform", "ReportNetStatus", "ReportNetStatus"));
BRISVEL_REGISTER(5, AppDict::RegisterAbility("Platform", "QuitApplication", "QuitApplication"));
// From here the rows fill the events map. Initialize is an event of Platform, whereas in
// HomepageApp below the same word is an ability; the entries are separate and do not meet.
BRISVEL_REGISTER(6, AppDict::RegisterEvent("Platform", "VersionCollect", "VersionCollect"));
BRISVEL_REGISTER(7, AppDict::RegisterEvent("Platform", "Initialize", "Initialize"));
BRISVEL_REGISTER(8, AppDict::RegisterEvent("Platform", "ScreenChange", "ScreenChange"));
BRISVEL_REGISTER(9, AppDict::RegisterEvent("Platform", "NetStatusChange", "NetStatusChange"));
BRISVEL_REGISTER(10, AppDict::RegisterEvent("Platform", "UseStatusChange", "UseStatusChange"));
BRISVEL_REGISTER(11, AppDict::RegisterEvent("Platform", "ForceQuit", "ForceQuit"));
BRISVEL_REGISTER(12, AppDict::RegisterEvent("Platform", "QuitEvent", "QuitEvent"));
BRISVEL_REGISTER(13, AppDict::RegisterEvent("Platform", "TokenRefreshed", "TokenRefreshed"));

// Takes nIndex 1, not 14, because the ability and event rows above did not count.
BRISVEL_REGISTER(14, AppDict::RegisterApp("HomepageApp", "HomepageApp.exe", "Business_HomepageApp.dll"));
BRISVEL_REGISTER(15, AppDict::RegisterAbility("HomepageApp", "Initialize", "Initialize"));
BRISVEL_REGISTER(16, AppDict::RegisterAbility("HomepageApp", "ShowWindow", "ShowWindow"));
BRISVEL_REGISTER(17, AppDict::RegisterAbility("HomepageApp", "UpdateConfig", "UpdateConfig"));
BRISVEL_REGISTER(18, AppDict::RegisterAbility("HomepageApp", "Reset", "Reset"));
BRISVEL_REGISTER(19, AppDict::RegisterAbility("HomepageApp", "QuitApplication", "QuitApplication"));
BRISVEL_REGISTER(20, AppDict::RegisterAbility("HomepageApp", "UpdatePinCode", "UpdatePinCode"));
BRISVEL_REGISTER(21, AppDict::RegisterAbility("HomepageApp", "ChangeLanguage", "ChangeLanguage"));
BRISVEL_REGISTER(22, AppDict::RegisterEvent("HomepageApp", "HomePageOnClicked", "HomePageOnClicked"));
BRISVEL_REGISTER(23, AppDict::RegisterEvent("HomepageApp", "HomePageReportStatus", "HomePageReportStatus"));
BRISVEL_REGISTER(24, AppDict::RegisterEvent("HomepageApp", "ShowOrHideMask", "ShowOrHideMask"));

// nIndex 2. Process and module names are not derived from the key but spelled out, so renaming an
// application means changing these texts and the name in its ability and event rows.
BRISVEL_REGISTER(25, AppDict::RegisterApp("WebSocketService", "WebSocketService.exe",
                                          "Business_WebSocketService.dll"));
BRISVEL_REGISTER(26, AppDict::RegisterAbility("WebSocketService", "CallTest", "CallTest"));
BRISVEL_REGISTER(27, AppDict::RegisterEvent("WebSocketService", "Receive", "Receive"));
BRISVEL_REGISTER(28, AppDict::RegisterEvent("WebSocketService", "FirstEstablished", "FirstEstablished"));

// nIndex 3. The projector plugin uses this same text as receiver and as packet key, so a new name
// would have to be changed in both places.
BRISVEL_REGISTER(29, AppDict::RegisterApp("MeetingApp", "MeetingApp.exe", "Business_MeetingApp.dll"));
BRISVEL_REGISTER(30, AppDict::RegisterAbility("MeetingApp", "ShowWindow", "ShowWindow"));
BRISVEL_REGISTER(31, AppDict::RegisterAbility("MeetingApp", "JoinMeeting", "JoinMeeting"));
BRISVEL_REGISTER(32, AppDict::RegisterAbility("MeetingApp", "LeaveMeeting", "LeaveMeeting"));
BRISVEL_REGISTER(33, AppDict::RegisterAbility("MeetingApp", "StartShare", "StartShare"));
BRISVEL_REGISTER(34, AppDict::RegisterAbility("MeetingApp", "StopShare", "StopShare"));
BRISVEL_REGISTER(35, AppDict::RegisterAbility("MeetingApp", "SwitchQrCode", "SwitchQrCode"));
BRISVEL_REGISTER(36, AppDict::RegisterAbility("MeetingApp", "SwitchCamera", "SwitchCamera"));
BRISVEL_REGISTER(37, AppDict::RegisterAbility("MeetingApp", "SwitchMic", "SwitchMic"));
BRISVEL_REGISTER(38, AppDict::RegisterAbility("MeetingApp", "SetVolume", "SetVolume"));
BRISVEL_REGISTER(39,
                 AppDict::RegisterAbility("MeetingApp", "SetMeetingRoomLocation", "SetMeetingRoomLocation"));
BRISVEL_REGISTER(40, AppDict::RegisterAbility("MeetingApp", "QuitApplication", "QuitApplication"));
BRISVEL_REGISTER(41, AppDict::RegisterAbility("MeetingApp", "Reset", "Reset"));
BRISVEL_REGISTER(42, AppDict::RegisterAbility("MeetingApp", "UpdateConfig", "UpdateConfig"));
BRISVEL_REGISTER(43, AppDict::RegisterAbility("MeetingApp", "Initialize", "Initialize"));
BRISVEL_REGISTER(44, AppDict::RegisterAbility("MeetingApp", "ChangeLanguage", "ChangeLanguage"));
BRISVEL_REGISTER(45, AppDict::RegisterAbility("MeetingApp", "GetMeetingStatus", "GetMeetingStatus"));
BRISVEL_REGISTER(46, AppDict::RegisterAbility("MeetingApp", "GetVersion", "GetVersion"));
BRISVEL_REGISTER(47, AppDict::RegisterAbility("MeetingApp", "EncryptValue", "EncryptValue"));
BRISVEL_REGISTER(48, AppDict::RegisterAbility("MeetingApp", "DecryptValue", "DecryptValue"));
BRISVEL_REGISTER(49, AppDict::RegisterAbility("MeetingApp", "CleanValue", "CleanValue"));
BRISVEL_REGISTER(50, AppDict::RegisterAbility("MeetingApp", "ShowTip", "ShowTip"));
BRISVEL_REGISTER(51, AppDict::RegisterAbility("MeetingApp", "Login", "Login"));
// The events of MeetingApp start here. They are keys in the dictionary and stand apart from the
// MeetingStatus texts that OnMeetingStateChangedEvt compares, such as JoinMeetingSuccess, so a
// change to one does not carry over to the other.
BRISVEL_REGISTER(52, AppDict::RegisterEvent("MeetingApp", "OnJoinMeetingBegin", "OnJoinMeetingBegin"));
BRISVEL_REGISTER(53, AppDict::RegisterEvent("MeetingApp", "OnJoinMeetingEnd", "OnJoinMeetingEnd"));
BRISVEL_REGISTER(54, AppDict::RegisterEvent("MeetingApp", "OnJoinMeetingTimeOut", "OnJoinMeetingTimeOut"));
BRISVEL_REGISTER(55, AppDict::RegisterEvent("MeetingApp", "OnLeaveMeetingBegin", "OnLeaveMeetingBegin"));
BRISVEL_REGISTER(56, AppDict::RegisterEvent("MeetingApp", "OnLeaveMeetingEnd", "OnLeaveMeetingEnd"));
BRISVEL_REGISTER(57, AppDict::RegisterEvent("MeetingApp", "OnSelfShareBegin", "OnSelfShareBegin"));
BRISVEL_REGISTER(58, AppDict::RegisterEvent("MeetingApp", "OnSelfShareEnd", "OnSelfShareEnd"));
BRISVEL_REGISTER(59, AppDict::RegisterEvent("MeetingApp", "OnOtherShareBegin", "OnOtherShareBegin"));
BRISVEL_REGISTER(60, AppDict::RegisterEvent("MeetingApp", "OnOtherShareEnd", "OnOtherShareEnd"));
BRISVEL_REGISTER(61, AppDict::RegisterEvent("MeetingApp", "OnUserChanged", "OnUserChanged"));
BRISVEL_REGISTER(62, AppDict::RegisterEvent("MeetingApp", "OnStartMorvathMeetingSuccess",
                                            "OnStartMorvathMeetingSuccess"));
BRISVEL_REGISTER(63, AppDict::RegisterEvent("MeetingApp", "OnMorvathMeetingClickShare",
                                            "OnMorvathMeetingClickShare"));
BRISVEL_REGISTER(64, AppDict::RegisterEvent("MeetingApp", "OnMorvathMeetingJoinMeetingSuccess",
                                            "OnMorvathMeetingJoinMeetingSuccess"));
BRISVEL_REGISTER(65, AppDict::RegisterEvent("MeetingApp", "OnMorvathMeetingLeaveMeetingSuccess",
                                            "OnMorvathMeetingLeaveMeetingSuccess"));
BRISVEL_REGISTER(66, AppDict::RegisterEvent("MeetingApp", "OnMorvathMeetingRegisteredSuccess",
                                            "OnMorvathMeetingRegisteredSuccess"));
BRISVEL_REGISTER(67, AppDict::RegisterEvent("MeetingApp", "OnMorvathMeetingStopShare",
                                            "OnMorvathMeetingStopShare"));
BRISVEL_REGISTER(68, AppDict::RegisterEvent("MeetingApp", "OnMorvathMeetingShareResult",
                                            "OnMorvathMeetingShareResult"));
BRISVEL_REGISTER(69, AppDict::RegisterEvent("MeetingApp", "OnShareTipResult", "OnShareTipResult"));
BRISVEL_REGISTER(70, AppDict::RegisterEvent("MeetingApp", "OnLoginSuccess", "OnLoginSuccess"));
BRISVEL_REGISTER(71, AppDict::RegisterEvent("MeetingApp", "OnLoginFailed", "OnLoginFailed"));
BRISVEL_REGISTER(72, AppDict::RegisterEvent("MeetingApp", "OnGetInfo", "OnGetInfo"));

// nIndex 4. The Action texts that the plugin sends to this application, such as
// AbilityStopProjection, are chosen in the event handlers and are not keys of this entry.
BRISVEL_REGISTER(73, AppDict::RegisterApp("ProjectorApp", "ProjectorApp.exe", "Business_ProjectorApp.dll"));
BRISVEL_REGISTER(74, AppDict::RegisterAbility("ProjectorApp", "Initialize", "Initialize"));
BRISVEL_REGISTER(75, AppDict::RegisterAbility("ProjectorApp", "UpdateConfig", "UpdateConfig"));
BRISVEL_REGISTER(76, AppDict::RegisterAbility("ProjectorApp", "ShowWindow", "ShowWindow"));
BRISVEL_REGISTER(77, AppDict::RegisterAbility("ProjectorApp", "StopProjector", "StopProjector"));
BRISVEL_REGISTER(78, AppDict::RegisterAbility("ProjectorApp", "Reset", "Reset"));
BRISVEL_REGISTER(79, AppDict::RegisterAbility("ProjectorApp", "SetSupportTouch", "SetSupportTouch"));
BRISVEL_REGISTER(80, AppDict::RegisterAbility("ProjectorApp", "QuitApplication", "QuitApplication"));
BRISVEL_REGISTER(81, AppDict::RegisterAbility("ProjectorApp", "GetVersion", "GetVersion"));
BRISVEL_REGISTER(82, AppDict::RegisterAbility("ProjectorApp", "SyncCurrentStatus", "SyncCurrentStatus"));
BRISVEL_REGISTER(83, AppDict::RegisterAbility("ProjectorApp", "GetProjectorStatus", "GetProjectorStatus"));
BRISVEL_REGISTER(84, AppDict::RegisterAbility("ProjectorApp", "GetProjectorHwnd", "GetProjectorHwnd"));
BRISVEL_REGISTER(85, AppDict::RegisterAbility("ProjectorApp", "ChangeLanguage", "ChangeLanguage"));
BRISVEL_REGISTER(86, AppDict::RegisterAbility("ProjectorApp", "ShowPinWindow", "ShowPinWindow"));
BRISVEL_REGISTER(87, AppDict::RegisterAbility("ProjectorApp", "NetworkStateChange", "NetworkStateChange"));
BRISVEL_REGISTER(88,
                 AppDict::RegisterAbility("ProjectorApp", "OnClickToolbarButton", "OnClickToolbarButton"));
BRISVEL_REGISTER(89, AppDict::RegisterEvent("ProjectorApp", "OnStartProjector", "OnStartProjector"));
BRISVEL_REGISTER(90, AppDict::RegisterEvent("ProjectorApp", "OnStopProjector", "OnStopProjector"));
BRISVEL_REGISTER(91, AppDict::RegisterEvent("ProjectorApp", "OnFoundWnd", "OnFoundWnd"));
BRISVEL_REGISTER(92, AppDict::RegisterEvent("ProjectorApp", "OnLostWnd", "OnLostWnd"));
BRISVEL_REGISTER(93, AppDict::RegisterEvent("ProjectorApp", "OnRefreshPinCode", "OnRefreshPinCode"));
BRISVEL_REGISTER(94, AppDict::RegisterEvent("ProjectorApp", "OnShowToolBar", "OnShowToolBar"));

// nIndex 5, and the receiver of the Activate event that OnToolbarBNClickEvt sends for btnMarkUp.
BRISVEL_REGISTER(95, AppDict::RegisterApp("EBoardApp", "EBoardApp.exe", "Business_EBoardApp.dll"));
BRISVEL_REGISTER(96, AppDict::RegisterAbility("EBoardApp", "Initialize", "Initialize"));
BRISVEL_REGISTER(97, AppDict::RegisterAbility("EBoardApp", "ShowWindow", "ShowWindow"));
BRISVEL_REGISTER(98, AppDict::RegisterAbility("EBoardApp", "SweepCode_FileList", "SweepCode_FileList"));
BRISVEL_REGISTER(99, AppDict::RegisterAbility("EBoardApp", "SweepCode_SendEmail", "SweepCode_SendEmail"));
BRISVEL_REGISTER(100, AppDict::RegisterAbility("EBoardApp", "Reset", "Reset"));
BRISVEL_REGISTER(101, AppDict::RegisterAbility("EBoardApp", "QuitApplication", "QuitApplication"));
BRISVEL_REGISTER(102, AppDict::RegisterAbility("EBoardApp", "UpdateConfig", "UpdateConfig"));
BRISVEL_REGISTER(103, AppDict::RegisterAbility("EBoardApp", "GetVersion", "GetVersion"));
BRISVEL_REGISTER(104, AppDict::RegisterAbility("EBoardApp", "GetEBoardHWnd", "GetEBoardHWnd"));
BRISVEL_REGISTER(105, AppDict::RegisterAbility("EBoardApp", "ChangeLanguage", "ChangeLanguage"));
BRISVEL_REGISTER(106, AppDict::RegisterAbility("EBoardApp", "ImportImage", "ImportImage"));
BRISVEL_REGISTER(107, AppDict::RegisterAbility("EBoardApp", "OpenTool_GoHome", "OpenTool_GoHome"));
BRISVEL_REGISTER(108, AppDict::RegisterAbility("EBoardApp", "OpenTool_GoBack", "OpenTool_GoBack"));
BRISVEL_REGISTER(109, AppDict::RegisterAbility("EBoardApp", "OpenTool_Refresh", "OpenTool_Refresh"));
// Keys starting with a lower-case letter sort after the upper-case ones, so iteration over this
// events map gives WindowShowed and WindowStatusChanged before the two reportNavigateError
// entries.
BRISVEL_REGISTER(110, AppDict::RegisterEvent("EBoardApp", "reportNavigateError_OpenFileTool",
                                             "reportNavigateError_OpenFileTool"));
BRISVEL_REGISTER(111, AppDict::RegisterEvent("EBoardApp", "reportNavigateError_SaveFileTool",
                                             "reportNavigateError_SaveFileTool"));
BRISVEL_REGISTER(112, AppDict::RegisterEvent("EBoardApp", "WindowStatusChanged", "WindowStatusChanged"));
BRISVEL_REGISTER(113, AppDict::RegisterEvent("EBoardApp", "WindowShowed", "WindowShowed"));

// nIndex 6. No event row follows, so the events map of this entry stays empty and readers must
// allow for that.
BRISVEL_REGISTER(114,
                 AppDict::RegisterApp("ScreensaverApp", "ScreensaverApp.exe", "Business_ScreensaverApp.dll"));
BRISVEL_REGISTER(115, AppDict::RegisterAbility("ScreensaverApp", "Initialize", "Initialize"));
BRISVEL_REGISTER(116, AppDict::RegisterAbility("ScreensaverApp", "TurnOnScreen", "TurnOnScreen"));
BRISVEL_REGISTER(117, AppDict::RegisterAbility("ScreensaverApp", "TurnOffScreen", "TurnOffScreen"));
BRISVEL_REGISTER(118, AppDict::RegisterAbility("ScreensaverApp", "UpdateTimeRange", "UpdateTimeRange"));
BRISVEL_REGISTER(119, AppDict::RegisterAbility("ScreensaverApp", "UpdateAppStatus", "UpdateAppStatus"));
BRISVEL_REGISTER(120, AppDict::RegisterAbility("ScreensaverApp", "QuitApplication", "QuitApplication"));

BRISVEL_REGISTER(121, AppDict::RegisterApp("ChromeApp", "ChromeApp.exe", "Business_ChromeApp.dll"));
BRISVEL_REGISTER(122, AppDict::RegisterAbility("ChromeApp", "Initialize", "Initialize"));
BRISVEL_REGISTER(123, AppDict::RegisterAbility("ChromeApp", "ShowWindow", "ShowWindow"));
BRISVEL_REGISTER(124, AppDict::RegisterAbility("ChromeApp", "UpdateConfig", "UpdateConfig"));
BRISVEL_REGISTER(125, AppDict::RegisterAbility("ChromeApp", "Reset", "Reset"));
BRISVEL_REGISTER(126, AppDict::RegisterAbility("ChromeApp", "QuitApplication", "QuitApplication"));
BRISVEL_REGISTER(127, AppDict::RegisterAbility("ChromeApp", "ChangeLanguage", "ChangeLanguage"));
// StartShareLink, StopShareLink and ChromeFullScreen appear again among the events below; these
// rows fill abilities, those fill events, and neither replaces the other.
BRISVEL_REGISTER(128, AppDict::RegisterAbility("ChromeApp", "StartShareLink", "StartShareLink"));
BRISVEL_REGISTER(129, AppDict::RegisterAbility("ChromeApp", "StopShareLink", "StopShareLink"));
BRISVEL_REGISTER(130, AppDict::RegisterAbility("ChromeApp", "NavigateToUrl", "NavigateToUrl"));
BRISVEL_REGISTER(131, AppDict::RegisterAbility("ChromeApp", "ChromeFullScreen", "ChromeFullScreen"));
BRISVEL_REGISTER(132, AppDict::RegisterAbility("ChromeApp", "ChromeToTop", "ChromeToTop"));
BRISVEL_REGISTER(133, AppDict::RegisterAbility("ChromeApp", "FrontPage", "FrontPage"));
BRISVEL_REGISTER(134, AppDict::RegisterAbility("ChromeApp", "OnClickToolbarButton", "OnClickToolbarButton"));
BRISVEL_REGISTER(135, AppDict::RegisterAbility("ChromeApp", "OnRefreshToken", "OnRefreshToken"));
BRISVEL_REGISTER(136, AppDict::RegisterAbility("ChromeApp", "NetworkStateChange", "NetworkStateChange"));
BRISVEL_REGISTER(137, AppDict::RegisterEvent("ChromeApp", "ShowChromeApp", "ShowChromeApp"));
BRISVEL_REGISTER(138, AppDict::RegisterEvent("ChromeApp", "QueryStatus", "QueryStatus"));
BRISVEL_REGISTER(139, AppDict::RegisterEvent("ChromeApp", "ShowOrHideLoadingPage", "ShowOrHideLoadingPage"));
BRISVEL_REGISTER(140, AppDict::RegisterEvent("ChromeApp", "ReportStatus", "ReportStatus"));
BRISVEL_REGISTER(141, AppDict::RegisterEvent("ChromeApp", "StartShareLink", "StartShareLink"));
BRISVEL_REGISTER(142, AppDict::RegisterEvent("ChromeApp", "StopShareLink", "StopShareLink"));
BRISVEL_REGISTER(143, AppDict::RegisterEvent("ChromeApp", "ShareLinkTimeout", "ShareLinkTimeout"));
BRISVEL_REGISTER(144, AppDict::RegisterEvent("ChromeApp", "ChromeFullScreen", "ChromeFullScreen"));
BRISVEL_REGISTER(145, AppDict::RegisterEvent("ChromeApp", "ShowToolBar", "ShowToolBar"));
BRISVEL_REGISTER(146, AppDict::RegisterEvent("ChromeApp", "QueryMeetingStatus", "QueryMeetingStatus"));
BRISVEL_REGISTER(147, AppDict::RegisterEvent("ChromeApp", "UserWebPageAllClosed", "UserWebPageAllClosed"));

// The three event rows run before RegisterApp for PromptApp. The first one creates the entry
// through Record, and until the RegisterApp row has run its name and files are not set; the event
// rows use up no index.
BRISVEL_REGISTER(148, AppDict::RegisterEvent("PromptApp", "OnPromptConfirm", "OnPromptConfirm"));
BRISVEL_REGISTER(149, AppDict::RegisterEvent("PromptApp", "ClickExit", "ClickExit"));
BRISVEL_REGISTER(150, AppDict::RegisterEvent("PromptApp", "ClickExitProgram", "ClickExitProgram"));
// Fills the entry that the rows above created and keeps its three events; nIndex becomes 8, as
// ChromeApp had 7. Replacing the whole record in RegisterApp would lose those events.
BRISVEL_REGISTER(151, AppDict::RegisterApp("PromptApp", "PromptApp.exe", "Business_PromptApp.dll"));
BRISVEL_REGISTER(152, AppDict::RegisterAbility("PromptApp", "Initialize", "Initialize"));
BRISVEL_REGISTER(153, AppDict::RegisterAbility("PromptApp", "ShowWindow", "ShowWindow"));
BRISVEL_REGISTER(154, AppDict::RegisterAbility("PromptApp", "UpdateConfig", "UpdateConfig"));
BRISVEL_REGISTER(155, AppDict::RegisterAbility("PromptApp", "Reset", "Reset"));
BRISVEL_REGISTER(156, AppDict::RegisterAbility("PromptApp", "QuitApplication", "QuitApplication"));
BRISVEL_REGISTER(157, AppDict::RegisterAbility("PromptApp", "ChangeLanguage", "ChangeLanguage"));
BRISVEL_REGISTER(158, AppDict::RegisterAbility("PromptApp", "SetPromptText", "SetPromptText"));
BRISVEL_REGISTER(159, AppDict::RegisterAbility("PromptApp", "ExitProgramPage", "ExitProgramPage"));

// nIndex 9. The button ids the plugin puts in its toolbar packets, such as btnTouch, are message
// content and are not registered here.
BRISVEL_REGISTER(160, AppDict::RegisterApp("ToolbarApp", "ToolbarApp.exe", "Business_ToolbarApp.dll"));
BRISVEL_REGISTER(161, AppDict::RegisterAbility("ToolbarApp", "Initialize", "Initialize"));
BRISVEL_REGISTER(162, AppDict::RegisterAbility("ToolbarApp", "ShowWindow", "ShowWindow"));
BRISVEL_REGISTER(163, AppDict::RegisterAbility("ToolbarApp", "ShowToolButton", "ShowToolButton"));
BRISVEL_REGISTER(164, AppDict::RegisterAbility("ToolbarApp", "Reset", "Reset"));
BRISVEL_REGISTER(165, AppDict::RegisterAbility("ToolbarApp", "SelectState", "SelectState"));
BRISVEL_REGISTER(166, AppDict::RegisterAbility("ToolbarApp", "ChangeLanguage", "ChangeLanguage"));
BRISVEL_REGISTER(167, AppDict::RegisterAbility("ToolbarApp", "QuitApplication", "QuitApplication"));
BRISVEL_REGISTER(168, AppDict::RegisterEvent("ToolbarApp", "OnClicked", "OnClicked"));
BRISVEL_REGISTER(169, AppDict::RegisterEvent("ToolbarApp", "OnClickToolButton", "OnClickToolButton"));

BRISVEL_REGISTER(170, AppDict::RegisterApp("UpgradeApp", "UpgradeApp.exe", "Business_UpgradeApp.dll"));
BRISVEL_REGISTER(171, AppDict::RegisterAbility("UpgradeApp", "Initialize", "Initialize"));
BRISVEL_REGISTER(172, AppDict::RegisterAbility("UpgradeApp", "ShowWindow", "ShowWindow"));
BRISVEL_REGISTER(173, AppDict::RegisterAbility("UpgradeApp", "Reset", "Reset"));
BRISVEL_REGISTER(174, AppDict::RegisterAbility("UpgradeApp", "ChangeLanguage", "ChangeLanguage"));
BRISVEL_REGISTER(175, AppDict::RegisterAbility("UpgradeApp", "QuitApplication", "QuitApplication"));
BRISVEL_REGISTER(176, AppDict::RegisterAbility("UpgradeApp", "AppStatusChanged", "AppStatusChanged"));
BRISVEL_REGISTER(177, AppDict::RegisterEvent("UpgradeApp", "OnCheckAppStatus", "OnCheckAppStatus"));
BRISVEL_REGISTER(178, AppDict::RegisterEvent("UpgradeApp", "OnNotifyQuit", "OnNotifyQuit"));

// nIndex 11, the last: the table then holds twelve applications. This entry has no abilities or
// events, so Find returns a record with both maps empty. A further row needs an id that is not
// used yet, such as 180.
BRISVEL_REGISTER(179, AppDict::RegisterApp("HealthChkApp", "HealthChkApp.exe", "Business_HealthChkApp.dll"));

}  // namespace

}  // namespace BrisvelBoard
