/* A tiny host: opens an instance, gets the table, adds a word to an empty
 * dictionary, looks it up, and closes everything again. */
#include <lexo/lexo.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    const LexoInterface* lx;
    HostInstance inst;
    SafeHandle dct;
    if (svcbase_InstanceOpen(&inst) & 0x80000000u) return 1;
    if (lexo_GetInterface(0, &lx) != LEXO_OK) return 2;
    printf("module of LEXO_E_NOT_FOUND: %s\n", lx->ErrorGetModule(LEXO_E_NOT_FOUND));
    if (lx->DctOpen(inst, NULL, 0, NULL, NULL, &dct) & 0x80000000u) {
        printf("DctOpen: %s\n", lx->ErrorGetString(LEXO_E_NOT_SUPPORTED, 0));
        return 3;
    }
    static const LexoWChar key[] = {'h', 'i', 0};
    static const char data[] = "h ay\0";
    DctEntry e = {LEXO_CONTENT_BROAD_NARROWS, LEXO_REPR_SZZ_STRING, 0, NULL, NULL, NULL, data, sizeof data};
    DctEntry* found = NULL;
    uint32_t count = 0;
    ResultCode rc = lx->DctAdd(dct, key, &e, 1);
    if (!(rc & 0x80000000u)) rc = lx->DctLookup(dct, key, NULL, &found, &count);
    if (rc & 0x80000000u) {
        printf("failed: %s\n", lx->ErrorGetString(rc, 0));
        return 4;
    }
    printf("found %u entry: %s\n", (unsigned)count, (const char*)found[0].Data);
    lx->DctFreeData(dct, found, count);
    lx->DctClose(dct);
    printf("live blocks after close: %u\n", (unsigned)svcbase_HeapLiveBlocks(inst));
    return svcbase_InstanceClose(inst) & 0x80000000u ? 5 : 0;
}
