#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Window.h"
#include "runtime/Package.h"
#include "runtime/Plugin.h"

// The projection tool (also called the projector type). 0 stands for no projection; values arrive from
// other applications as integers and are used without range checks.
enum ToolId {
    ToolNone = 0,
    ToolGuidePage = 1,
    ToolAirPlay = 2,
    ToolLinePlay = 3,
    ToolSmallPlait = 4,
};

// A last-in first-out stack held in a doubly linked list whose front is the top. Reading the top of an
// empty stack gives a value-initialised T (0 for ToolId: no projection type), so that callers that read
// it without checking the count take their "no type" paths.
template <typename T>
class StackT {
public:
    StackT() = default;
    virtual ~StackT() = default;

    void Push(const T& value) {
        m_items.push_front(value);
        ++m_nCount;
    }
    T Top() const { return m_items.empty() ? T() : m_items.front(); }
    void Pop() {
        if (!m_items.empty()) {
            m_items.pop_front();
            --m_nCount;
        }
    }
    size_t Count() const { return m_nCount; }
    void Clear() {
        m_items.clear();
        m_nCount = 0;
    }
    // The entries, top first (for inspection).
    std::vector<T> Items() const { return std::vector<T>(m_items.begin(), m_items.end()); }

private:
    std::list<T> m_items;
    size_t m_nCount = 0;
};

// What a handler reports to the platform as the business state ("StateChanged").
struct StatusReport {
    bool bActivate = false;          // "State": "Activate" / "UnActivate"
    std::string strProjectorStatus;  // "ProjectorStatus", unchanged
    std::string strProjectorType;    // "ProjectorType", unchanged
    bool bStart = false;             // "BusinessStatus": "Start" / "Stop"
    int nBusinessCnt = 0;            // "BusinessCnt", an integer: the entries on the tool stack
};

// Tool flags handed to the packet builders; an absent key reads as false.
enum ToolFlag {
    TF_SUPPORT_TOUCH = 1,
    TF_TOUCH_ON = 2,
    TF_FULL_SCREEN = 3,
    TF_IN_MEETING = 4,
    TF_DOUBLE_SCREEN = 5,
};
using ToolFlags = std::map<int, bool>;

// The business plug-in of the projector application: follows every projection, keeps the projection
// state, reports it, and steers the toolbar, meeting client, screen saver, prompt window and projector
// application through ability calls. Every handler runs on the processor's processing thread, one
// request at a time; the state below is touched by that thread only and has no lock.
class CProjectorBusinessPlugin : public BrisvelBoard::Plugin {
public:
    using Package = BrisvelBoard::Package;
    using Parameter = BrisvelBoard::Parameter;
    using EventHandler =
        std::function<void(const Package& request, const Parameter& param, Parameter* result)>;

    CProjectorBusinessPlugin();
    // Runs on another transport (the in-memory bus of tests and tools).
    explicit CProjectorBusinessPlugin(const BrisvelBoard::TransContextFactory& contextFactory);
    ~CProjectorBusinessPlugin() override;

    // ---- the process-wide instance behind StartPlugin / StopPlugin
    // Creates, initialises and starts the one plug-in object unless it exists already.
    static void StartInstance(const char* name, const char* address);
    // Stops and releases the object, if any.
    static void StopInstance();
    // The running object, or null; the global pointer stays its only owner.
    static CProjectorBusinessPlugin* CurrentInstance();
    // The transport of objects created from now on (empty: the socket transport). For tests and tools.
    static void SetInstanceContextFactory(BrisvelBoard::TransContextFactory factory);

    // ---- dispatch
    void OnEvent(const Package& request, const Parameter& body, Parameter* result) override;
    void OnQuery(const Package& request, const Parameter& body, Parameter* result) override;
    const std::map<std::string, EventHandler>& EventTable() const { return m_mapEventHandler; }

    // ---- platform lifecycle events
    void OnActivateEvt(const Package& request, const Parameter& param, Parameter* result);
    void OnResetEvt(const Package& request, const Parameter& param, Parameter* result);
    void OnQuitApplicationEvt(const Package& request, const Parameter& param, Parameter* result);
    void OnChangeLanguageEvt(const Package& request, const Parameter& param, Parameter* result);
    void OnNetworkStateChangeEvt(const Package& request, const Parameter& param, Parameter* result);
    void OnRefreshTokenEvt(const Package& request, const Parameter& param, Parameter* result);
    void OnAppChangedEvt(const Package& request, const Parameter& param, Parameter* result);
    void OnDisplayDevChangedEvt(const Package& request, const Parameter& param, Parameter* result);
    void OnAppInitializeEvt(const Package& request, const Parameter& param, Parameter* result);

    // ---- screen-share and education events
    void OnWiFiChangedEvt(const Package& request, const Parameter& param, Parameter* result);
    void OnEduModelChangedEvt(const Package& request, const Parameter& param, Parameter* result);
    void OnZarvoPushScreenEvt(const Package& request, const Parameter& param, Parameter* result);
    void OnZarvoRecvBroadcastEvt(const Package& request, const Parameter& param, Parameter* result);
    void OnZarvoPullScreenEvt(const Package& request, const Parameter& param, Parameter* result);
    void OnZarvoEducationSaveRoomEvt(const Package& request, const Parameter& param, Parameter* result);
    void OnZarvoEducationDeleteRoomEvt(const Package& request, const Parameter& param, Parameter* result);

