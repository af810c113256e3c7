/* A host that maps images it did not write: it checks an image file before
 * it opens it in place, and shows that a cut copy of the same file is
 * refused instead of being handed to DctOpen.
 *
 * usage: lexo_check_host IMAGE */
#include <lexo/lexo.h>
#include <lexo/lexo_check.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void PrintProblem(void* data, const char* problem) {
    (void)data;
    printf("  problem: %s\n", problem);
}

/* Checks the first size bytes of image in a heap block of exactly that
 * size, and opens it read-only when the check passes. */
static ResultCode CheckAndOpen(const LexoInterface* lx, HostInstance inst, const unsigned char* image, size_t size) {
    unsigned char* copy = malloc(size ? size : 1);
    LexoImageFacts facts;
    ResultCode rc;
    if (copy == NULL) return LEXO_E_OUT_OF_MEMORY;
    memcpy(copy, image, size);
    rc = lexo_CheckImage(copy, size, LEXO_CHECK_LAYOUT, &facts, PrintProblem, NULL);
    if (rc == LEXO_OK)
        printf("%lu bytes: sound\n", (unsigned long)size);
    else
        printf("%lu bytes: refused, 0x%08X (%s)\n", (unsigned long)size, (unsigned)rc, lx->ErrorGetString(rc, 0));
    if (rc == LEXO_OK && facts.OpensHere) {
        SafeHandle dct;
        DctInfo info;
        rc = lx->DctOpen(inst, copy, LEXO_OPEN_READONLY, NULL, NULL, &dct);
        if (!(rc & 0x80000000u)) rc = lx->DctGetInfo(dct, &info);
        if (!(rc & 0x80000000u)) {
            printf("  opened in place: %u keys, %u entries\n", (unsigned)info.KeyCount, (unsigned)info.EntryCount);
            lx->DctFreeInfo(dct, &info);
            lx->DctClose(dct);
        }
    }
    free(copy);
    return rc;
}

int main(int argc, char** argv) {
    const LexoInterface* lx;
    HostInstance inst;
    FILE* f;
    unsigned char* image;
    long size;
    int status = 0;
    if (argc != 2) {
        fprintf(stderr, "usage: lexo_check_host IMAGE\n");
        return 2;
    }
    f = fopen(argv[1], "rb");
    if (f == NULL || fseek(f, 0, SEEK_END) != 0 || (size = ftell(f)) < 16 || fseek(f, 0, SEEK_SET) != 0) return 3;
    image = malloc((size_t)size);
    if (image == NULL || fread(image, 1, (size_t)size, f) != (size_t)size) return 4;
    fclose(f);
    if (svcbase_InstanceOpen(&inst) & 0x80000000u) return 5;
    if (lexo_GetInterface(0, &lx) != LEXO_OK) return 6;

    if (CheckAndOpen(lx, inst, image, (size_t)size) != LEXO_OK) status = 7;
    /* The whole file minus its last 16 bytes: refused, never opened. */
    if (CheckAndOpen(lx, inst, image, (size_t)size - 16) != LEXO_E_CORRUPT_BUFFER) status = 8;
    free(image);
    if (svcbase_InstanceClose(inst) & 0x80000000u) return 9;
    return status;
}
