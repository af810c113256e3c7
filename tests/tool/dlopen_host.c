/* A host that links nothing of lexo: it dlopen()s liblexo.so by the
 * absolute path it is given, as a plug-in loader does, and takes
 * everything else from the handle. libsvcbase.so must come along through
 * liblexo.so's own RUNPATH, with no LD_LIBRARY_PATH.
 *
 *   dlopen_host /prefix/lib/liblexo.so
 *
 * Reads a small text into a dictionary, looks a word up, closes it all;
 * prints what it found. Exit 0 only when everything worked. */
#define _POSIX_C_SOURCE 200809L
#include <lexo/lexo.h>

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

static const char kText[] =
    "[Header]\nName = plug-in\n\n[SubHeader]\nContent = LEXO_CONTENT_BROAD_NARROWS\n"
    "Representation = LEXO_REPR_SZZ_STRING\n\n[Data]\nhello\t//h ax0 l ow1//h eh0 l ow1\n";

typedef struct {
    const char* text;
    size_t size, pos;
} Feed;

static uint32_t Read(void* data, void* buffer, uint32_t* size) {
    Feed* f = (Feed*)data;
    size_t n = f->size - f->pos;
    if (n > *size) n = *size;
    memcpy(buffer, f->text + f->pos, n);
    f->pos += n;
    *size = (uint32_t)n;
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 3;
    }
    ResultCode (*getInterface)(uint32_t, const LexoInterface**);
    ResultCode (*instanceOpen)(HostInstance*);
    ResultCode (*instanceClose)(HostInstance);
    uint32_t (*liveBlocks)(HostInstance);
    /* POSIX: a function pointer is read from dlsym's object pointer. */
    *(void**)&getInterface = dlsym(lib, "lexo_GetInterface");
    *(void**)&instanceOpen = dlsym(lib, "svcbase_InstanceOpen");
    *(void**)&instanceClose = dlsym(lib, "svcbase_InstanceClose");
    *(void**)&liveBlocks = dlsym(lib, "svcbase_HeapLiveBlocks");
    if (!getInterface || !instanceOpen || !instanceClose || !liveBlocks) {
        fprintf(stderr, "dlsym: a symbol is missing\n");
        return 4;
    }
    const LexoInterface* lx;
    HostInstance inst;
    SafeHandle dct;
    if ((getInterface(0, &lx) & 0x80000000u) || (instanceOpen(&inst) & 0x80000000u)) return 5;
    if (lx->DctOpen(inst, NULL, 0, NULL, NULL, &dct) & 0x80000000u) return 6;
    Feed feed = {kText, sizeof kText - 1, 0};
    ResultCode rc = lx->DctReadStream(dct, Read, LEXO_TEXT_UTF8, &feed);
    if (rc & 0x80000000u) {
        fprintf(stderr, "read: %s\n", lx->ErrorGetString(rc, 0));
        return 7;
    }
    static const LexoWChar key[] = {'h', 'e', 'l', 'l', 'o', 0};
    DctEntry* found;
    uint32_t count;
    rc = lx->DctLookup(dct, key, NULL, &found, &count);
    if (rc & 0x80000000u) return 8;
    printf("hello: %u entry, first pronunciation %s\n", (unsigned)count, (const char*)found[0].Data);
    lx->DctFreeData(dct, found, count);
    lx->DctClose(dct);
    uint32_t live = liveBlocks(inst);
    printf("live blocks: %u\n", (unsigned)live);
    if ((instanceClose(inst) & 0x80000000u) || live != 0) return 9;
    dlclose(lib);
    return 0;
}
