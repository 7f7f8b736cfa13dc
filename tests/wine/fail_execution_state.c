// Runs a program as it would run on a Windows that refuses its power request: the program's
// calls to kernel32's SetThreadExecutionState all return 0, the function's failure value.
//
//   fail_execution_state.exe PROGRAM [ARGS...]
//
// The program is started under the debug API. At the loader's first breakpoint its imports are
// bound and none of its own code has run yet; its import of the function is pointed at a stub
// that returns 0, and the program is let go. The program on disk is not changed. Exits with
// the program's exit code, or 120 when it could not be set up. Built for the program's own
// architecture, 32-bit or 64-bit: it reads the program's headers and tables as its own.
#include <stdio.h>
#include <string.h>
#include <windows.h>

static void Fail(const char* what)
{
    fprintf(stderr, "fail_execution_state: %s failed (%lu)\n", what, GetLastError());
    fflush(stderr);
    ExitProcess(120);
}

static void Read(HANDLE process, DWORD_PTR at, void* into, SIZE_T size)
{
    SIZE_T done = 0;
    if (!ReadProcessMemory(process, (LPCVOID)at, into, size, &done) || done != size) {
        Fail("ReadProcessMemory");
    }
}

static void ReadString(HANDLE process, DWORD_PTR at, char* into, SIZE_T size)
{
    SIZE_T i = 0;
    for (; i + 1 < size; ++i) {
        Read(process, at + i, &into[i], 1);
        if (!into[i]) {
            return;
        }
    }
    into[i] = '\0';
}

// The machine this tool is built for, from its own headers.
static WORD OwnMachine(void)
{
    const BYTE* own = (const BYTE*)GetModuleHandleA(NULL);
    const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)own;
    return ((const IMAGE_NT_HEADERS*)(own + dos->e_lfanew))->FileHeader.Machine;
}

// The address of the program's import slot for KERNEL32!SetThreadExecutionState, or 0.
static DWORD_PTR FindSlot(HANDLE process, DWORD_PTR base)
{
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS nt;
    Read(process, base, &dos, sizeof dos);
    Read(process, base + dos.e_lfanew, &nt, sizeof nt);
    if (nt.FileHeader.Machine != OwnMachine()) {
        fprintf(stderr, "fail_execution_state: the program is for machine %#x, this tool for %#x\n",
                nt.FileHeader.Machine, OwnMachine());
        ExitProcess(120);
    }
    const IMAGE_DATA_DIRECTORY dir = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (DWORD at = dir.VirtualAddress; dir.VirtualAddress; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        IMAGE_IMPORT_DESCRIPTOR desc;
        Read(process, base + at, &desc, sizeof desc);
        if (!desc.Name) {
            break;
        }
        char dll[64];
        ReadString(process, base + desc.Name, dll, sizeof dll);
        if (_stricmp(dll, "kernel32.dll") != 0) {
            continue;
        }
        // The names are in the lookup table; the loader has overwritten the bound one.
        const DWORD names = desc.OriginalFirstThunk ? desc.OriginalFirstThunk : desc.FirstThunk;
        for (DWORD i = 0;; ++i) {
            IMAGE_THUNK_DATA thunk;
            Read(process, base + names + i * sizeof thunk, &thunk, sizeof thunk);
            if (!thunk.u1.AddressOfData) {
                break;
            }
            if (IMAGE_SNAP_BY_ORDINAL(thunk.u1.Ordinal)) {
                continue;
            }
            char name[64];
            // Past the hint, the name; the entry holds its offset in the image.
            ReadString(process, base + (DWORD)thunk.u1.AddressOfData + 2, name, sizeof name);
            if (strcmp(name, "SetThreadExecutionState") == 0) {
                return base + desc.FirstThunk + i * sizeof thunk;
            }
        }
    }
    return 0;
}

static void Patch(HANDLE process, DWORD_PTR base)
{
    // A WINAPI function of one argument that returns 0: xor eax, eax; then on x86 ret 4, which
    // takes the argument off the stack, and on x64 a plain ret, the argument being in a register.
#ifdef _WIN64
    static const unsigned char stub[] = {0x31, 0xC0, 0xC3};
#else
    static const unsigned char stub[] = {0x31, 0xC0, 0xC2, 0x04, 0x00};
#endif
    void* code = VirtualAllocEx(process, NULL, sizeof stub, MEM_COMMIT | MEM_RESERVE,
                                PAGE_EXECUTE_READWRITE);
    if (!code || !WriteProcessMemory(process, code, stub, sizeof stub, NULL)) {
        Fail("writing the stub");
    }
    const DWORD_PTR slot = FindSlot(process, base);
    if (!slot) {
        fprintf(stderr, "fail_execution_state: the program does not import "
                        "SetThreadExecutionState\n");
        ExitProcess(120);
    }
    DWORD old;
    const DWORD_PTR target = (DWORD_PTR)code;
    if (!VirtualProtectEx(process, (void*)slot, sizeof target, PAGE_READWRITE, &old) ||
        !WriteProcessMemory(process, (void*)slot, &target, sizeof target, NULL)) {
        Fail("writing the import slot");
    }
    VirtualProtectEx(process, (void*)slot, sizeof target, old, &old);
    FlushInstructionCache(process, code, sizeof stub);
}

int main(void)
{
    // The command line after our own name, as the shell passed it.
    const char* line = GetCommandLineA();
    if (*line == '"') {
        line = strchr(line + 1, '"');
        line = line ? line + 1 : "";
    } else {
        line += strcspn(line, " \t");
    }
    line += strspn(line, " \t");
    if (!*line) {
        fprintf(stderr, "usage: fail_execution_state PROGRAM [ARGS...]\n");
        return 120;
    }
    char* command = _strdup(line);

    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, DEBUG_ONLY_THIS_PROCESS, NULL, NULL, &si,
                        &pi)) {
        Fail("CreateProcess");
    }
    DWORD_PTR base = 0;
    for (;;) {
        DEBUG_EVENT ev;
        if (!WaitForDebugEvent(&ev, INFINITE)) {
            Fail("WaitForDebugEvent");
        }
        DWORD status = DBG_CONTINUE;
        if (ev.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
            base = (DWORD_PTR)ev.u.CreateProcessInfo.lpBaseOfImage;
            CloseHandle(ev.u.CreateProcessInfo.hFile);
        } else if (ev.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) {
            CloseHandle(ev.u.LoadDll.hFile);
        } else if (ev.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
            fprintf(stderr, "fail_execution_state: the program ended before its first "
                            "breakpoint\n");
            return 120;
        } else if (ev.dwDebugEventCode == EXCEPTION_DEBUG_EVENT) {
            if (ev.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_BREAKPOINT) {
                Patch(pi.hProcess, base);
                ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, DBG_CONTINUE);
                break;
            }
            status = DBG_EXCEPTION_NOT_HANDLED;
        }
        ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, status);
    }
    DebugSetProcessKillOnExit(FALSE);
    if (!DebugActiveProcessStop(pi.dwProcessId)) {
        Fail("DebugActiveProcessStop");
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    return (int)code;
}
