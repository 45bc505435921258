/* A Windows host as host applications are written: the DLL is loaded with
 * LoadLibraryA and every export is resolved by its plain name. Also shows
 * that the socket library was bound at run time, that the loaded image shares
 * no section with other processes, and that a second process uses the DLL
 * while this one holds it.
 *
 * host_check DLL DEF        the checks
 * host_check --child DLL    (internal) exits with what an escaping call gave */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "quelto.h"

static int failures = 0;
#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

/* The loaded image's sections that every process mapping it would share. */
static int SharedSections(HMODULE module) {
    BYTE *base = (BYTE *)module;
    IMAGE_NT_HEADERS *nt = (IMAGE_NT_HEADERS *)(base + ((IMAGE_DOS_HEADER *)base)->e_lfanew);
    IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(nt);
    int shared = 0;
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        if ((section->Characteristics & IMAGE_SCN_MEM_SHARED) != 0) {
            fprintf(stderr, "section %.8s is shared between processes\n", (const char *)section->Name);
            ++shared;
        }
    }
    return shared;
}

typedef int32_t(QUELTO_CALL *QueltoEncodeData_t)(const void *, uint32_t, void *);

static int Child(const char *dll) {
    HMODULE module = LoadLibraryA(dll);
    if (module == NULL) return 100;
    QueltoEncodeData_t encode = (QueltoEncodeData_t)(void (*)(void))GetProcAddress(module, "QueltoEncodeData");
    if (encode == NULL) return 101;
    unsigned char in[2] = {0x5C, 0x41}, out[8];
    return (int)encode(in, 2, out);
}

static FARPROC Resolve(HMODULE module, const char *name) {
    FARPROC f = GetProcAddress(module, name);
    if (f == NULL) {
        fprintf(stderr, "export not found by its plain name: %s\n", name);
        ++failures;
    }
    return f;
}

/* Through the generic function pointer type, as GetProcAddress results are used. */
#define BIND(name) (name##_t)(void (*)(void)) Resolve(module, #name)
typedef QueltoHandle(QUELTO_CALL *Quelto_Create_t)(void);
typedef void(QUELTO_CALL *Quelto_Destroy_t)(QueltoHandle);
typedef QueltoHandle(QUELTO_CALL *Quelto_Alloc_t)(QueltoMemHandle *);
typedef QueltoMemHandle(QUELTO_CALL *Quelto_Release_t)(QueltoMemHandle *);
typedef uint16_t(QUELTO_CALL *Quelto_Init_t)(QueltoHandle);
typedef void(QUELTO_CALL *Quelto_Done_t)(QueltoHandle);
typedef uint16_t(QUELTO_CALL *Quelto_TcpIp_t)(QueltoHandle, const char *, const char *, const char *);
typedef uint16_t(QUELTO_CALL *Quelto_Setup_t)(QueltoHandle, uint32_t, uint32_t, uint32_t, uint32_t);
int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "--child") == 0) return Child(argv[2]);
    if (argc != 3) {
        fprintf(stderr, "usage: host_check DLL DEF\n");
        return 2;
    }
    const char *dll = argv[1];

    CHECK(GetModuleHandleA("WSOCK32.DLL") == NULL);
    HMODULE module = LoadLibraryA(dll);
    if (module == NULL) {
        fprintf(stderr, "LoadLibraryA(%s) failed: %lu\n", dll, GetLastError());
        return 1;
    }
    /* The socket library is not imported: nothing has loaded it yet. */
    CHECK(GetModuleHandleA("WSOCK32.DLL") == NULL);

    /* Every listed export, by plain name. */
    FILE *def = fopen(argv[2], "r");
    CHECK(def != NULL);
    int listed = 0;
    char line[256];
    while (def != NULL && fgets(line, sizeof line, def) != NULL) {
        char name[128];
        if ((line[0] == ' ' || line[0] == '\t') && sscanf(line, " %127s", name) == 1) {
            Resolve(module, name);
            ++listed;
        }
    }
    if (def != NULL) fclose(def);
    CHECK(listed > 0);
    /* Decorated names are not exported. */
    CHECK(GetProcAddress(module, "_Quelto_Create@0") == NULL);
    CHECK(GetProcAddress(module, "Quelto_Create@0") == NULL);

    Quelto_Create_t callCreate = BIND(Quelto_Create);
    Quelto_Destroy_t callDestroy = BIND(Quelto_Destroy);
    Quelto_Alloc_t callAlloc = BIND(Quelto_Alloc);
    Quelto_Release_t callRelease = BIND(Quelto_Release);
    Quelto_Init_t callInit = BIND(Quelto_Init);
    Quelto_Done_t callDone = BIND(Quelto_Done);
    Quelto_TcpIp_t callTcpIp = BIND(Quelto_TcpIp);
    Quelto_Setup_t callSetup = BIND(Quelto_Setup);
    QueltoEncodeData_t callEncodeData = BIND(QueltoEncodeData);
    if (failures) return 1;

    /* Handles: created, configured, destroyed; the split form as well. */
    QueltoHandle handles[4];
    for (int i = 0; i < 4; ++i) {
        handles[i] = callCreate();
        CHECK(handles[i] != NULL);
    }
    /* The socket library is bound at run time by name. */
    CHECK(GetModuleHandleA("WSOCK32.DLL") != NULL);
    CHECK(callTcpIp(handles[0], "127.0.0.1", "23", "3") == 1);
    CHECK(callSetup(handles[1], '1', '7', '1', 'N') == 1);
    CHECK(callSetup(handles[1], '1', '7', '1', 'M') == 0);
    for (int i = 0; i < 4; ++i) callDestroy(handles[i]);
    callDestroy(NULL);

    QueltoMemHandle block = NULL;
    QueltoHandle h = callAlloc(&block);
    CHECK(h != NULL && block != NULL);
    CHECK(callInit(h) == 1);
    CHECK(callTcpIp(h, "127.0.0.1", "23", "3") == 1);
    callDone(h);
    CHECK(callRelease(&block) == NULL);

    /* The calling convention holds: a call with arguments returns to a sane stack. */
    unsigned char in[3] = {0x5C, 0x00, 0x41}, out[8];
    CHECK(callEncodeData(in, 3, out) == 5);

    /* Nothing of the library is shared between processes; a second process
     * loads its own copy while this one holds the DLL. */
    CHECK(SharedSections(module) == 0);
    {
        char command[MAX_PATH * 3];
        char self[MAX_PATH];
        GetModuleFileNameA(NULL, self, sizeof self);
        snprintf(command, sizeof command, "\"%s\" --child \"%s\"", self, dll);
        STARTUPINFOA si;
        PROCESS_INFORMATION pi;
        memset(&si, 0, sizeof si);
        si.cb = sizeof si;
        if (CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
            WaitForSingleObject(pi.hProcess, 30000);
            DWORD code = 0;
            GetExitCodeProcess(pi.hProcess, &code);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
            CHECK(code == 3); /* 0x5C doubled, then 'A' */
        } else {
            CHECK(!"CreateProcessA failed");
        }
    }

    FreeLibrary(module);
    if (failures == 0) printf("host check passed: %d exports resolved by plain name\n", listed);
    return failures == 0 ? 0 : 1;
}