    // ---- meeting and toolbar events
    void OnMeetingStateChangedEvt(const Package& request, const Parameter& param, Parameter* result);
    void OnToolbarBNClickEvt(const Package& request, const Parameter& param, Parameter* result);
    void OnFreshMeetingQrCodeEvt(const Package& request, const Parameter& param, Parameter* result);
    void OnMeetingAnnotationChangedEvt(const Package& request, const Parameter& param, Parameter* result);

    // ---- projection events
    void OnStartProjectorEvt(const Package& request, const Parameter& param, Parameter* result);
    void OnStopProjectorEvt(const Package& request, const Parameter& param, Parameter* result);
    void OnFoundWndEvt(const Package& request, const Parameter& param, Parameter* result);
    void OnLostWndEvt(const Package& request, const Parameter& param, Parameter* result);

    // ---- projector page and toolbar events
    void OnExitBoardEvt(const Package& request, const Parameter& param, Parameter* result);
    void OnHostedNetworkSwChangedNotifyEvt(const Package& request, const Parameter& param, Parameter* result);
    void OnQuitProjectorEvt(const Package& request, const Parameter& param, Parameter* result);
    void OnShowPopProjectorEvt(const Package& request, const Parameter& param, Parameter* result);
    void OnActiveToolEvt(const Package& request, const Parameter& param, Parameter* result);

    // ---- status reports (events without a response; they never wait)
    // "StateChanged" to the platform; false when the event was not sent.
    bool ReportStatus(const Package& context, const StatusReport& report);
    bool ReportStatus(const Package& context, const Parameter& status);
    // "ProjectorStateChanged" to the meeting client; a failed send is only logged, the result is true.
    bool BroadcastStateChanged(const Package& context, int toolId, bool inUse);
    // Removes entries down to the first guide page (or all of them when there is none).
    void UnwindToolStack();

    // ---- broadcast packets (each adds entries to `actions`; none sends anything)
    bool MakeActiveBroadcastPkt(int toolId, ToolFlags& flags, const Parameter& eventParameter,
                                Parameter& actions, bool bShow);
    bool MakeStartProjectorBroadcastPkt(int toolId, ToolFlags& flags, Parameter& actions, bool bShow);
    bool MakeRecvBroadcastPkt(int toolId, ToolFlags& flags, Parameter& actions, bool bRecvBroadcast);
    bool MakeToolBarBroadcastPkt(int toolId, ToolFlags& flags, Parameter& actions, bool bShow);
    void MakeProjectorShowPkt(const Parameter& eventParameter, bool bFullScreen, bool bDoubleScreen,
                              Parameter& actions);
    static std::string GetToolBarShowItem(bool bSupportTouch);
    static std::string GetToolBarHilightItem(bool bSupportTouch, bool bTouchOn, bool bFullScreen);

    // ---- ability calls (time-out 5 s; only a call with a receiver and a result object waits)
    bool CallAbility(const Package& context, const Parameter& actions, const char* receiver,
                     Parameter* result);
    // To every application; a failed send is only logged, the result is true.
    bool AbilityBroadcast(const Package& context, const Parameter& actions);

    // ---- screens and start-up parameters
    // Queries the platform's start-up parameters, stores the display mode, logs the screens and hands
    // the answer to `result` when it is not null. False only when the query was not sent.
    bool QueryInitializeParam(const Package& context, Parameter* result);
    // Logs the screen geometry of a display-change event.
    static void FreshScreens(const Parameter& eventParameter);

    // ---- status queries
    // The settings file of the wireless screen-sharing component.
    static std::string ZarvoSettingsPath();

    // The report texts of a ToolId: "GuidePage", "AirPlay", ... (empty outside 1 to 4).
    static const char* ToolTypeText(int toolId);

protected:
    // The flags of the current state: 1 touch supported, 2 touch on, 3 full screen, 4 in meeting,
    // 5 two screens.
    ToolFlags CurrentToolFlags() const;

    std::map<std::string, EventHandler> m_mapEventHandler;

    StackT<ToolId> m_toolStack;
    bool m_bSupportTouch = false;
    bool m_bTouchOn = false;
    bool m_bFullScreen = false;
    BrisvelBoard::Platform::WindowHandle m_hProjectorWnd = 0;
    bool m_bInMeeting = false;
    bool m_bAnnotationEnabled = false;
    int m_nProjectorType = 0;
    bool m_bZarvoPushScreen = false;
    bool m_bToolBarShown = false;
    bool m_bZarvoRecvBroadcast = false;
    bool m_bZarvoPullScreen = false;

private:
    void FillEventTable();

public:
    // Lifecycle, share and meeting handlers: helpers
    // {"Action": action, "Parameter": a copy of `parameter`}; a null `parameter` goes out as JSON null.
    static Parameter MakeAppAction(const char* action, const Parameter& parameter);
    // A copy of the event parameter with "Action" set, then "Parameter" set to a copy of that: the
    // event's keys appear at the top and again inside "Parameter" (the form the projector application
    // reads for app changes, Wi-Fi changes and toolbar clicks).
    static Parameter MakeEchoedAppAction(const Parameter& eventParameter, const char* action);
    // {application: action}, the actions object of a direct ability call.
    static Parameter MakeActions(const char* application, const Parameter& action);
    // The broadcast that follows the pull-screen share: no builder fills it, so "Actions" is JSON null.
    void SendPullScreenBroadcast(const Package& context);
    // Where "AppInitialize" looks for the configuration files: as for an executable at `path` (the tree
    // of a test or a tool); empty, the default, means the running executable. Safe from any thread.
    static void SetConfigExecutablePath(const std::string& path);
};
