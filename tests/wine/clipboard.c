// Wine's own clipboard, from inside the prefix, for the tests that copy and paste: a copy made as
// another Windows program makes it, and what a copy left there. Only Wine's side of it is used.
// The X selection, which Wine's clipboard manager takes over in its own time, with a poll where
// it lacks XFixes, would put that manager's timing between a copy and the paste that follows.
//
//   clipboard.exe put TEXT     puts TEXT on the clipboard as CF_UNICODETEXT, as a copy does;
//                              exits once the clipboard holds it
//   clipboard.exe next TEXT    the same, then says "held" on a line of its own, waits until
//                              other text takes its place, and prints that text in UTF-8
//
// Exit status 0, or 1 with the reason on stderr.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

static int Fail(const char* what)
{
    fprintf(stderr, "clipboard: %s failed (%lu)\n", what, GetLastError());
    return 1;
}

// The clipboard's text, or NULL where it holds none; the caller frees it.
static wchar_t* Text(HWND owner)
{
    if (!OpenClipboard(owner)) {
        return NULL;
    }
    wchar_t* copy = NULL;
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    const wchar_t* text = data ? GlobalLock(data) : NULL;
    if (text) {
        copy = _wcsdup(text);
        GlobalUnlock(data);
    }
    CloseClipboard();
    return copy;
}

static int Put(HWND owner, const wchar_t* text)
{
    const size_t size = (wcslen(text) + 1) * sizeof(wchar_t);
    HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!data) {
        return Fail("GlobalAlloc");
    }
    memcpy(GlobalLock(data), text, size);
    GlobalUnlock(data);
    // A copy empties the clipboard first, which makes this window its owner.
    if (!OpenClipboard(owner)) {
        return Fail("OpenClipboard");
    }
    const BOOL put = EmptyClipboard() && SetClipboardData(CF_UNICODETEXT, data);
    CloseClipboard();
    if (!put) {
        return Fail("SetClipboardData");
    }
    wchar_t* there = Text(owner);
    const BOOL held = there && wcscmp(there, text) == 0;
    free(there);
    if (!held) {
        fprintf(stderr, "clipboard: the text put there is not what it holds\n");
        return 1;
    }
    return 0;
}

static int PrintNext(HWND owner, const wchar_t* held)
{
    // Told of each change from here on, before the text is put there, so that none comes unseen.
    if (!AddClipboardFormatListener(owner)) {
        return Fail("AddClipboardFormatListener");
    }
    if (Put(owner, held) != 0) {
        return 1;
    }
    puts("held");
    fflush(stdout);
    for (;;) {
        MSG msg;
        do {
            if (GetMessageW(&msg, NULL, 0, 0) <= 0) {
                return Fail("GetMessage");
            }
        } while (msg.message != WM_CLIPBOARDUPDATE);
        // While another program writes the clipboard it cannot be opened; its update follows.
        wchar_t* text = Text(owner);
        if (text && wcscmp(text, held) != 0) {
            const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
            char* utf8 = malloc(size);
            WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, size, NULL, NULL);
            fputs(utf8, stdout);
            fflush(stdout);
            free(utf8);
            free(text);
            return 0;
        }
        free(text);
    }
}

int main(void)
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc != 3) {
        fprintf(stderr, "usage: clipboard put TEXT | clipboard next TEXT\n");
        return 1;
    }
    // A message-only window: the clipboard's owner after a copy, and told of its changes.
    WNDCLASSW type;
    memset(&type, 0, sizeof type);
    type.lpfnWndProc = DefWindowProcW;
    type.hInstance = GetModuleHandleW(NULL);
    type.lpszClassName = L"LumivelTestClipboard";
    HWND owner = RegisterClassW(&type) ? CreateWindowExW(0, type.lpszClassName, NULL, 0, 0, 0, 0, 0,
                                                         HWND_MESSAGE, NULL, type.hInstance, NULL)
                                       : NULL;
    if (!owner) {
        return Fail("CreateWindow");
    }
    if (wcscmp(argv[1], L"put") == 0) {
        return Put(owner, argv[2]);
    }
    if (wcscmp(argv[1], L"next") == 0) {
        return PrintNext(owner, argv[2]);
    }
    fprintf(stderr, "clipboard: no command %ls\n", argv[1]);
    return 1;
}
