// A stand-in for the shell's notification area, for the tests under Wine, whose own shell never
// restarts and never announces a new taskbar. It owns a window of the class "Shell_TrayWnd",
// which is where Shell_NotifyIcon sends its requests, and logs each one on stdout. On a command
// it restarts as Explorer does: it forgets every icon, refuses requests for a while, as a shell
// that has no notification area yet, then posts "TaskbarCreated" to every top-level window.
// Mouse messages on its window go to the first icon's owner, as a click on that icon would.
//
//   stand_in_shell.exe      then, one a line on stdin:
//     restart SECONDS       forget the icons, refuse for SECONDS, then announce
//   End of input ends it.
//
// Log lines, flushed one by one:
//   ready 0xHWND
//   NIM_ADD owner=0xHWND id=N flags=0xF tip="TEXT" icon=WxH answer=1
//   restart
//   TaskbarCreated
#include <stdio.h>
#include <string.h>
#include <windows.h>

// What Wine 8's shell32 puts in the WM_COPYDATA it sends: the NIM_ message as dwData, and this
// flat copy of NOTIFYICONDATA, the icon's bits after it.
struct Request
{
    LONG owner;
    UINT id;
    UINT flags;
    UINT callback;
    WCHAR tip[128];
    DWORD state, stateMask;
    WCHAR info[256];
    UINT timeoutOrVersion;
    WCHAR infoTitle[64];
    DWORD infoFlags;
    GUID guid;
    UINT iconWidth, iconHeight, iconPlanes, iconBpp;
};

struct Icon
{
    HWND owner;
    UINT id;
    UINT callback;
    WCHAR tip[128];
};

enum
{
    MAX_ICONS = 8,
    WM_RESTART = WM_APP + 1,
    ID_ANNOUNCE = 1
};

static struct Icon icons[MAX_ICONS];
static int iconCount;
static BOOL refusing;
static HWND tray;

static const char* Verb(ULONG_PTR message)
{
    static const char* const verbs[] = {"NIM_ADD", "NIM_MODIFY", "NIM_DELETE", "NIM_SETFOCUS",
                                        "NIM_SETVERSION"};
    return message < sizeof verbs / sizeof verbs[0] ? verbs[message] : "NIM_?";
}

static struct Icon* Find(HWND owner, UINT id)
{
    for (int i = 0; i < iconCount; ++i) {
        if (icons[i].owner == owner && icons[i].id == id) {
            return &icons[i];
        }
    }
    return NULL;
}

// Answers as the shell does: an icon is added once, and only a known one is changed or removed.
static BOOL Apply(ULONG_PTR message, const struct Request* request)
{
    HWND owner = (HWND)(LONG_PTR)request->owner;
    struct Icon* icon = Find(owner, request->id);
    if (refusing) {
        return FALSE;
    }
    switch (message) {
    case NIM_ADD:
        if (icon || iconCount == MAX_ICONS) {
            return FALSE;
        }
        icon = &icons[iconCount++];
        memset(icon, 0, sizeof *icon);
        icon->owner = owner;
        icon->id = request->id;
        break;
    case NIM_MODIFY:
        if (!icon) {
            return FALSE;
        }
        break;
    case NIM_DELETE:
        if (!icon) {
            return FALSE;
        }
        *icon = icons[--iconCount];
        InvalidateRect(tray, NULL, TRUE);
        return TRUE;
    default:
        return icon != NULL;
    }
    if (request->flags & NIF_MESSAGE) {
        icon->callback = request->callback;
    }
    if (request->flags & NIF_TIP) {
        memcpy(icon->tip, request->tip, sizeof icon->tip);
        icon->tip[127] = 0;
    }
    InvalidateRect(tray, NULL, TRUE);
    return TRUE;
}

static LRESULT OnCopyData(const COPYDATASTRUCT* data)
{
    if (data->cbData < sizeof(struct Request)) {
        printf("request of %lu bytes\n", (unsigned long)data->cbData);
        fflush(stdout);
        return FALSE;
    }
    struct Request request;
    memcpy(&request, data->lpData, sizeof request);
    request.tip[127] = 0;
    const BOOL answer = Apply(data->dwData, &request);
    char tip[512] = "";
    if (request.flags & NIF_TIP) {
        WideCharToMultiByte(CP_UTF8, 0, request.tip, -1, tip, sizeof tip, NULL, NULL);
    }
    printf("%s owner=0x%lx id=%u flags=0x%x tip=\"%s\" icon=%ux%u answer=%d\n",
           Verb(data->dwData), (unsigned long)request.owner, request.id, request.flags, tip,
           request.iconWidth, request.iconHeight, answer);
    fflush(stdout);
    return answer;
}

static void Announce(void)
{
    refusing = FALSE;
    printf("TaskbarCreated\n");
    fflush(stdout);
    PostMessageW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
}

static LRESULT CALLBACK TrayProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COPYDATA:
        return OnCopyData((const COPYDATASTRUCT*)lParam);
    case WM_RESTART:
        iconCount = 0;
        refusing = TRUE;
        InvalidateRect(hwnd, NULL, TRUE);
        printf("restart\n");
        fflush(stdout);
        if (wParam) {
            SetTimer(hwnd, ID_ANNOUNCE, (UINT)wParam * 1000, NULL);
        } else {
            Announce();
        }
        return 0;
    case WM_TIMER:
        KillTimer(hwnd, ID_ANNOUNCE);
        Announce();
        return 0;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
        if (iconCount && icons[0].callback) {
            PostMessageW(icons[0].owner, icons[0].callback, icons[0].id, message);
        }
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(hwnd, &paint);
        RECT area;
        GetClientRect(hwnd, &area);
        for (int i = 0; i < iconCount; ++i) {
            DrawTextW(dc, icons[i].tip, -1, &area, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
        }
        EndPaint(hwnd, &paint);
        return 0;
    }
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

// Commands come on stdin, which a window's thread cannot wait on.
static DWORD WINAPI ReadCommands(void* unused)
{
    (void)unused;
    char line[128];
    while (fgets(line, sizeof line, stdin)) {
        unsigned seconds;
        if (sscanf(line, "restart %u", &seconds) == 1) {
            PostMessageW(tray, WM_RESTART, seconds, 0);
        }
    }
    PostMessageW(tray, WM_CLOSE, 0, 0);
    return 0;
}

int main(void)
{
    WNDCLASSW type;
    memset(&type, 0, sizeof type);
    type.style = CS_DBLCLKS;
    type.lpfnWndProc = TrayProc;
    type.hInstance = GetModuleHandleW(NULL);
    type.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
    type.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    type.lpszClassName = L"Shell_TrayWnd";
    if (!RegisterClassW(&type)) {
        fprintf(stderr, "stand_in_shell: RegisterClass failed (%lu)\n", GetLastError());
        return 1;
    }
    // Topmost, so that a search for the class finds it before Wine's own tray window.
    tray = CreateWindowExW(WS_EX_TOPMOST, type.lpszClassName, L"Stand-in Shell",
                           WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 100, 500, 240, 80, NULL,
                           NULL, type.hInstance, NULL);
    if (!tray) {
        fprintf(stderr, "stand_in_shell: CreateWindow failed (%lu)\n", GetLastError());
        return 1;
    }
    printf("ready 0x%lx\n", (unsigned long)(ULONG_PTR)tray);
    fflush(stdout);
    CloseHandle(CreateThread(NULL, 0, ReadCommands, NULL, 0, NULL));
    MSG msg;
    while (GetMessageW(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
